// How fast the picture maintenance view opens a book of 2,000 pages (goal: under 0.3 s), and how
// fast its grid answers a mouse move and a key. Prints figures; asserts nothing.
#include "frmPublish_EbooksFiles.h"
#include "helpers.h"
#include "pictures.h"
#include "publish_app.h"
#include "scripted_dialogs.h"
#include "system_actions.h"
#include "thumbnail_grid.h"

#include <sqlite3.h>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kPages = 2000;
const QString kBook = QStringLiteral("202612020001");

QByteArray readAll(const char* path) {
    QFile f(QString::fromUtf8(path));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

void fillInstall(const QString& root) {
    QDir(root).mkpath(QStringLiteral("Database"));
    const QString folder = root + QStringLiteral("/MyBooks/") + kBook;
    QDir().mkpath(folder);
    QImage thumb(120, 88, QImage::Format_RGB32);
    thumb.fill(QColor(200, 120, 40));
    QByteArray thumbBytes;
    QBuffer buffer(&thumbBytes);
    buffer.open(QIODevice::WriteOnly);
    thumb.save(&buffer, "JPG");
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(root + QStringLiteral("/Database/QBDATA.db")).constData(), &db);
    sqlite3_exec(db, readAll(QBT_SOURCE_DIR "/database/schema.sql").constData(), nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db, readAll(QBT_SOURCE_DIR "/database/delivered_rows.sql").constData(), nullptr,
                 nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 QStringLiteral("insert into EBOOK_M02 (EBOOK_ID,EBOOK_NM,EBOOK_KIND_ID,SORT_ID,"
                                "EBOOK_PATH) values ('%1','兩千頁的書','x',0,'')")
                     .arg(kBook)
                     .toUtf8()
                     .constData(),
                 nullptr, nullptr, nullptr);
    for (int k = 1; k <= kPages; ++k) {
        const QString file = qbt::pictureFileName(kBook, k);
        QFile page(folder + u'/' + file);
        page.open(QIODevice::WriteOnly);
        page.write("page");  // the view only checks that it is there
        QFile small(folder + u'/' + qbt::thumbFileName(file));
        small.open(QIODevice::WriteOnly);
        small.write(thumbBytes);
        sqlite3_exec(
            db,
            QStringLiteral("insert into EBOOK_T01 (EBOOK_ID,PIC_ID,PIC_NM,PIC_FILE,SORT_ID)"
                           " values ('%1',%2,'','%3',%2)")
                .arg(kBook)
                .arg(k)
                .arg(file)
                .toUtf8()
                .constData(),
            nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir install;
    fillInstall(install.path());

    qbt::ScriptedDialogs dialogs;
    qbt::InertActions actions;
    qbt::PublishApp publisher(install.path(), dialogs, actions);
    publisher.start(QStringLiteral("T01,示範幼兒園"));
    publisher.context().currentEbookID = kBook;

    std::vector<double> opening, moves, keys;
    for (int run = 0; run < 7; ++run) {
        QElapsedTimer timer;
        timer.start();
        qbt::frmPublish_EbooksFiles view(publisher.context(), publisher.navigator(), nullptr);
        view.show();
        if (!QTest::qWaitForWindowExposed(&view)) std::printf("the view did not show\n");
        QCoreApplication::processEvents();
        opening.push_back(timer.nsecsElapsed() / 1e6);
        qbt::ThumbnailGrid* grid = view.grid();
        if (grid->count() != kPages) std::printf("unexpected page count %d\n", grid->count());
        for (int i = 0; i < 200; ++i) {
            const QPoint at = grid->cellRect(1 + i % 24).center();
            QMouseEvent move(QEvent::MouseMove, at, grid->viewport()->mapToGlobal(at), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            timer.restart();
            QCoreApplication::sendEvent(grid->viewport(), &move);
            moves.push_back(timer.nsecsElapsed() / 1e3);
        }
        grid->setFocus();
        for (int i = 0; i < 50; ++i) {
            timer.restart();
            QTest::keyClick(grid, i % 2 ? Qt::Key_End : Qt::Key_Home);
            QCoreApplication::processEvents();
            keys.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    std::printf("a book of %d pages in the picture maintenance view\n", kPages);
    std::printf(
        "open to first paint: median %.0f ms (7 runs, min %.0f, max %.0f; goal under 300)\n",
        median(opening), *std::min_element(opening.begin(), opening.end()),
        *std::max_element(opening.begin(), opening.end()));
    std::printf("mouse move over the grid: median %.1f us, max %.1f us\n", median(moves),
                *std::max_element(moves.begin(), moves.end()));
    std::printf("Home/End jump with repaint: median %.1f ms, max %.1f ms\n", median(keys),
                *std::max_element(keys.begin(), keys.end()));
    return 0;
}
