// The real DownLoad program, started in a temporary folder of downloaded files.
#include "download_fixture.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <filesystem>
#include <iostream>
#include <random>

namespace qbt::download::test {
namespace {

// QBT_DOWNLOAD_PROGRAM is a compile-time definition giving the path of the built program.
const QString kProgram = QStringLiteral(QBT_DOWNLOAD_PROGRAM);

// Places the installer in the source folder, as the update program does. A hard link when
// possible: the sanitizer build of the program is large.
void placeInstaller(const InstallerFolders& f) {
    const QString target = f.sourceFile(QStringLiteral("DownLoad"));
    std::error_code error;
    std::filesystem::create_hard_link(std::filesystem::path(kProgram.toStdU16String()),
                                      std::filesystem::path(target.toStdU16String()), error);
    // If linking fails, for example across file systems, a full copy is made instead.
    if (error) {
        ASSERT_TRUE(QFile::copy(kProgram, target));
    }
}

QString transcriptFile(const InstallerFolders& f) {
    return QDir(f.root()).filePath(QStringLiteral("transcript.jsonl"));
}

void prepare(QProcess& process, const InstallerFolders& f, const QStringList& arguments = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the program run without a display. No dialog script is set, so
    // every dialog gets its fallback answer and only the transcript is written.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QBT_DIALOG_TRANSCRIPT"), transcriptFile(f));
    env.insert(QStringLiteral("QBT_INSTALL_SETTINGS"), f.settingsFile());
    process.setProcessEnvironment(env);
    process.setProgram(f.sourceFile(QStringLiteral("DownLoad")));
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
}

int runToTheEnd(const InstallerFolders& f, const QStringList& arguments = {}) {
    QProcess process;
    prepare(process, f, arguments);
    process.start();
    EXPECT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    // The exit code is returned even when the wait timed out; the two expectations above report
    // that case.
    return process.exitCode();
}

std::vector<QJsonObject> transcript(const InstallerFolders& f) {
    std::vector<QJsonObject> lines;
    QFile file(transcriptFile(f));
    if (!file.open(QIODevice::ReadOnly)) return lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty()) lines.push_back(QJsonDocument::fromJson(line).object());
    return lines;
}

TEST(DownLoadProgram, InstallsTheProgramFilesBesideItAndSaysSo) {
    InstallerFolders f;
    placeInstaller(f);
    writeFile(f.sourceFile(QStringLiteral("QBT_Menu")), "new menu");
    writeFile(f.sourceFile(QStringLiteral("eBook")), "new player");
    writeFile(f.installFile(QStringLiteral("QBT_Menu")), "old menu");

    EXPECT_EQ(runToTheEnd(f), 0);

    // Exactly two entries means the old file was replaced and no backup, staged file or installer
    // copy was left in the install folder.
    EXPECT_EQ(listing(f.install()),
              (QStringList{QStringLiteral("QBT_Menu"), QStringLiteral("eBook")}));
    EXPECT_EQ(readFile(f.installFile(QStringLiteral("QBT_Menu"))), "new menu");
    EXPECT_EQ(readFile(f.installFile(QStringLiteral("eBook"))), "new player");
    const auto lines = transcript(f);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0][QStringLiteral("text")].toString(), u"更新完畢！");
    EXPECT_EQ(lines[0][QStringLiteral("title")].toString(), u"更新程式");
    EXPECT_EQ(lines[0][QStringLiteral("icon")].toString(), u"information");
}

TEST(DownLoadProgram, EndsWithAFailureCodeAfterAFailureMessage) {
    InstallerFolders f;
    placeInstaller(f);
    writeFile(f.sourceFile(QStringLiteral("QBT_Menu")), "new menu");
    // Pointing the ini file at a folder that does not exist makes the first file fail, so the one
    // failure message names QBT_Menu.
    ASSERT_TRUE(writeInstallFolder(f.settingsFile(),
                                   QDir(f.root()).filePath(QStringLiteral("no such folder"))));

    EXPECT_NE(runToTheEnd(f), 0);

    const auto lines = transcript(f);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0][QStringLiteral("text")].toString(),
              QStringLiteral("無法更新檔案：QBT_Menu\r\n"
                             "如果作業系統是Windows 7，請【以系統管理員身分執行】更新程式！"));
    EXPECT_EQ(lines[0][QStringLiteral("title")].toString(), u"檢查");
    EXPECT_EQ(lines[0][QStringLiteral("icon")].toString(), u"information");
}

TEST(DownLoadProgram, RecordsTheInstallPathWithoutInstallingAnything) {
    InstallerFolders f;
    placeInstaller(f);
    writeFile(f.sourceFile(QStringLiteral("QBT_Menu")), "new menu");
    const QString chosen = QDir(f.root()).filePath(QStringLiteral("另一個/QUILLBY電子書工具"));

    EXPECT_EQ(runToTheEnd(f, {QStringLiteral("--set-install-path"), chosen}), 0);

    // The stored path is expected in native separators, so on Windows the slashes given here are
    // stored as backslashes.
    EXPECT_EQ(readInstallFolder(f.settingsFile()), QDir::toNativeSeparators(chosen));
    EXPECT_TRUE(listing(f.install()).isEmpty());
    EXPECT_TRUE(transcript(f).empty());
}

TEST(DownLoadProgram, RefusesOtherArgumentsWithoutInstallingAnything) {
    // A missing value, an unknown option and one value too many must each end with a failure code
    // and leave the ini file, the install folder and the transcript untouched.
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("--set-install-path")}, QStringList{QStringLiteral("/x")},
          QStringList{QStringLiteral("--set-install-path"), QStringLiteral("a"),
                      QStringLiteral("b")}}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        InstallerFolders f;
        placeInstaller(f);
        writeFile(f.sourceFile(QStringLiteral("QBT_Menu")), "new menu");

        EXPECT_NE(runToTheEnd(f, arguments), 0);

        EXPECT_EQ(readInstallFolder(f.settingsFile()), f.install());
        EXPECT_TRUE(listing(f.install()).isEmpty());
        EXPECT_TRUE(transcript(f).empty());
    }
}

// Bytes that differ between files and versions all along, so that any mix shows.
QByteArray programBytes(int megabytes, char version, int fileIndex) {
    QByteArray bytes(megabytes * 1024 * 1024, Qt::Uninitialized);
    // The seed mixes file index and version character, so every file and version gets its own byte
    // stream. For file 0 'o' gives seed 111 and 'n' gives 110, and for file 1 'o' gives 242. Each
    // 32-bit output is cut to its low byte.
    std::mt19937 random(static_cast<unsigned>(fileIndex * 131 + version));
    for (char& b : bytes) b = static_cast<char>(random());
    return bytes;
}

TEST(DownLoadProgram, KilledAtAnyMomentLeavesEveryProgramFileOldNewOrBackedUp) {
    const QStringList names{QStringLiteral("FilmDesk"), QStringLiteral("NoteDesk"),
                            QStringLiteral("PhotoDesk"), QStringLiteral("QBT_Publish")};
    std::vector<QByteArray> oldBytes, newBytes;
    for (int i = 0; i < names.size(); ++i) {
        // Sizes of 1 to 4 MiB make the files differ in length as well as content.
        oldBytes.push_back(programBytes(i + 1, 'o', i));
        newBytes.push_back(programBytes(i + 1, 'n', i));
    }
    auto layOut = [&](const InstallerFolders& f) {
        placeInstaller(f);
        for (int i = 0; i < names.size(); ++i) {
            writeFile(f.sourceFile(names[i]), newBytes[i]);
            writeFile(f.installFile(names[i]), oldBytes[i]);
        }
    };

    // The kill moments spread over the length of one whole run.
    qint64 wholeRunMs = 0;
    {
        InstallerFolders f;
        layOut(f);
        QElapsedTimer timer;
        timer.start();
        ASSERT_EQ(runToTheEnd(f), 0);
        // At least 1 ms, so the random delay below always has a range to draw from.
        wholeRunMs = std::max<qint64>(timer.elapsed(), 1);
        for (int i = 0; i < names.size(); ++i)
            ASSERT_EQ(readFile(f.installFile(names[i])), newBytes[i]);
    }

    const quint32 seed = std::random_device{}();
    QRandomGenerator random(seed);
    // The seed is printed with any failure, so a failing series of kill moments can be repeated.
    SCOPED_TRACE("seed " + std::to_string(seed));
    int interrupted = 0;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        InstallerFolders f;
        layOut(f);
        // The delay is drawn from 0 to the whole run time inclusive, so some kills land before any
        // work and some after it has finished.
        const auto delay = static_cast<unsigned long>(random.bounded(wholeRunMs + 1));

        QProcess process;
        prepare(process, f);
        process.start();
        ASSERT_TRUE(process.waitForStarted(30000));
        QThread::msleep(delay);
        process.kill();
        ASSERT_TRUE(process.waitForFinished(30000));

        int newFiles = 0;
        bool backups = false;
        for (int i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i].toStdString());
            const QByteArray installed = readFile(f.installFile(names[i]));
            const QByteArray backup = readFile(f.installFile(names[i] + QStringLiteral("Bk")));
            // A missing program file is only acceptable when its "Bk" backup holds the complete
            // old bytes.
            if (installed == "<missing>") {
                EXPECT_TRUE(backup == oldBytes[i]) << "neither the program file nor its backup";
            } else {
                EXPECT_TRUE(installed == oldBytes[i] || installed == newBytes[i])
                    << "a program file that is neither old nor new, " << installed.size()
                    << " bytes";
                // Present files must keep the executable permissions, whether they are old or new.
                EXPECT_EQ(QFileInfo(f.installFile(names[i])).permissions(), kProgramPermissions);
            }
            if (backup != "<missing>") {
                EXPECT_TRUE(backup == oldBytes[i]) << "a partial backup";
                backups = true;
            }
            if (installed == newBytes[i]) ++newFiles;
        }
        // A run counts as cut off mid-work when a backup remains or only some files are new. The
        // count is only printed, to show how many runs checked a half-done state.
        const bool partial = backups || (newFiles > 0 && newFiles < names.size());
        if (partial) ++interrupted;
    }
    std::cout << "whole run " << wholeRunMs << " ms; " << interrupted
              << " of 20 runs killed in the middle of the work\n";
}

}  // namespace
}  // namespace qbt::download::test
