/*
 * Drives a full update round trip against a real server process: a program file is signed and
 * published, and a temporary installation gets the built Update and DownLoad programs plus an
 * older copy of that file. The menu's update check then runs with scripted dialogs. The loop makes
 * two passes, each on a fresh server and installation. The second pass overwrites the published
 * file on the server after signing, so it checks that a mismatch leaves the installation as it
 * was. StartingActions really launches Update, which may replace the file and start a small menu
 * script whose marker file the test waits for. Environment variables point the separately started
 * programs at this test's own settings, lock and dialog transcript.
 */
#include "background_job.h"
#include "frmSystemUpdate.h"
#include "helpers.h"
#include "menu_fixture.h"
#include "program_run.h"
#include "server_process.h"
#include "test_support.h"
#include "update_check.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QPushButton>

using namespace qbt;
using namespace qbt::test;

namespace {

// Starts the update program for real; the menu's own end is only recorded.
class StartingActions : public RecordingActions {
  public:
    // Records the start as the base class does, then also launches the program detached through
    // the library function, so the installed Update really runs; the result of that real launch is
    // what the menu gets back.
    bool startDetached(const QString& program, const QString& argumentText) override {
        RecordingActions::startDetached(program, argumentText);
        return qbt::startDetached(program, argumentText);
    }
};

// Runs a program to completion, waiting at most 60 seconds; true only for a normal exit with code
// 0, so a timeout, a crash or a non-zero code all count as failure.
bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

// A new program file published on the real server reaches an installation through the real
// menu check, Update and DownLoad; a tampered one changes nothing.
TEST(UpdateEndToEnd, ASignedProgramIsInstalledAndATamperedOneIsNot) {
    // False keeps the signed file on the server, true tampers with it after signing; nothing is
    // shared between the two passes.
    for (const bool tamper : {false, true}) {
        SCOPED_TRACE(tamper ? "tampered" : "signed");
        ServerProcess server;
        QTemporaryDir work;
        writeFile(work.filePath("QBT_Publish"), "new program", true);
        // Signs the new program with the test key and publishes it into the server's data folder;
        // the version given here is the one later expected at the head of the client's record.
        ASSERT_TRUE(
            run(ServerProcess::program(), {"publish-update", "--data", server.dataFolder(), "--key",
                                           sourceFile("tests/keys/update-test.key"),
                                           work.filePath("QBT_Publish"), "2026121302", "\\"}));
        // Overwriting the published copy after signing makes its content differ from what the
        // signature covers.
        if (tamper) writeFile(server.updateFolder() + "/QBT_Publish", "evil program", true);
        ASSERT_TRUE(server.start());

        TempInstall install;
        const QString root = install.path();
        // The real Update and DownLoad builds sit beside an old copy of the program, so a
        // successful update shows as changed file content.
        ASSERT_TRUE(QFile::copy(builtProgram("update/Update"), root + "/Update"));
        ASSERT_TRUE(QFile::copy(builtProgram("download/DownLoad"), root + "/DownLoad"));
        writeFile(root + "/QBT_Publish", "old program", true);
        // QBT_Menu here is a shell script that only writes a menu-started marker beside itself, so
        // the test can tell when Update has started the menu again.
        writeFile(root + "/QBT_Menu",
                  "#!/bin/sh\necho started > \"$(dirname \"$0\")/menu-started\"\n", true);
        const ProductSettings settings = initProductSettings(root);
        createUpdateFolders(settings);
        // Records the installed program at an older version than the published one, so the check
        // has something newer to offer.
        writeFile(settings.updateClientFolder + "QBT_Publish.txt",
                  "2026121201\r\n\\\r\nQBT_Publish\r\n");

        QTemporaryDir own;
        const QString transcript = own.filePath("dialogs.jsonl");
        // Set before DownLoad runs and before Update is started, so the processes started from
        // this test inherit them.
        qputenv("QBT_INSTALL_SETTINGS", own.filePath("install.ini").toUtf8());
        qputenv("QBT_UPDATE_MENU_LOCK", own.filePath("QBT_Menu.lock").toUtf8());
        qputenv(ScriptedDialogs::kTranscriptVariable, transcript.toUtf8());
        // DownLoad must accept this installation's path before the menu is built.
        ASSERT_TRUE(run(root + "/DownLoad", {"--set-install-path", root}));

        // One scripted answer, Yes, for the question the check raises.
        ScriptedDialogs dialogs({QStringLiteral("Yes")});
        StartingActions actions;
        FixedClock clock;
        MenuApp::Options options;
        options.installFolder = root;
        options.lockFile = own.filePath("QBT_Menu.lock");
        options.settingsFile = own.filePath("user.ini");
        options.serverUrls = {server.url()};
        // The menu uses the same lock file as QBT_UPDATE_MENU_LOCK and checks only this test's
        // server.
        MenuApp menu(options, dialogs, actions, clock);
        menu.context().user = {QStringLiteral("A001"), QStringLiteral("小星星")};
        // The real menu ends with the hand-over; here the window is closed after it.
        whenModalShows<frmSystemUpdate>([](frmSystemUpdate* form) {
            form->okButton()->click();
            EXPECT_TRUE(QTest::qWaitFor([form] { return !form->isUpdating(); }, 120000));
            form->close();
        });
        // The check runs as a background job; the QPointer turns null when that job object is
        // destroyed, which marks the end of the whole check, the form included.
        QPointer<BackgroundJob> check = checkForUpdates(menu.context(), nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return check.isNull(); }, 180000));

        if (tamper) {
            // The download does not match the signed manifest: nothing is handed over.
            EXPECT_TRUE(actions.starts.empty());
            // A tampered download must neither start Update nor end the menu, and the last dialog
            // shown must carry the download failure text.
            EXPECT_TRUE(actions.exitCodes.empty());
            EXPECT_EQ(dialogs.records().back().text, QStringLiteral("檔案下載失敗！"));
            // Both the installed file and the client's version record must still hold the old
            // values.
            EXPECT_EQ(readFile(root + "/QBT_Publish"), "old program");
            EXPECT_TRUE(
                readFile(settings.updateClientFolder + "QBT_Publish.txt").startsWith("2026121201"));
            // Cleared here because continue skips the clearing further down.
            qunsetenv("QBT_INSTALL_SETTINGS");
            qunsetenv("QBT_UPDATE_MENU_LOCK");
            qunsetenv(ScriptedDialogs::kTranscriptVariable);
            continue;
        }
        // The menu must have launched the installed Update and then ended once, with exit code 0.
        ASSERT_FALSE(actions.starts.empty());
        EXPECT_EQ(actions.starts.back().program, root + "/Update");
        EXPECT_EQ(actions.exitCodes, std::vector<int>{0});  // the menu hands over and ends
        // Update runs on its own now: wait for the menu it starts again, or for its message.
        const bool ended = waitUntil(
            [&] {
                // Update is done either when it starts the menu script, seen by its marker file,
                // or when it shows a message, which the transcript records as a line of kind
                // message.
                return QFile::exists(root + "/menu-started") ||
                       readFile(transcript).contains("\"kind\":\"message\"");
            },
            60000);
        // Cleared before the assertion, so a failed wait does not leave them set for later tests
        // in this process.
        qunsetenv("QBT_INSTALL_SETTINGS");
        qunsetenv("QBT_UPDATE_MENU_LOCK");
        qunsetenv(ScriptedDialogs::kTranscriptVariable);
        ASSERT_TRUE(ended);
        if (!tamper) {
            // A message alone is not success here: the signed pass needs the restarted menu.
            ASSERT_TRUE(waitUntil([&] { return QFile::exists(root + "/menu-started"); }, 60000));
            // The new content replaced the old, the file is still executable, and the client
            // record now begins with the published version.
            EXPECT_EQ(readFile(root + "/QBT_Publish"), "new program");
            EXPECT_TRUE(QFileInfo(root + "/QBT_Publish").isExecutable());
            EXPECT_TRUE(
                readFile(settings.updateClientFolder + "QBT_Publish.txt").startsWith("2026121302"));
            // Asking the server again finds nothing newer, confirming the local record was brought
            // up to date.
            EXPECT_EQ(fetchNewLists(settings, menu.context().remote).count, 0);  // nothing new
        } else {
            EXPECT_EQ(readFile(root + "/QBT_Publish"), "old program");
            EXPECT_TRUE(
                readFile(settings.updateClientFolder + "QBT_Publish.txt").startsWith("2026121201"));
            EXPECT_FALSE(QFile::exists(root + "/menu-started"));
        }
    }
}
