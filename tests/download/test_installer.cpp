/*
 * Tests for the installer, which reads its install folder from an INI settings file, picks the
 * program files out of a source folder and copies them over the installed copies. installUpdate is
 * driven through a file-operations object (RealFileOps, or FailingFileOps to make one operation on
 * one path fail) and a ScriptedDialogs object that records every dialog it is asked to show. The
 * expected states show a per-file order: remove the earlier backup <name>Bk, make a new backup,
 * stage the new copy, then replace. Files are handled one after another, and the run stops at the
 * first failure. A journal whose update program no longer holds the lock blocks the whole run.
 */
#include "download_fixture.h"
#include "installer.h"
#include "scripted_dialogs.h"

#include <gtest/gtest.h>
#include <QFileInfo>
#include <QLockFile>

namespace qbt::download::test {
namespace {

// Every failure message ends with this advice, joined to the step's own message by CRLF, as the
// failure test builds its expected text.
const QString kAdvice =
    QStringLiteral("如果作業系統是Windows 7，請【以系統管理員身分執行】更新程式！");

// A successful run shows exactly one dialog: an Information message with only an Ok button. The
// ASSERT returns from this helper only, so the caller's later checks still run without reading
// records()[0] out of range.
void expectOnlyDoneMessage(const ScriptedDialogs& dialogs) {
    ASSERT_EQ(dialogs.records().size(), 1u);
    const DialogRecord& r = dialogs.records()[0];
    EXPECT_EQ(r.kind, u"message");
    EXPECT_EQ(r.text, u"更新完畢！");
    EXPECT_EQ(r.title, u"更新程式");
    EXPECT_EQ(r.icon, MsgIcon::Information);
    EXPECT_EQ(r.buttons, MsgButtons::Ok);
}

// A recorded value comes back as it is. A missing key and an empty value both fall back to the
// same default folder.
TEST(InstallFolder, ComesFromTheSettingsOrTheDefault) {
    struct Case {
        const char* name;
        std::optional<QString> recorded;
        QString expected;
    };
    const Case cases[] = {
        {"recorded", QStringLiteral("/srv/學校/QUILLBY電子書工具"),
         QStringLiteral("/srv/學校/QUILLBY電子書工具")},
        {"missing", std::nullopt, QStringLiteral("/opt/QUILLBY電子書工具")},
        {"empty", QString(), QStringLiteral("/opt/QUILLBY電子書工具")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own temporary folder, so a value written by one case cannot be read
        // by the next.
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("settings.ini"));
        // For "missing" no settings file is created at all; for "empty" the key exists but holds
        // an empty QString.
        if (c.recorded) {
            QSettings s(ini, QSettings::IniFormat);
            s.setValue(QStringLiteral("InstallPath"), *c.recorded);
        }
        EXPECT_EQ(readInstallFolder(ini), c.expected);
    }
}

TEST(InstallFolder, WrittenValueIsReadBack) {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("settings.ini"));
    // writeInstallFolder reports success as a bool. Reading the non-ASCII path back checks that it
    // survives the INI round trip intact.
    ASSERT_TRUE(writeInstallFolder(ini, QStringLiteral("/home/老師/QUILLBY電子書工具")));
    EXPECT_EQ(readInstallFolder(ini), u"/home/老師/QUILLBY電子書工具");
}

// The expected list is in code-point order (uppercase before lowercase, so "eBook" comes last). It
// leaves out the installer under its own name and as "download.exe", a file without execute bits,
// a folder and a symbolic link.
TEST(ProgramFiles, AreTheExecutableFilesByNameWithoutTheInstaller) {
    InstallerFolders f;
    writeFile(f.sourceFile(QStringLiteral("eBook")), "e");
    writeFile(f.sourceFile(QStringLiteral("QBT_Menu")), "m");
    writeFile(f.sourceFile(QStringLiteral("Update")), "u");
    writeFile(f.sourceFile(QStringLiteral("DownLoad")), "d");
    writeFile(f.sourceFile(QStringLiteral("download.exe")), "d");
    // This is the only source file given plain permissions, so it is the one with no execute bits.
    writeFile(f.sourceFile(QStringLiteral("notes.txt")), "n", kPlainPermissions);
    QDir(f.source()).mkdir(QStringLiteral("folder"));
    ASSERT_TRUE(
        QFile::link(f.sourceFile(QStringLiteral("Update")), f.sourceFile(QStringLiteral("link"))));
    EXPECT_EQ(programFiles(f.source(), QStringLiteral("DownLoad")),
              (QStringList{QStringLiteral("QBT_Menu"), QStringLiteral("Update"),
                           QStringLiteral("eBook")}));
}

TEST(Installer, WithOnlyItselfTouchesNothing) {
    InstallerFolders f;
    writeFile(f.sourceFile(QStringLiteral("DownLoad")), "new installer");
    writeFile(f.sourceFile(QStringLiteral("QBT_Menu.txt")), "not a program", kPlainPermissions);
    writeFile(f.installFile(QStringLiteral("DownLoad")), "old installer");
    writeFile(f.installFile(QStringLiteral("QBT_Menu")), "old menu");
    // The listing is taken before the run, so the test can show that the run added, removed and
    // renamed nothing.
    const QStringList before = listing(f.install());

    RealFileOps files;
    ScriptedDialogs dialogs;
    EXPECT_TRUE(installUpdate(f.options(), files, dialogs));

    EXPECT_EQ(listing(f.install()), before);
    EXPECT_EQ(readFile(f.installFile(QStringLiteral("DownLoad"))), "old installer");
    EXPECT_EQ(readFile(f.installFile(QStringLiteral("QBT_Menu"))), "old menu");
    expectOnlyDoneMessage(dialogs);
}

// The source folder is the install folder itself, so every program file would be copied onto
// itself; the run must still succeed and change nothing.
TEST(Installer, StartedInsideTheInstallationTouchesNothing) {
    InstallerFolders f;
    writeFile(f.installFile(QStringLiteral("DownLoad")), "installer");
    writeFile(f.installFile(QStringLiteral("QBT_Menu")), "menu");
    InstallOptions options = f.options();
    options.sourceFolder = f.install();

    RealFileOps files;
    ScriptedDialogs dialogs;
    EXPECT_TRUE(installUpdate(options, files, dialogs));

    EXPECT_EQ(listing(f.install()),
              (QStringList{QStringLiteral("DownLoad"), QStringLiteral("QBT_Menu")}));
    EXPECT_EQ(readFile(f.installFile(QStringLiteral("QBT_Menu"))), "menu");
    expectOnlyDoneMessage(dialogs);
}

// The installer is recognised by name in any letter case, with or without ".exe". ownName is set
// to another name so that the match cannot come from ownName.
TEST(Installer, SkipsTheInstallerInAnyLetterCase) {
    for (const char* name : {"download", "DOWNLOAD", "Download", "download.exe", "DownLoad.EXE"}) {
        SCOPED_TRACE(name);
        InstallerFolders f;
        writeFile(f.sourceFile(QString::fromUtf8(name)), "installer");
        writeFile(f.sourceFile(QStringLiteral("QBT_Menu")), "new menu");
        InstallOptions options = f.options();
        options.ownName = QStringLiteral("renamed-installer");

        RealFileOps files;
        ScriptedDialogs dialogs;
        EXPECT_TRUE(installUpdate(options, files, dialogs));

        // Only QBT_Menu is installed; the installer file under every spelling stays out of the
        // install folder.
        EXPECT_EQ(listing(f.install()), QStringList{QStringLiteral("QBT_Menu")});
        expectOnlyDoneMessage(dialogs);
    }
}

// A file with no installed copy is copied straight in. A backup left over from an earlier run is
// removed, so only the new copy remains.
TEST(Installer, CopiesAFileWithNoInstalledCopyWithoutABackup) {
    // Without and with the backup that an interrupted run leaves when it dies between removing
    // the installed copy and copying the new one.
    for (const bool leftBackup : {false, true}) {
        SCOPED_TRACE(leftBackup ? "left backup" : "nothing installed");
        InstallerFolders f;
        writeFile(f.sourceFile(QStringLiteral("PhotoDesk")), "new photo desk");
        // The backup name is the file name with "Bk" appended.
        if (leftBackup) writeFile(f.installFile(QStringLiteral("PhotoDeskBk")), "old photo desk");

        RealFileOps files;
        ScriptedDialogs dialogs;
        EXPECT_TRUE(installUpdate(f.options(), files, dialogs));

        EXPECT_EQ(listing(f.install()), QStringList{QStringLiteral("PhotoDesk")});
        EXPECT_EQ(readFile(f.installFile(QStringLiteral("PhotoDesk"))), "new photo desk");
        // The installed copy carries kProgramPermissions.
        EXPECT_EQ(QFileInfo(f.installFile(QStringLiteral("PhotoDesk"))).permissions(),
                  kProgramPermissions);
        expectOnlyDoneMessage(dialogs);
    }
}

// Execute bits follow the source copy, not the installed one. QBT_Menu goes from plain to program
// permissions, and QBT_Publish keeps its owner-only bits. The stale QBT_PublishBk is removed, and
// notes.txt, which has no source copy, is left untouched.
TEST(Installer, ReplacesProgramFilesKeepingTheirExecuteBits) {
    InstallerFolders f;
    // Both the owner and the user flags are set, so the value compares equal to what QFileInfo
    // reports for a file the test user owns.
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                           QFileDevice::ExeOwner | QFileDevice::ReadUser | QFileDevice::WriteUser |
                           QFileDevice::ExeUser;
    writeFile(f.sourceFile(QStringLiteral("QBT_Menu")), "new menu", kProgramPermissions);
    writeFile(f.sourceFile(QStringLiteral("QBT_Publish")), "new publisher", ownerOnly);
    writeFile(f.sourceFile(QStringLiteral("DownLoad")), "installer");
    writeFile(f.installFile(QStringLiteral("QBT_Menu")), "old menu", kPlainPermissions);
    writeFile(f.installFile(QStringLiteral("QBT_Publish")), "old publisher", kPlainPermissions);
    writeFile(f.installFile(QStringLiteral("QBT_PublishBk")), "earlier backup", kPlainPermissions);
    writeFile(f.installFile(QStringLiteral("notes.txt")), "teacher's notes", kPlainPermissions);

    RealFileOps files;
    ScriptedDialogs dialogs;
    EXPECT_TRUE(installUpdate(f.options(), files, dialogs));

    EXPECT_EQ(listing(f.install()),
              (QStringList{QStringLiteral("QBT_Menu"), QStringLiteral("QBT_Publish"),
                           QStringLiteral("notes.txt")}));
    EXPECT_EQ(readFile(f.installFile(QStringLiteral("QBT_Menu"))), "new menu");
    EXPECT_EQ(readFile(f.installFile(QStringLiteral("QBT_Publish"))), "new publisher");
    EXPECT_EQ(readFile(f.installFile(QStringLiteral("notes.txt"))), "teacher's notes");
    EXPECT_EQ(QFileInfo(f.installFile(QStringLiteral("QBT_Menu"))).permissions(),
              kProgramPermissions);
    EXPECT_EQ(QFileInfo(f.installFile(QStringLiteral("QBT_Publish"))).permissions(), ownerOnly);
    expectOnlyDoneMessage(dialogs);
}

// A failure while installing B, the second of three program files A, B and C.
struct FailureCase {
    // op and path pick the single operation that fails, and only on that path. mode selects how it
    // fails, Refused or Silent.
    const char* name;
    FailingFileOps::Op op;
    const char* path;  // in the installation folder
    FailingFileOps::Mode mode;
    // The step's own message: the dialog text up to the CRLF that precedes kAdvice.
    const char* message;
    // readFile yields "<missing>" for an absent file, as the ABk and CBk checks also rely on.
    QByteArray installed;  // B afterwards
    QByteArray backup;     // BBk afterwards
};

// Gives gtest the case name to print, in place of a raw byte dump of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class InstallerFailure : public ::testing::TestWithParam<FailureCase> {};

// A fails nothing and finishes: new A, no ABk left. The run stops at B, so C is never touched. B
// always ends with program permissions and, in every listed case, its old content.
TEST_P(InstallerFailure, IsReportedAndEndsTheRunWithNoProgramFileMissing) {
    const FailureCase& c = GetParam();
    InstallerFolders f;
    // Each file exists in both folders with distinct contents, so it is visible which version
    // survives.
    for (const char* name : {"A", "B", "C"}) {
        writeFile(f.sourceFile(QString::fromUtf8(name)), QByteArray("new ") + name);
        writeFile(f.installFile(QString::fromUtf8(name)), QByteArray("old ") + name);
    }
    // An earlier backup of B exists, so the step that removes it has something to fail on.
    writeFile(f.installFile(QStringLiteral("BBk")), "earlier backup");

    FailingFileOps files;
    // The failing path is in the installation folder, matching the path field of FailureCase.
    files.failOn(c.op, f.installFile(QString::fromUtf8(c.path)), c.mode);
    ScriptedDialogs dialogs;
    EXPECT_FALSE(installUpdate(f.options(), files, dialogs));

    ASSERT_EQ(dialogs.records().size(), 1u);
    const DialogRecord& r = dialogs.records()[0];
    // The step's message and the advice are joined with CRLF.
    EXPECT_EQ(r.text, QString::fromUtf8(c.message) + QStringLiteral("\r\n") + kAdvice);
    EXPECT_EQ(r.title, u"檢查");
    EXPECT_EQ(r.icon, MsgIcon::Information);
    EXPECT_EQ(r.buttons, MsgButtons::Ok);

    EXPECT_EQ(readFile(f.installFile(QStringLiteral("A"))), "new A");
    EXPECT_EQ(readFile(f.installFile(QStringLiteral("ABk"))), "<missing>");
    EXPECT_EQ(readFile(f.installFile(QStringLiteral("B"))), c.installed);
    EXPECT_EQ(readFile(f.installFile(QStringLiteral("BBk"))), c.backup);
    EXPECT_EQ(readFile(f.installFile(QStringLiteral("C"))), "old C");
    EXPECT_EQ(readFile(f.installFile(QStringLiteral("CBk"))), "<missing>");
    EXPECT_EQ(QFileInfo(f.installFile(QStringLiteral("B"))).permissions(), kProgramPermissions);
}

using Op = FailingFileOps::Op;
using Mode = FailingFileOps::Mode;

// The installed copy is never taken away before its new version is whole beside it, so every
// failure leaves the old program in place.
INSTANTIATE_TEST_SUITE_P(
    Steps, InstallerFailure,
    ::testing::Values(FailureCase{"OldBackupNotRemoved", Op::Remove, "BBk", Mode::Silent,
                                  "無法移除之前更新的備份檔：BBk", "old B", "earlier backup"},
                      FailureCase{"BackupRefused", Op::Keep, "BBk", Mode::Refused,
                                  "無法產生更新的備份檔：BBk", "old B", "<missing>"},
                      FailureCase{"BackupMadeNothing", Op::Keep, "BBk", Mode::Silent,
                                  "無法產生更新的備份檔：BBk", "old B", "<missing>"},
                      FailureCase{"InstalledCopyNotReplaced", Op::Replace, "B", Mode::Refused,
                                  "無法移除要更新的檔案：B", "old B", "old B"},
                      FailureCase{"NewCopyNotWritten", Op::Stage, "B", Mode::Refused,
                                  "無法更新檔案：B", "old B", "old B"},
                      FailureCase{"NewCopyMadeNothing", Op::Replace, "B", Mode::Silent,
                                  "無法移除要更新的檔案：B", "old B", "old B"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The journal of an update program's run: while the update program runs (it holds the install
// lock), the installer does its part of the update; when the run was cut off, the installer
// installs nothing, since the update program must finish or roll back that update first.
TEST(Installer, WorksInsideARunningUpdateOnlyWhenAnUpdateWasCutOff) {
    // While the lock is held, the installer runs and installs. With the journal present but nobody
    // holding the lock, it returns false, shows a single notice and installs nothing.
    for (const bool updateRunning : {true, false}) {
        SCOPED_TRACE(updateRunning ? "update program running" : "cut off");
        InstallerFolders f;
        writeFile(f.sourceFile(QStringLiteral("QBT_Menu")), "new menu");
        writeFile(f.installFile(QStringLiteral("QBT_Menu")), "old menu");
        // The journal and the lock both live under update/ in the install folder.
        QDir(f.install()).mkpath(QStringLiteral("update"));
        writeFile(f.installFile(QStringLiteral("update/install-journal.json")), "{}",
                  kPlainPermissions);
        // For the cut-off case the QLockFile is constructed but never locked, so nothing holds the
        // lock during the run.
        QLockFile running(f.installFile(QStringLiteral("update/install.lock")));
        if (updateRunning) {
            // tryLock(0) returns at once instead of waiting. The lock is held for the rest of this
            // iteration.
            ASSERT_TRUE(running.tryLock(0));
        }

        RealFileOps files;
        ScriptedDialogs dialogs;
        // The result is true exactly when the update program is still running.
        EXPECT_EQ(installUpdate(f.options(), files, dialogs), updateRunning);
        ASSERT_EQ(dialogs.records().size(), 1u);
        if (updateRunning) {
            expectOnlyDoneMessage(dialogs);
            EXPECT_EQ(readFile(f.installFile(QStringLiteral("QBT_Menu"))), "new menu");
        } else {
            // Only the opening of the notice is checked; whatever follows it is free.
            EXPECT_TRUE(dialogs.records()[0].text.startsWith(
                QStringLiteral("上次的系統更新沒有完成，這次不會更新任何檔案。")));
            EXPECT_EQ(dialogs.records()[0].title, u"檢查");
            EXPECT_EQ(readFile(f.installFile(QStringLiteral("QBT_Menu"))), "old menu");
        }
    }
}

// When the replace step fails, the install folder holds only B and its backup, with no staged copy
// left over.
TEST(Installer, LeavesNoStagedCopyBehind) {
    InstallerFolders f;
    writeFile(f.sourceFile(QStringLiteral("B")), "new B");
    writeFile(f.installFile(QStringLiteral("B")), "old B");
    FailingFileOps files;
    // No mode is given here, so failOn uses its default mode.
    files.failOn(FailingFileOps::Op::Replace, f.installFile(QStringLiteral("B")));
    ScriptedDialogs dialogs;
    EXPECT_FALSE(installUpdate(f.options(), files, dialogs));
    EXPECT_EQ(listing(f.install()), (QStringList{QStringLiteral("B"), QStringLiteral("BBk")}));

    // A second run finds what the first left and finishes.
    RealFileOps real;
    ScriptedDialogs again;
    // A second run with real file operations installs the new B and removes BBk.
    EXPECT_TRUE(installUpdate(f.options(), real, again));
    EXPECT_EQ(listing(f.install()), QStringList{QStringLiteral("B")});
    EXPECT_EQ(readFile(f.installFile(QStringLiteral("B"))), "new B");
}

}  // namespace
}  // namespace qbt::download::test
