/*
 * Builds a throwaway installation around the built Update program and drives it the way the menu
 * would. The UpdateInstall constructor lays out older installed files, shell scripts as DownLoad
 * and QBT_Menu, and a settings file naming the installation. addUpdate then publishes files with
 * the server's publish-update command and the test key, and copies each file, its list and the
 * refreshed manifest into the new-update folder with data permissions. run starts Update with an
 * environment pointing at the lock file, the settings, the dialog transcript and the marks folder,
 * and collects the exit code, the output and the recorded dialogs. snapshot and
 * expectOneFailureMessage then compare trees and check the single failure box.
 */
#pragma once
// The real Update program in a temporary installation, with a stand-in DownLoad (a script that
// copies the program files beside it into the installation, as DownLoad does) and a stand-in
// QBT_Menu (a script that leaves a mark), its dialogs recorded in a transcript. Updates are
// published with the update server's own publishing command and the test key, and put in the
// new-update folder as the menu downloads them.
#include "server_process.h"
#include "signing.h"
#include "updater.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <functional>
#include <map>
#include <string>

namespace qbt::test {

// Finds its own folder with pwd -P, leaves marks, and can exit early by environment. Otherwise it
// copies each regular, executable, non-link file beside it into the installation, dotfiles
// included but any spelling of DownLoad skipped; with QBT_TEST_INSTALLER_KILLS_UPDATE set it kills
// its parent with signal 9.
inline const QByteArray kInstallerScript = R"sh(#!/bin/sh
# Stand-in for DownLoad: copies the program files beside it over the installation.
here=$(cd "$(dirname "$0")" && pwd -P)
echo "$here" >> "$QBT_TEST_MARKS/installer-ran"
[ ! -e "$QBT_UPDATE_MENU_LOCK" ] || echo held >> "$QBT_TEST_MARKS/menu-locked-while-installing"
[ "${QBT_TEST_INSTALLER_EXIT:-0}" = 0 ] || exit "$QBT_TEST_INSTALLER_EXIT"
[ -z "$QBT_TEST_INSTALLER_IDLE" ] || exit 0
for f in "$here"/* "$here"/.[!.]*; do
  name=$(basename "$f")
  [ -f "$f" ] && [ ! -L "$f" ] && [ -x "$f" ] || continue
  case "$name" in [Dd][Oo][Ww][Nn][Ll][Oo][Aa][Dd]) continue;; esac
  # Beside the target first, then renamed over it, as DownLoad does.
  cp "$f" "$QBT_TEST_INSTALL/.$name.new" && mv -f "$QBT_TEST_INSTALL/.$name.new" "$QBT_TEST_INSTALL/$name" || exit 1
  echo "$name" >> "$QBT_TEST_MARKS/installer-copied"
done
# Cuts the update program off right after the program files are in place.
[ -z "$QBT_TEST_INSTALLER_KILLS_UPDATE" ] || kill -9 $PPID
)sh";

// Does nothing but leave its mark, so any run of it shows up.
inline const QByteArray kNewInstallerScript = R"sh(#!/bin/sh
# The new version of the stand-in DownLoad; it must not run in this update.
echo ran >> "$QBT_TEST_MARKS/new-installer-ran"
)sh";

// Leaves menu-lock-free only when the lock file is absent at its start, and leaves menu-started in
// every run.
inline const QByteArray kMenuScript = R"sh(#!/bin/sh
[ -e "$QBT_UPDATE_MENU_LOCK" ] || echo free >> "$QBT_TEST_MARKS/menu-lock-free"
echo started >> "$QBT_TEST_MARKS/menu-started"
)sh";

// rwxr-xr-x.
inline constexpr QFileDevice::Permissions kProgram =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
    QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
// rw-r--r--, the same set as kProgram without its execute bits.
inline constexpr QFileDevice::Permissions kData = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::ReadOther;

// Three CRLF-ended lines: version, target folder, file name; listText("v", "\\", "QBT_Publish")
// gives "v\r\n\\\r\nQBT_Publish\r\n".
inline QByteArray listText(const QString& version, const QString& target, const QString& file) {
    return (version + QStringLiteral("\r\n") + target + QStringLiteral("\r\n") + file +
            QStringLiteral("\r\n"))
        .toUtf8();
}

// Every entry below a folder: a file as its hash and permissions, a folder, a link and its target.
inline std::map<std::string, std::string> snapshot(const QString& folder) {
    // Keys are paths relative to folder, so snapshots of one tree taken before and after a run
    // compare entry by entry.
    std::map<std::string, std::string> entries;
    // Hidden and System take in dotfiles such as .held and links whose target is gone.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const std::string relative = QDir(folder).relativeFilePath(info.filePath()).toStdString();
        // Links are tested first because isDir follows a link to a folder; the iterator does not
        // descend into linked folders without FollowSymlinks. A file's value joins its SHA-256 hex
        // with its permission bits in hex, so a mode change alone makes two snapshots differ.
        if (info.isSymLink())
            entries[relative] = "link " + info.symLinkTarget().toStdString();
        else if (info.isDir())
            entries[relative] = "folder";
        else
            entries[relative] =
                QCryptographicHash::hash(readBytes(info.filePath()), QCryptographicHash::Sha256)
                    .toHex()
                    .toStdString() +
                " " + QString::number(int(info.permissions()), 16).toStdString();
    }
    return entries;
}

// A temporary installation with the stand-ins, older installed versions and an empty
// new-update folder.
class UpdateInstall {
  public:
    // Lays out install, with update/newUpdate, update/server and Sound, next to marks and runtime
    // under the temporary root.
    UpdateInstall() {
        QDir(root()).mkpath(QStringLiteral("install/update/newUpdate"));
        QDir(root()).mkpath(QStringLiteral("install/update/server"));
        QDir(root()).mkpath(QStringLiteral("install/Sound"));
        QDir(root()).mkpath(QStringLiteral("marks"));
        QDir(root()).mkpath(QStringLiteral("runtime"));
        // Qt expects XDG_RUNTIME_DIR to be accessible by its owner only and warns otherwise; run
        // points that variable here.
        QFile::setPermissions(path(QStringLiteral("runtime")), QFileDevice::ReadOwner |
                                                                   QFileDevice::WriteOwner |
                                                                   QFileDevice::ExeOwner);
        // The real built Update, copied in so that run starts the installed copy from the
        // installation folder.
        EXPECT_TRUE(QFile::copy(builtProgram(QStringLiteral("update/Update")),
                                install(QStringLiteral("Update"))));
        putFile(install(QStringLiteral("DownLoad")), kInstallerScript, kProgram);
        putFile(install(QStringLiteral("QBT_Menu")), kMenuScript, kProgram);
        // Older installed versions that updates replace; QBT_Share, tools and Sound/chime.mp3 are
        // absent, so tests can bring them in as new files.
        putFile(install(QStringLiteral("QBT_Publish")), "old publisher", kProgram);
        putFile(install(QStringLiteral("QBT_PictureWorker")), "old worker", kProgram);
        putFile(install(QStringLiteral("ebookObj/eBook")), "old player", kProgram);
        putFile(install(QStringLiteral("Sound/01.mp3")), "delivered sound", kData);
        // The installed QBT_Publish list, at a version older than addUpdate's default.
        putFile(install(QStringLiteral("update/client/QBT_Publish.txt")),
                listText(QStringLiteral("2026120101"), QStringLiteral("\\"),
                         QStringLiteral("QBT_Publish")),
                kData);
        // Names this installation in the settings file that run hands to Update.
        recordInstallFolder(install(QString()));
    }

    QString root() const { return dir_.path(); }
    QString path(const QString& relative) const { return dir_.filePath(relative); }
    QString install(const QString& relative) const {
        return relative.isEmpty() ? path(QStringLiteral("install"))
                                  : path(QStringLiteral("install/") + relative);
    }
    // An empty name gives the folder itself rather than a path ending in a slash.
    QString newUpdate(const QString& name = {}) const {
        return install(QStringLiteral("update/newUpdate") +
                       (name.isEmpty() ? QString() : u'/' + name));
    }
    QString client(const QString& name = {}) const {
        return install(QStringLiteral("update/client") +
                       (name.isEmpty() ? QString() : u'/' + name));
    }
    QString mark(const QString& name) const { return path(QStringLiteral("marks/") + name); }
    // Outside the installation, so snapshots of install never see the lock file.
    QString lockFile() const { return path(QStringLiteral("menu.lock")); }

    // The mode is set after writing, so the file has exactly the given permissions whatever the
    // process umask is.
    static void putFile(const QString& file, const QByteArray& bytes,
                        QFileDevice::Permissions permissions) {
        writeBytes(file, bytes);
        QFile::setPermissions(file, permissions);
    }

    // Writes InstallPath, with native separators, to the ini file that run passes to Update
    // through updater::kInstallSettingsVariable.
    void recordInstallFolder(const QString& folder) {
        QSettings settings(path(QStringLiteral("install-settings.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("InstallPath"), QDir::toNativeSeparators(folder));
    }

    // Publishes an update file on the test server (with the update server's own command and the
    // test key) and puts it, its list and the new manifest into the new-update folder, as the
    // menu downloads them: without execute bits.
    void addUpdate(const QString& file, const QByteArray& bytes, const QString& target,
                   QFileDevice::Permissions mode = kProgram,
                   const QString& version = QStringLiteral("2026121301")) {
        // The built copy gets data permissions: only the --mode argument, carried in the manifest,
        // decides whether a file is a program.
        const QString built = path(QStringLiteral("build/") + file);
        putFile(built, bytes, kData);
        publish(built, version, target, mode == kProgram ? "program" : "data");
        // completeBaseName drops only the last suffix: chime.mp3 gives chime.txt, and 教學說明.doc
        // gives 教學說明.txt.
        const QString listName = QFileInfo(file).completeBaseName() + QStringLiteral(".txt");
        for (const QString& name : {file, listName}) download(name);
    }

    // Runs the update server's publishing command; the manifest comes along to the new-update
    // folder.
    void publish(const QString& file, const QString& version, const QString& target,
                 const char* mode, const QStringList& extra = {}) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        // extra goes before the three positional arguments: file, version and target.
        p.start(builtProgram(QStringLiteral("server/QBT_Server")),
                QStringList{QStringLiteral("publish-update"), QStringLiteral("--data"),
                            path(QStringLiteral("server")), QStringLiteral("--key"),
                            sourceFile(QStringLiteral("tests/keys/update-test.key")),
                            QStringLiteral("--mode"), QString::fromUtf8(mode)} +
                    extra + QStringList{file, version, target});
        // A failed ASSERT here returns from publish only; the calling test keeps running with the
        // failure recorded.
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
        // Fetched again after each publish, so the new-update folder always holds the latest
        // manifest.
        for (const char* name : {"manifest.json", "manifest.json.sig"})
            download(QString::fromUtf8(name));
    }

    // One published file into the new-update folder, as a download leaves it.
    void download(const QString& name) {
        // Always written with kData, since a download carries no execute bit.
        putFile(newUpdate(name), readBytes(published(name)), kData);
    }
    QString published(const QString& name) const {
        // root/server is the --data folder given to publish-update; published files are read from
        // its update subfolder.
        return path(QStringLiteral("server/update/") + name);
    }

    struct Run {
        // Stays -1 when Update did not start or did not exit normally.
        int exitCode = -1;
        QList<QJsonObject> dialogs;
        QString output;
    };

    // Runs the installed Update as the menu does: no arguments, from the installation folder.
    // whileStarting runs once the process has started.
    Run run(const QStringList& environment = {}, const std::function<void()>& whileStarting = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A QBT_DIALOG_SCRIPT from the caller's environment is kept from Update; dialogs are only
        // recorded in the transcript.
        env.remove(QStringLiteral("QBT_DIALOG_SCRIPT"));
        // offscreen lets the GUI program run without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        env.insert(QStringLiteral("QBT_DIALOG_TRANSCRIPT"), path(QStringLiteral("dialogs.jsonl")));
        env.insert(QString::fromUtf8(updater::kMenuLockVariable), lockFile());
        env.insert(QString::fromUtf8(updater::kInstallSettingsVariable),
                   path(QStringLiteral("install-settings.ini")));
        env.insert(QStringLiteral("QBT_TEST_MARKS"), path(QStringLiteral("marks")));
        env.insert(QStringLiteral("QBT_TEST_INSTALL"), install(QString()));
        // Each setting splits at its first '=': "A=b=c" sets A to "b=c".
        for (const QString& setting : environment)
            env.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(install(QStringLiteral("Update")), {});
        Run result;
        // When Update fails to start, the result keeps exitCode -1 and has no dialogs.
        if (!process.waitForStarted(60000)) {
            ADD_FAILURE() << "Update did not start";
            return result;
        }
        // Called only after Update has started and before waiting for it to end.
        if (whileStarting) whileStarting();
        // Waits up to two minutes; a hung Update is killed and waited for, so its output and
        // transcript are still collected.
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "Update did not end";
        }
        result.output = QString::fromLocal8Bit(process.readAll());
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        // One JSON object per transcript line; blank lines, such as the one after the last
        // newline, are skipped.
        for (const QByteArray& line : readBytes(path(QStringLiteral("dialogs.jsonl"))).split('\n'))
            if (!line.trimmed().isEmpty())
                result.dialogs.append(QJsonDocument::fromJson(line).object());
        // Any sanitizer or undefined-behaviour report in the output fails the test, even when the
        // run succeeded.
        for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
            EXPECT_FALSE(result.output.contains(QLatin1String(report)))
                << result.output.toStdString();
        return result;
    }

    // A mark of a detached program appears some time after Update ended.
    bool waitForMark(const QString& name) const {
        // Polls every 50 ms up to 600 times, about 30 seconds in all.
        for (int i = 0; i < 600 && !QFileInfo::exists(mark(name)); ++i) QThread::msleep(50);
        return QFileInfo::exists(mark(name));
    }

  private:
    // Removed with its contents when the UpdateInstall is destroyed.
    QTemporaryDir dir_;
};

// Checks a refused or failed run: exit code 1 and exactly one critical message box titled 系統更新
// with only an OK button, whose text contains fragment.
inline void expectOneFailureMessage(const UpdateInstall::Run& run, const QString& fragment) {
    EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
    // ASSERT stops here when the count is wrong, so first() is never called on an empty list.
    ASSERT_EQ(run.dialogs.size(), 1) << run.output.toStdString();
    const QJsonObject& box = run.dialogs.first();
    EXPECT_EQ(box.value("kind").toString(), QStringLiteral("message"));
    EXPECT_EQ(box.value("title").toString(), QStringLiteral("系統更新"));
    EXPECT_EQ(box.value("icon").toString(), QStringLiteral("critical"));
    EXPECT_EQ(box.value("buttons").toString(), QStringLiteral("ok"));
    // Uses contains rather than equality, so the message may carry details around the fragment.
    EXPECT_TRUE(box.value("text").toString().contains(fragment))
        << box.value("text").toString().toStdString() << "\n  wanted: " << fragment.toStdString();
}

}  // namespace qbt::test
