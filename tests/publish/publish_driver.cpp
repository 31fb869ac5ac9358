// qbt_publish_driver: the publisher with scripted dialogs, driven through one operation so that a
// test can kill it in the middle. Prints "begin" just before the operation and "end" after it.
//
//   qbt_publish_driver INSTALL WORKER start
//   qbt_publish_driver INSTALL WORKER import PHOTO...
//   qbt_publish_driver INSTALL WORKER delete | order
//   qbt_publish_driver INSTALL WORKER generate OUT_FOLDER
//
// The operations work on the e-book 202612020001; "start" only starts the publisher, which
// settles what an earlier run left.

#include "frmPublish_EbooksExport.h"
#include "frmPublish_EbooksFiles.h"
#include "frmPublish_EbooksFilesSort.h"
#include "publish_app.h"
#include "scripted_dialogs.h"
#include "style.h"
#include "system_actions.h"
#include "thumbnail_grid.h"

#include <QApplication>
#include <QCheckBox>
#include <QTest>
#include <cstdio>

namespace {

class NoActions : public qbt::SystemActions {
  public:
    bool startDetached(const QString&, const QString&) override { return true; }
    qbt::ProgramRun* runAndWait(const QString&, const QString&) override {
        return qbt::ProgramRun::ended(true);
    }
    bool openDocument(const QString&) override { return true; }
    void endProgram(int) override {}
};

void say(const char* word) {
    std::printf("%s\n", word);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() < 3) {
        std::fputs("usage: qbt_publish_driver INSTALL WORKER OPERATION [ARGS...]\n", stderr);
        return 2;
    }
    qbt::style::applySuiteStyle(application);
    const QString operation = args[2];
    qbt::ScriptedDialogs dialogs;
    NoActions actions;
    qbt::PublishApp app(args[0], dialogs, actions);
    if (!app.start(QStringLiteral("T01,測試幼兒園"))) return 3;
    qbt::PublishContext& context = app.context();
    context.settings.pictureWorker = args[1];
    context.currentEbookID = QStringLiteral("202612020001");

    if (operation == u"start") {
        say("end");
        return 0;
    }
    if (operation == u"import" || operation == u"delete") {
        qbt::frmPublish_EbooksFiles view(context, app.navigator(), nullptr);
        view.show();
        if (operation == u"delete") {
            view.grid()->setAllChecked(true);
            dialogs.addAnswer(QStringLiteral("Yes"));
        }
        say("begin");
        if (operation == u"import") {
            view.importFiles(args.mid(3));
            if (!QTest::qWaitFor([&view] { return !view.isImporting(); }, 600000)) return 3;
        } else {
            view.deleteSelectedPictures();
        }
    } else if (operation == u"order") {
        // The last picture dragged in front of the first: every page gets a new number.
        qbt::frmPublish_EbooksFilesSort sort(context, nullptr);
        sort.show();
        qbt::ThumbnailGrid* grid = sort.grid();
        const int last = static_cast<int>(sort.workingOrder().size());
        QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(last).center());
        QTest::mouseMove(grid->viewport(), grid->cellRect(1).center());
        QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(1).center());
        say("begin");
        sort.saveOrder();
    } else if (operation == u"generate" && args.size() == 4) {
        auto* form = qobject_cast<qbt::frmPublish_EbooksExport*>(
            app.navigator().showForm(qbt::PublishNavigator::Generate));
        if (!form) return 3;
        form->checkAll()->click();
        for (const QString& answer : {QStringLiteral("folder:") + args[3],
                                      QStringLiteral("input:出處"), QStringLiteral("Yes")})
            dialogs.addAnswer(answer);
        say("begin");
        if (form->generateEbooks() &&
            !QTest::qWaitFor([form] { return !form->isExporting(); }, 600000))
            return 3;
    } else {
        std::fputs("unknown operation\n", stderr);
        return 2;
    }
    say("end");
    // What the publisher said, for a test that looks into a failed run.
    for (const qbt::DialogRecord& record : dialogs.records())
        std::fprintf(stderr, "%s\n", qPrintable(qbt::ScriptedDialogs::recordToJson(record)));
    return 0;
}
