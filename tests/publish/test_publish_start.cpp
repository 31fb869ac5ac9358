/*
 * Checks how the publisher starts from its argument text. The in-process cases build a PublishApp
 * on a fresh temporary installation with scripted dialogs and recording actions, call start(), and
 * inspect the dialogs, the requested exit codes, the category window and the catalog connection.
 * The last test runs the built program with no arguments as an offscreen process and reads its
 * dialog transcript. Catalog files are compared by SHA-256 before and after, to show that a
 * refused start leaves them untouched.
 */
#include "frmPublish_Type.h"
#include "publish_app.h"
#include "publish_form.h"
#include "scripted_dialogs.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

using namespace qbt;

namespace {

// Returns the SHA-256 of the whole file, or an empty array when it cannot be opened, so a removed
// file compares unequal to any earlier hash.
QByteArray fileHash(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

}  // namespace

TEST(PublishStart, RefusesAMissingOrMalformedArgumentText) {
    // Empty, blank, one-part, three-part and four-part texts are all refused; the next test shows
    // that two comma-separated parts are accepted.
    for (const char* text : {"", "   ", "A001", "A001,Little,Stars", "a,b,c,d"}) {
        // A fresh installation for each text, so one refusal cannot affect the next.
        test::TempInstall install;
        const QByteArray before = fileHash(install.databaseFile());
        ScriptedDialogs dialogs;
        test::RecordingActions actions;
        PublishApp app(install.path(), dialogs, actions);
        EXPECT_FALSE(app.start(QString::fromUtf8(text))) << text;
        ASSERT_EQ(dialogs.records().size(), 1u) << text;
        const DialogRecord& box = dialogs.records()[0];
        EXPECT_EQ(box.text, QStringLiteral("系統參數錯誤！請勿直接執行此程式。"));
        EXPECT_EQ(box.title, QStringLiteral("執行失敗"));
        EXPECT_EQ(box.icon, MsgIcon::Critical);
        EXPECT_EQ(box.buttons, MsgButtons::Ok);
        // The app asks for exit code 1 through the actions object, so the test process keeps
        // running.
        EXPECT_EQ(actions.exitCodes, std::vector<int>{1});
        EXPECT_EQ(app.typeForm(), nullptr);
        // The catalog is not opened, and the hash check shows the file was not written.
        EXPECT_FALSE(app.context().db.isOpen());
        EXPECT_EQ(fileHash(install.databaseFile()), before);
    }
}

TEST(PublishStart, TwoPartsOpenTheCatalogAndTheCategoryWindow) {
    struct Case {
        const char* text;
        const char* userID;
        const char* caption;
    };
    // Surrounding spaces are trimmed; an empty name drops the user suffix from the caption, and an
    // empty user ID is still accepted.
    const Case cases[] = {
        {" A001,Little Stars ", "A001", "電子書系統 - 分類管理(使用者：Little Stars)"},
        {"A001,", "A001", "電子書系統 - 分類管理"},
        {",示範幼兒園", "", "電子書系統 - 分類管理(使用者：示範幼兒園)"},
    };
    for (const Case& c : cases) {
        test::TempInstall install;
        ScriptedDialogs dialogs;
        test::RecordingActions actions;
        PublishApp app(install.path(), dialogs, actions);
        ASSERT_TRUE(app.start(QString::fromUtf8(c.text))) << c.text;
        EXPECT_TRUE(dialogs.records().empty());
        EXPECT_TRUE(actions.exitCodes.empty());
        EXPECT_EQ(app.context().user.userID, QString::fromUtf8(c.userID));
        frmPublish_Type* form = app.typeForm();
        ASSERT_NE(form, nullptr);
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(form->windowTitle(), QString::fromUtf8(c.caption));
        // The category window opens at 800 by 578.
        EXPECT_EQ(form->size(), QSize(800, 578));
        EXPECT_TRUE(app.context().db.isOpen());

        // A switch between windows keeps the connection; closing the last window closes it.
        app.navigator().goToPublishFunction(form, PublishNavigator::Ebooks);
        EXPECT_TRUE(app.context().db.isOpen());
        PublishForm* ebooks = app.navigator().form(PublishNavigator::Ebooks);
        ASSERT_NE(ebooks, nullptr);
        EXPECT_TRUE(ebooks->isVisible());
        EXPECT_FALSE(form->isVisible());
        ebooks->close();
        EXPECT_FALSE(app.context().db.isOpen());
    }
}

TEST(PublishStart, MissingCatalogTellsTheUserAndEnds) {
    test::TempInstall install;
    // With the catalog removed, start() must fail rather than create an empty one.
    QFile::remove(install.databaseFile());
    ScriptedDialogs dialogs;
    test::RecordingActions actions;
    PublishApp app(install.path(), dialogs, actions);
    EXPECT_FALSE(app.start(QStringLiteral("A001,Little Stars")));
    ASSERT_EQ(dialogs.records().size(), 1u);
    EXPECT_EQ(dialogs.records()[0].text, QStringLiteral("連線失敗"));
    EXPECT_EQ(actions.exitCodes, std::vector<int>{1});
    // The file is still absent, so the failed connection did not create it.
    EXPECT_FALSE(QFile::exists(install.databaseFile()));
}

// The real program, started as a teacher would by opening its file.
TEST(PublishProgram, WithoutArgumentsShowsTheMessageAndLeavesTheCatalogAlone) {
    test::TempInstall install;
    const QString program = install.filePath("QBT_Publish");
    ASSERT_TRUE(QFile::copy(test::builtProgram("publish/QBT_Publish"), program));
    const QByteArray before = fileHash(install.databaseFile());
    const QDateTime modified = QFileInfo(install.databaseFile()).lastModified();
    const QString transcript = install.filePath("dialogs.jsonl");

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Offscreen so the program needs no display; the transcript variable makes its dialogs write
    // one JSON object per line to the transcript.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert(ScriptedDialogs::kTranscriptVariable, transcript);
    process.setProcessEnvironment(env);
    process.start(program, {});
    ASSERT_TRUE(process.waitForFinished(60000));
    // Any nonzero exit code counts as the refusal.
    EXPECT_NE(process.exitCode(), 0);

    QFile f(transcript);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
    // Exactly one dialog was shown.
    ASSERT_EQ(lines.size(), 1);
    const QJsonObject box = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(box["text"].toString(), QStringLiteral("系統參數錯誤！請勿直接執行此程式。"));
    EXPECT_EQ(box["title"].toString(), QStringLiteral("執行失敗"));
    EXPECT_EQ(box["icon"].toString(), QStringLiteral("critical"));

    // Hash, modification time and the absence of a -wal file together show the catalog was not
    // written and no SQLite write-ahead log was left beside it.
    EXPECT_EQ(fileHash(install.databaseFile()), before);
    EXPECT_EQ(QFileInfo(install.databaseFile()).lastModified(), modified);
    EXPECT_FALSE(QFile::exists(install.databaseFile() + "-wal"));
}
