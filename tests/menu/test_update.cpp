/*
 * Tests the update path: reading three-line update lists and comparing their stamps, keeping list
 * targets inside the installation, cancelling remote calls, and the background check plus
 * frmSystemUpdate against a real update server. The UpdateCheck fixture starts ServerProcess,
 * points a MenuApp at it with a fixed user and creates the update folders. The check runs in a
 * BackgroundJob, and the form's okButton starts a download and install that the tests wait for.
 * Published files are checked against the manifest and signature the server writes. Results are
 * read from recorded dialogs, the form's status history, recorded starts and exit codes, and the
 * files left in the folders.
 */
#include "background_job.h"
#include "frmSystemUpdate.h"
#include "menu_fixture.h"
#include "remote.h"
#include "server_process.h"
#include "test_support.h"
#include "update_check.h"
#include "update_lists.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>

using namespace qbt;
using namespace qbt::test;

namespace {
// Builds the three CRLF-ended lines stamp, target and file; for example, list("1", "\\", "a")
// gives "1\r\n\\\r\na\r\n".
QByteArray list(const char* stamp, const char* target, const char* file) {
    return QByteArray(stamp) + "\r\n" + target + "\r\n" + file + "\r\n";
}

// The check runs in the background; the tests wait for its end.
void check(MenuContext& context) {
    // The QPointer becomes null when the job deletes itself at its end, which is what the wait
    // watches for, for up to 60 s.
    QPointer<BackgroundJob> job = checkForUpdates(context, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return job.isNull(); }, 60000));
}

// isUpdating stays true from the click until the download and install steps have ended.
void runTheUpdate(frmSystemUpdate& form) {
    form.okButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form.isUpdating(); }, 60000));
}
}  // namespace

TEST(UpdateLists, StampsAreComparedAsDates) {
    const QString tomorrow = QDate::currentDate().addDays(1).toString(QStringLiteral("yyyyMMdd"));
    const QString later = QDate::currentDate().addDays(3).toString(QStringLiteral("yyyy/MM/dd"));
    const std::tuple<QString, QString, bool> cases[] = {
        {"2012/10/05", "2012/09/30", true},
        {"2012/10/05", "2012/9/30", true},
        {"2026121202", "2026121201", true},
        {"2026121201", "2026121201", false},
        {"2026/12/12 2", "2026/12/12", true},
        {"2026-12-13", "2026/12/12", true},
        {"2026/12/12", "20261213", false},
        {"9", "10", false},  // no dates
        {"9999/99/99", "2026/12/12", false},
        {"2026/12/12", "9999/99/99", true},  // a stamp that is no date counts as the oldest
        {tomorrow, "2026/12/12", true},      // a day of clock drift
        {later, "2026/12/12", false},        // beyond it
        {"", "1", false},
    };
    // isNewerStamp(server, installed) reads slashed, dashed or eight-digit forms as dates, and a
    // same-day revision suffix such as the 02 in "2026121202" orders stamps within a day. A stamp
    // that is not a date counts as the oldest, so "9" against "10" is false. A server stamp up to
    // one day ahead of today is accepted, three days ahead is not, and an empty server stamp is
    // never newer.
    for (const auto& [server, installed, newer] : cases)
        EXPECT_EQ(isNewerStamp(server, installed), newer)
            << server.toStdString() << " vs " << installed.toStdString();
}

TEST(UpdateLists, AListIsExactlyThreeLines) {
    QTemporaryDir tmp;
    // A list is valid only with exactly three non-empty lines and a file name without "..". Two
    // lines or an extra fourth line make it invalid, while trailing empty lines are ignored.
    const std::pair<QByteArray, bool> cases[] = {
        {list(" 2026121201 ", "\\", " QBT_Publish "), true}, {"2026121201\nQBT_Publish\n", false},
        {list("1", "\\", "a") + "extra\r\n", false},         {list("1", "\\", "../evil"), false},
        {list("1", "\\", "a") + "\r\n\r\n", true},  // trailing blank lines do not count
    };
    int i = 0;
    for (const auto& [bytes, valid] : cases) {
        const QString path = tmp.filePath(QStringLiteral("l%1.txt").arg(i++));
        writeFile(path, bytes);
        EXPECT_EQ(readUpdateList(path).valid, valid) << bytes.toStdString();
    }
    // Fields are trimmed, so " 2026121201 " reads as "2026121201".
    const UpdateList first = readUpdateList(tmp.filePath("l0.txt"));
    EXPECT_EQ(first.stamp, QStringLiteral("2026121201"));
    EXPECT_EQ(first.file, QStringLiteral("QBT_Publish"));
    // Blank lines and surrounding spaces are skipped, giving "7".
    writeFile(tmp.filePath("blank.txt"), "\r\n   \r\n 7 \r\n");
    EXPECT_EQ(versionStamp(tmp.filePath("blank.txt")), QStringLiteral("7"));
}

TEST(UpdateLists, TargetsStayInsideTheInstallation) {
    const std::tuple<const char*, const char*> cases[] = {
        {"\\", "/opt/q/Update"},
        {"\\tools\\", "/opt/q/tools/Update"},
        {"tools", "/opt/q/tools/Update"},
        {"..\\", ""},
        {"\\..\\etc\\", ""},
        {"C:\\Windows\\", ""},
        {"\\\\server\\share\\", ""},
    };
    // The target is a Windows-style folder relative to the install folder, and the name is
    // appended, so "\\tools\\" and "tools" both give /opt/q/tools/Update. Any ".." step, drive
    // letter or UNC path gives an empty string, as does a name containing "..".
    for (const auto& [target, path] : cases)
        EXPECT_EQ(
            updater::installTargetPath(QStringLiteral("/opt/q"), target, QStringLiteral("Update")),
            QString(path))
            << target;
    EXPECT_EQ(updater::installTargetPath(QStringLiteral("/opt/q"), "\\", QStringLiteral("../x")),
              QString());
}

// A server that takes the connection and never answers: a cancelled call ends at once, and the
// job that made it ends with it.
TEST(RemoteClient, ACancelledCallEndsAtOnce) {
    // The server listens but never reads or answers, so each call waits for a reply that never
    // comes.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort());
    QTemporaryDir local;
    for (int call = 0; call < 3; ++call) {
        BackgroundJob job;
        bool ended = false;
        QObject::connect(&job, &BackgroundJob::finished, [&] { ended = true; });
        // Each round runs one of the three remote calls inside the job, and the job's cancellation
        // token is handed to the client.
        job.start([&, call](BackgroundJob& running) {
            RemoteClient client({url});
            client.setCancellation(running.cancellation());
            QStringList names;
            if (call == 0) client.probe(url);
            if (call == 1) remoteListFiles(client, QStringLiteral(".txt"), names);
            if (call == 2) remoteDownloadFile(client, QStringLiteral("x"), local.filePath("x"));
        });
        // After 300 ms the job must still be running, which shows that the call is blocked waiting
        // for the server.
        QTest::qWait(300);  // the call waits for its answer now
        EXPECT_FALSE(ended) << call;
        job.cancel();
        // Far sooner than the 15 s the call would wait for an answer.
        EXPECT_TRUE(QTest::qWaitFor([&] { return ended; }, 5000)) << call;
        // An interrupted download leaves no file behind.
        EXPECT_FALSE(QFile::exists(local.filePath("x")));
    }
}

// ---- the check and the update window against the real server ----

class UpdateCheck : public MenuTest {
  protected:
    ServerProcess server;
    void SetUp() override {
        // An ASSERT in SetUp stops the test if the server cannot start.
        ASSERT_TRUE(server.start());
        app = std::make_unique<MenuApp>(options({server.url()}), dialogs, actions, clock);
        app->context().user = {QStringLiteral("A001"), QStringLiteral("小星星")};
        // The folder paths are used with a trailing separator, as the string concatenations below
        // show.
        createUpdateFolders(app->context().settings);
    }
    const ProductSettings& settings() { return app->context().settings; }
};

TEST_F(UpdateCheck, OnlyNewOrNewerListsAskAndTheFoldersAreLeftEmpty) {
    writeFile(server.updateFolder() + "/A.txt", list("2026121202", "\\", "A"));
    // An installed list with the same stamp as the server's means there is nothing new.
    writeFile(settings().updateClientFolder + "A.txt", list("2026121202", "\\", "A"));
    check(app->context());
    EXPECT_TRUE(dialogs.records().empty())
        << lastDialog().text.toStdString();  // equal stamps are not new

    writeFile(server.updateFolder() + "/B.txt",
              list("2026121201", "\\", "B"));  // no installed list: new
    // A non-admin user gets the longer warning. Declining leaves both download folders empty.
    app->context().adminUser = false;
    check(app->context());  // the script answers No
    ASSERT_EQ(dialogs.records().size(), 1u);
    EXPECT_EQ(lastDialog().text,
              QStringLiteral(
                  "有新的更新的程式，是否要更新？\r\n\r\n因為您的登入權限不屬於系統管理者，\r\n"
                  "更新資料可能會造成錯誤，\r\n建議您略過此更新或是改用系統管理員帳號登入！"));
    EXPECT_EQ(lastDialog().title, QStringLiteral("系統更新"));
    EXPECT_EQ(lastDialog().icon, MsgIcon::Information);
    EXPECT_TRUE(QDir(settings().newUpdateFolder).isEmpty());
    EXPECT_TRUE(QDir(settings().updateServerFolder).isEmpty());

    // As admin, only the short question is asked.
    app->context().adminUser = true;
    check(app->context());
    EXPECT_EQ(lastDialog().text, QStringLiteral("有新的更新的程式，是否要更新？"));
}

// Three files are published with one stamp. The status history records one progress line per file
// with its index and the total, for example F2 as 2/3. The files, the manifest and its signature
// all land in newUpdateFolder, but since there is no update program the run ends in a failure
// dialog and no exit is requested.
TEST_F(UpdateCheck, TheWindowReportsEachDownloadAndWantsTheUpdateProgram) {
    QTemporaryDir build;
    for (const char* name : {"F1", "F2", "F3"}) {
        writeFile(build.filePath(name), QByteArray("new ") + name);
        ASSERT_TRUE(server.publish(build.filePath(name), "2026121301", "\\"));
    }
    frmSystemUpdate form(app->context(), nullptr);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("系統更新"));
    runTheUpdate(form);
    EXPECT_TRUE(form.statusHistory().contains(QStringLiteral("檔案下載中...F2 (2/3)")));
    for (const char* name : {"F1", "F2", "F3", "manifest.json", "manifest.json.sig"})
        EXPECT_TRUE(QFile::exists(settings().newUpdateFolder + name)) << name;
    // No update program in this installation.
    EXPECT_TRUE(lastDialog().text.startsWith(QStringLiteral("檔案下載失敗！找不到更新程式：\r\n")));
    EXPECT_TRUE(actions.exitCodes.empty());
}

TEST_F(UpdateCheck, NothingNewAndFilesTheManifestDoesNotDescribeAreSaid) {
    frmSystemUpdate form(app->context(), nullptr);
    runTheUpdate(form);
    EXPECT_EQ(form.statusText(), QStringLiteral("沒有更新的檔案！"));
    EXPECT_EQ(lastDialog().text, QStringLiteral("沒有更新的檔案！"));
    EXPECT_EQ(lastDialog().title, QStringLiteral("檢查"));

    // The cases run in order and build on one another. Each one must fail the download with its
    // own reason recorded in the status history.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        QString reason;
    };
    QTemporaryDir build;
    writeFile(build.filePath("H"), "signed");
    const Case cases[] = {
        {"no manifest",
         [&] { writeFile(server.updateFolder() + "/G.txt", list("2026121301", "\\", "G")); },
         QStringLiteral("找不到更新說明檔。")},
        {"a list the manifest does not name",
         [&] {
             // Drops the first case's G.txt and publishes H, which writes a manifest. G.txt is
             // then written again, so it is a list the manifest does not name.
             QFile::remove(server.updateFolder() + "/G.txt");
             ASSERT_TRUE(server.publish(build.filePath("H"), "2026121301", "\\"));
             writeFile(server.updateFolder() + "/G.txt", list("2026121301", "\\", "G"));
         },
         QStringLiteral("更新清單與更新說明檔不符（沒有這個清單）：G.txt")},
        {"a changed file",
         [&] {
             QFile::remove(server.updateFolder() + "/G.txt");
             // The manifest still describes the published bytes of H, so the changed contents no
             // longer match.
             writeFile(server.updateFolder() + "/H", "changed");
         },
         QStringLiteral("更新檔案與更新說明檔不符：H")},
        {"a stamp far ahead of the manifest",
         [&] {
             // H is restored, so only the list stamp 2026121309 disagrees with the published
             // 2026121301.
             writeFile(server.updateFolder() + "/H", "signed");
             writeFile(server.updateFolder() + "/H.txt", list("2026121309", "\\", "H"));
         },
         QStringLiteral("更新清單與更新說明檔不符（版本）：H.txt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        runTheUpdate(form);
        EXPECT_EQ(form.statusText(), QStringLiteral("檔案下載失敗！"));
        EXPECT_EQ(lastDialog().text, QStringLiteral("檔案下載失敗！"));
        EXPECT_TRUE(form.statusHistory().contains(c.reason))
            << form.statusHistory().join(u'|').toStdString();
        EXPECT_TRUE(actions.exitCodes.empty());
    }
}

// The menu puts a new update program in place itself: only the one the signed manifest
// describes, runnable, inside the installation, and it says so when it cannot start it.
TEST_F(UpdateCheck, TheNewUpdateProgramIsVerifiedRunnableAndStarted) {
    QTemporaryDir build;
    const QByteArray program = "#!/bin/sh\nexit 0\n";
    writeFile(build.filePath("Update"), program);
    ASSERT_TRUE(server.publish(build.filePath("Update"), "2026121301", "\\"));
    const QString installed = settings().installFolder + "/Update";
    writeFile(installed, "old update program", true);

    // With startResult false the action recorder reports the launch as failed. The dialog then
    // names the native path and no exit is requested.
    actions.startResult = false;  // the new program cannot be started
    frmSystemUpdate form(app->context(), nullptr);
    runTheUpdate(form);
    // The installed program is replaced with the verified bytes and made executable before the
    // start is attempted.
    EXPECT_EQ(readFile(installed), program);
    EXPECT_TRUE(QFileInfo(installed).isExecutable());
    EXPECT_EQ(QFile::permissions(installed) & 0x7777, QFileDevice::Permissions(0x7755));
    ASSERT_FALSE(actions.starts.empty());
    EXPECT_EQ(actions.starts.back().program, installed);
    EXPECT_EQ(lastDialog().text,
              QStringLiteral("無法啟動更新程式：\r\n") + QDir::toNativeSeparators(installed));
    EXPECT_TRUE(actions.exitCodes.empty());  // the menu stays

    // A changed download is not put in place.
    clearUpdateFolders(settings());
    writeFile(installed, "old update program", true);
    writeFile(server.updateFolder() + "/Update", "#!/bin/sh\nrm -rf ~\n");
    runTheUpdate(form);
    EXPECT_EQ(readFile(installed), "old update program");

    // A target folder that leads out of the installation through a link is never written to.
    QTemporaryDir outside;
    // "linked" is a symbolic link to a folder outside the installation. The target "\\linked\\"
    // passes the text check but leads outside, so nothing is written and the target is named in
    // the status history.
    ASSERT_TRUE(QFile::link(outside.path(), settings().installFolder + "/linked"));
    ASSERT_TRUE(server.publish(build.filePath("Update"), "2026121302", "\\linked\\"));
    clearUpdateFolders(settings());
    runTheUpdate(form);
    EXPECT_FALSE(QFile::exists(outside.filePath("Update")));
    EXPECT_TRUE(form.statusHistory().contains(
        QStringLiteral("更新清單的目的地不在安裝資料夾內：\\linked\\")));
}

// An update site that does not answer is named, and the program ends, as before a login.
TEST_F(UpdateCheck, AnUpdateSiteThatDoesNotAnswerIsNamedAndTheProgramEnds) {
    // Nothing listens on port 1. The check names the URL followed by "(Error)" and asks to exit
    // with 1.
    app->context().remote = RemoteClient({QStringLiteral("http://127.0.0.1:1")});
    check(app->context());
    ASSERT_EQ(dialogs.records().size(), 1u);
    EXPECT_EQ(lastDialog().text, QStringLiteral("http://127.0.0.1:1(Error)"));
    EXPECT_EQ(lastDialog().title, QStringLiteral("檢查"));
    EXPECT_EQ(actions.exitCodes, std::vector<int>{1});
}

// After a cut-off update the menu hands over to the update program at once, keeping the files it
// needs to finish.
TEST_F(UpdateCheck, AnUnfinishedUpdateIsHandedToTheUpdateProgram) {
    // An install journal in the update folder marks an interrupted update. The check says so,
    // starts the Update program and asks to exit with 0, leaving newUpdateFolder untouched.
    writeFile(settings().installFolder + "/update/install-journal.json", "{}");
    writeFile(settings().newUpdateFolder + "QBT_Publish", "downloaded");
    check(app->context());
    ASSERT_EQ(dialogs.records().size(), 1u);
    EXPECT_EQ(lastDialog().text, QStringLiteral("上次的系統更新沒有完成，現在會繼續完成更新。"));
    ASSERT_EQ(actions.starts.size(), 1u);
    EXPECT_EQ(actions.starts[0].program, settings().installFolder + "/Update");
    EXPECT_EQ(actions.exitCodes, std::vector<int>{0});
    EXPECT_TRUE(QFile::exists(settings().newUpdateFolder + "QBT_Publish"));
}
