#include "installer.h"

#include "dialogs.h"
#include "update_install.h"
#include "update_lists.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <memory>

namespace qbt::download {

namespace {

std::unique_ptr<QSettings> openSettings(const QString& settingsFile) {
    if (!settingsFile.isEmpty())
        return std::make_unique<QSettings>(settingsFile, QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::UserScope,
                                       QString::fromUtf8(kSettingsOrganisation),
                                       QString::fromUtf8(kSettingsApplication));
}

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

void reportFailure(Dialogs& dialogs, const QString& what) {
    dialogs.message(what + QStringLiteral("\r\n") + text(kAdviceText), MsgIcon::Information,
                    MsgButtons::Ok, text(kCheckTitle));
}

}  // namespace

QString runningLockFile(const QString& sourceFolder) {
    return QDir(sourceFolder).filePath(QStringLiteral(".DownLoad.lock"));
}

QString defaultInstallFolder() {
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\Program Files\\QUILLBY電子書工具");
#else
    return QStringLiteral("/opt/QUILLBY電子書工具");
#endif
}

QString readInstallFolder(const QString& settingsFile) {
    const QString folder = openSettings(settingsFile)->value(text(kInstallPathKey)).toString();
    // An empty value would turn every path into one at the root of the disk.
    return folder.isEmpty() ? defaultInstallFolder() : folder;
}

bool writeInstallFolder(const QString& settingsFile, const QString& folder) {
    auto settings = openSettings(settingsFile);
    settings->setValue(text(kInstallPathKey), folder);
    settings->sync();
    return settings->status() == QSettings::NoError;
}

QStringList programFiles(const QString& folder, const QString& ownName) {
    QDir dir(folder);
#ifdef Q_OS_WIN
    dir.setNameFilters({QStringLiteral("*.exe")});
    dir.setFilter(QDir::Files | QDir::Hidden | QDir::System);
#else
    dir.setFilter(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
#endif
    dir.setSorting(QDir::Name);
    QStringList names;
    for (const QFileInfo& info : dir.entryInfoList()) {
#ifndef Q_OS_WIN
        constexpr auto kExecute = QFileDevice::ExeOwner | QFileDevice::ExeUser |
                                  QFileDevice::ExeGroup | QFileDevice::ExeOther;
        if (!(info.permissions() & kExecute)) continue;
#endif
        if (updater::isInstallerName(info.fileName()) ||
            (!ownName.isEmpty() && info.fileName().compare(ownName, Qt::CaseInsensitive) == 0))
            continue;
        names.append(info.fileName());
    }
    return names;
}

bool installUpdate(const InstallOptions& options, FileOps& files, Dialogs& dialogs) {
    const QDir install(readInstallFolder(options.settingsFile));
    const QDir source(options.sourceFolder);

    // An update cut off by a crash waits in its journal for the update program, which finishes it
    // or puts the old versions back; files installed now would be mixed into it.
    if (updates::journalExists(install.path()) && !updates::updateProgramRunning(install.path())) {
        dialogs.message(QStringLiteral("上次的系統更新沒有完成，這次不會更新任何檔案。") +
                            QStringLiteral("\r\n") +
                            QStringLiteral("請重新開啟主選單程式，讓更新程式完成上次的更新。"),
                        MsgIcon::Information, MsgButtons::Ok, text(kCheckTitle));
        return false;
    }

    for (const QString& name : programFiles(options.sourceFolder, options.ownName)) {
        const QString installed = install.filePath(name);
        // Started inside the installation itself: the file is its own installed copy, and
        // replacing it would delete the only source.
        const QString canonical = QFileInfo(installed).canonicalFilePath();
        if (!canonical.isEmpty() &&
            canonical == QFileInfo(source.filePath(name)).canonicalFilePath())
            continue;
        const QString backupName = name + text(kBackupSuffix);
        const QString backup = install.filePath(backupName);

        auto fail = [&](const QString& what) {
            files.discardStaged(installed);
            reportFailure(dialogs, what);
            return false;
        };

        // With no installed copy there is nothing to back up; a backup found then is the only
        // old copy left by an interrupted run, so it stays until the new file is in place.
        const bool hadInstalled = files.exists(installed);
        if (hadInstalled) {
            files.remove(backup);
            if (files.exists(backup))
                return fail(QStringLiteral("無法移除之前更新的備份檔：") + backupName);

            if (!files.keep(installed, backup) || !files.exists(backup))
                return fail(QStringLiteral("無法產生更新的備份檔：") + backupName);
        }

        // The new version is written whole beside the installed one and then takes its name in
        // one step: a kill or a power cut at any moment leaves the old or the new program, never
        // none.
        if (!files.stage(source.filePath(name), installed))
            return fail(QStringLiteral("無法更新檔案：") + name);
        // A staged copy still there did not take the name.
        if (!files.replace(installed) || files.exists(updates::stagedPathFor(installed)))
            return fail(hadInstalled ? QStringLiteral("無法移除要更新的檔案：") + name
                                     : QStringLiteral("無法更新檔案：") + name);
        if (!files.exists(installed)) return fail(QStringLiteral("無法更新檔案：") + name);

        files.remove(backup);
    }

    dialogs.message(text(kDoneText), MsgIcon::Information, MsgButtons::Ok, text(kDoneTitle));
    return true;
}

}  // namespace qbt::download
