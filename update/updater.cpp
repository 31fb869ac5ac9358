#include "updater.h"

#include "installer.h"

#include "dialogs.h"
#include "helpers.h"
#include "settings.h"
#include "update_lists.h"
#include "update_signature.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

namespace qbt::updater {

namespace fs = std::filesystem;

namespace {

const QString kCrLf = QStringLiteral("\r\n");
// Files that DownLoad must not see while it runs wait here; a leading dot keeps the name apart
// from every update file name.
const QString kHeldFolder = QStringLiteral(".held");

fs::path nativePath(const QString& path) {
    return fs::path(QFile::encodeName(path).toStdString());
}

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// True when both files exist and hold the same bytes.
bool sameContent(const QString& a, const QString& b) {
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    constexpr qint64 chunk = 1 << 20;
    for (qint64 left = fa.size(); left > 0; left -= chunk) {
        const QByteArray x = fa.read(chunk);
        if (x.isEmpty() || x != fb.read(chunk)) return false;
    }
    return fa.atEnd() && fb.atEnd();
}

// Puts a copy of source at target whole: copied beside the target under a temporary name, then
// renamed over it, so the target is always either the old file or the new one. A replaced file
// keeps its permissions; a new one takes the source's.
bool replaceWhole(const QString& source, const QString& target, QString& error) {
    const fs::path from = nativePath(source);
    const fs::path to = nativePath(target);
    const QString suffix = QString::number(QRandomGenerator::global()->generate64(), 16);
    const fs::path temporary =
        to.parent_path() / ("." + to.filename().string() + "." + suffix.toStdString() + ".new");
    std::error_code ec;
    const fs::file_status existing = fs::status(to, ec);
    fs::copy_file(from, temporary, fs::copy_options::none, ec);
    if (!ec && fs::is_regular_file(existing))
        fs::permissions(temporary, existing.permissions(), ec);
    if (!ec) fs::rename(temporary, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        error = QString::fromLocal8Bit(ec.message().c_str());
        return false;
    }
    return true;
}

// The folder at installFolder + subFolder lies inside the installation, symbolic links followed
// as far as the folders exist already.
bool staysInside(const QString& installFolder, const QString& subFolder) {
    const QString root = QFileInfo(installFolder).canonicalFilePath();
    if (root.isEmpty()) return false;
    if (subFolder.isEmpty()) return true;
    QString path = installFolder;
    for (const QString& part : subFolder.split(u'/')) {
        path += u'/' + part;
        const QFileInfo info(path);
        if (!info.exists()) return !info.isSymLink();  // created below, as a real folder
        const QString real = info.canonicalFilePath();
        if (!info.isDir() || !real.startsWith(root + u'/')) return false;
    }
    return true;
}


struct Planned {
    QString listName;
    ListEntry entry;
    QString subFolder;         // inside the installation; "" for the installation folder itself
    bool byInstaller = false;  // a program file of the installation folder: DownLoad's work
};

class Run {
  public:
    Run(const Options& options, Dialogs& dialogs)
        : options_(options),
          dialogs_(dialogs),
          settings_(initProductSettings(options.installFolder)),
          newUpdate_(QDir::fromNativeSeparators(settings_.newUpdateFolder)),
          installer_(settings_.installFolder + u'/' + programFileName(QStringLiteral("DownLoad"))) {
        if (!newUpdate_.endsWith(u'/')) newUpdate_ += u'/';
    }

    int exec() {
        if (!menuHasEnded())
            return fail(QStringLiteral("主選單程式仍在執行中，無法更新。") + kCrLf +
                        QStringLiteral("請結束主選單程式後，再重新執行更新。"));
        const QString heldFolder = newUpdate_ + kHeldFolder;
        if (QFileInfo(heldFolder).isDir() && !deleteFolderTree(heldFolder))
            return fail(QStringLiteral("無法清除上次更新留下的資料夾：") + shown(heldFolder));

        QString error;
        if (!plan(error) || !checkRecordedInstallFolder(error)) return fail(error);
        if (!isProgramFile(QFileInfo(installer_)))
            return fail(QStringLiteral("找不到更新安裝程式：") + shown(installer_));

        // From here on the run changes things; a failure puts the new-update folder back.
        if (!holdFiles(error) || !markInstallerFiles(error) || !runInstaller(error) ||
            !checkInstallerWork(error) || !installOtherFiles(error) || !recordLists(error)) {
            restoreNewUpdateFolder();
            return fail(error);
        }
        if (!emptyNewUpdateFolder(error)) return fail(error);
        const QString menu =
            settings_.installFolder + u'/' + programFileName(QStringLiteral("QBT_Menu"));
        menuLock_.reset();
        if (!startDetached(menu)) return fail(QStringLiteral("無法啟動主選單程式：") + shown(menu));
        return 0;
    }

  private:
    int fail(const QString& text) {
        dialogs_.message(text, MsgIcon::Critical, MsgButtons::Ok, QString::fromUtf8(kTitle));
        return 1;
    }

    // The menu holds its lock while it runs, so taking it shows that the menu ended. It is kept
    // until the menu starts again: a menu started meanwhile would empty the new-update folder.
    bool menuHasEnded() {
        menuLock_ = std::make_unique<QLockFile>(options_.menuLockFile);
        menuLock_->setStaleLockTime(0);  // as the menu takes it: only a dead process's is stale
        if (menuLock_->tryLock(std::max(options_.menuWaitSeconds, 0) * 1000)) return true;
        // A lock that cannot be made at all (no such folder, no rights) is held by no menu either.
        return menuLock_->error() != QLockFile::LockFailedError;
    }

    // Reads every list and verifies every file it names; changes nothing.
    bool plan(QString& error) {
        if (!QFileInfo(newUpdate_).isDir()) {
            error = QStringLiteral("找不到更新資料夾：") + shown(newUpdate_);
            return false;
        }
        const QFileInfoList lists =
            QDir(newUpdate_).entryInfoList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
        if (lists.isEmpty()) {
            error = QStringLiteral("更新資料夾中沒有更新清單：") + shown(newUpdate_);
            return false;
        }
        if (updatePublicKey().isEmpty()) {
            error = QStringLiteral("這個版本沒有內建驗證更新檔案的金鑰，無法安裝任何更新。");
            return false;
        }
        for (const QFileInfo& list : lists) {
            Planned p;
            p.listName = list.fileName();
            QFile file(list.filePath());
            std::optional<ListEntry> entry;
            if (list.size() <= kMaxListBytes && file.open(QIODevice::ReadOnly))
                entry = parseList(file.read(kMaxListBytes + 1));
            if (!entry) {
                error = QStringLiteral("更新清單的格式不正確（必須是三行）：") + p.listName;
                return false;
            }
            p.entry = *entry;
            const auto sub = targetSubFolder(p.entry.target);
            if (!sub || !staysInside(settings_.installFolder, *sub)) {
                error = QStringLiteral("更新清單的目標資料夾不在安裝資料夾內：") + p.listName +
                        kCrLf + p.entry.target;
                return false;
            }
            p.subFolder = *sub;
            const QString& name = p.entry.fileName;
            if (!isUpdateFileName(name)) {
                error = QStringLiteral("更新清單中的檔案名稱不正確：") + p.listName + kCrLf + name;
                return false;
            }
            const QFileInfo info(newUpdate_ + name);
            if (!info.isFile() || info.isSymLink()) {
                error = QStringLiteral("找不到更新檔案：") + name;
                return false;
            }
            if (!QFileInfo::exists(newUpdate_ + name + QStringLiteral(".sig"))) {
                error = QStringLiteral("找不到更新檔案的簽章：") + name + QStringLiteral(".sig") +
                        kCrLf + QStringLiteral("為了安全，這次更新不會安裝任何檔案。");
                return false;
            }
            if (!verifyUpdateFile(newUpdate_ + name, newUpdate_ + name + QStringLiteral(".sig"))) {
                error = QStringLiteral("更新檔案沒有通過簽章驗證：") + name + kCrLf +
                        QStringLiteral("為了安全，這次更新不會安裝任何檔案。");
                return false;
            }
            // DownLoad copies each program file beside it into the installation folder itself;
            // the update program replaces itself, and the installer is replaced after it ran. A
            // download carries no execute bit: a new version of an installed program is one too.
            p.byInstaller = p.subFolder.isEmpty() && !isInstallerName(name) &&
                            !isUpdateProgramName(name) &&
                            (isProgramFile(info) ||
                             isProgramFile(QFileInfo(settings_.installFolder + u'/' + name)));
            if (p.byInstaller) installerFiles_.insert(name);
            planned_.push_back(p);
        }
        return true;
    }

    // DownLoad installs into the folder that the settings record; it must be this installation.
    bool checkRecordedInstallFolder(QString& error) const {
        const QString recorded = download::readInstallFolder(options_.installSettingsFile);
        const QString real = QFileInfo(recorded).canonicalFilePath();
        if (!real.isEmpty() && real == QFileInfo(settings_.installFolder).canonicalFilePath())
            return true;
        error = QStringLiteral("設定中記錄的安裝資料夾不是這個安裝資料夾，無法更新：") + kCrLf +
                shown(recorded) + kCrLf + shown(settings_.installFolder);
        return false;
    }

    QString currentPath(const QString& name) const {
        return held_.contains(name) ? newUpdate_ + kHeldFolder + u'/' + name : newUpdate_ + name;
    }

    // Leaves beside DownLoad only the program files it is to install; every other program file
    // (and a downloaded new DownLoad, which the installed one is about to take the place of)
    // waits in the held folder.
    bool holdFiles(QString& error) {
        const QString installerName = programFileName(QStringLiteral("DownLoad"));
        const QFileInfoList entries =
            QDir(newUpdate_).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        for (const QFileInfo& entry : entries) {
            const QString name = entry.fileName();
            if (installerFiles_.contains(name) || (!isProgramFile(entry) && name != installerName))
                continue;
            if (held_.isEmpty() && !QDir().mkdir(newUpdate_ + kHeldFolder)) {
                error = QStringLiteral("無法準備更新資料夾：") + shown(newUpdate_ + kHeldFolder);
                return false;
            }
            if (!QFile::rename(newUpdate_ + name, newUpdate_ + kHeldFolder + u'/' + name)) {
                error = QStringLiteral("無法準備更新資料夾：") + shown(newUpdate_ + name);
                return false;
            }
            held_.insert(name);
        }
        return true;
    }

    // Gives each file that DownLoad is to install the execute bits of the installed program.
    bool markInstallerFiles(QString& error) {
        constexpr auto execute = QFileDevice::ExeOwner | QFileDevice::ExeUser |
                                 QFileDevice::ExeGroup | QFileDevice::ExeOther;
        for (const Planned& p : planned_) {
            const QString file = newUpdate_ + p.entry.fileName;
            if (!p.byInstaller || isProgramFile(QFileInfo(file))) continue;
            const QFileDevice::Permissions before = QFile::permissions(file);
            const QFileDevice::Permissions installed =
                QFile::permissions(settings_.installFolder + u'/' + p.entry.fileName);
            if (!QFile::setPermissions(file, before | (installed & execute))) {
                error = QStringLiteral("無法準備更新檔案：") + shown(file);
                return false;
            }
            marked_.append({file, before});
        }
        return true;
    }

    bool runInstaller(QString& error) {
        const QString copy = newUpdate_ + programFileName(QStringLiteral("DownLoad"));
        installerCopied_ = true;
        if (const Status s = copyFile(installer_, copy); !s) {
            error = QStringLiteral("無法準備更新安裝程式：") + shown(copy) + kCrLf + s.error();
            return false;
        }
        // Waited for with its exit code, which tells whether every program file was installed.
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.setInputChannelMode(QProcess::ForwardedInputChannel);
        process.setWorkingDirectory(newUpdate_);
        process.start(copy, {});
        if (!process.waitForStarted(-1)) {
            error = QStringLiteral("無法執行更新安裝程式：") + shown(copy);
            return false;
        }
        process.waitForFinished(-1);
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            error = QStringLiteral("更新安裝程式沒有完成更新") +
                    (process.exitStatus() == QProcess::NormalExit
                         ? QStringLiteral("（結束代碼 %1）").arg(process.exitCode())
                         : QStringLiteral("（異常結束）")) +
                    QStringLiteral("，這次的更新沒有記錄為已安裝。");
            return false;
        }
        return true;
    }

    // DownLoad's exit code is not taken on trust: each of its files must now be installed.
    bool checkInstallerWork(QString& error) const {
        for (const Planned& p : planned_) {
            if (!p.byInstaller) continue;
            if (!sameContent(newUpdate_ + p.entry.fileName,
                             settings_.installFolder + u'/' + p.entry.fileName)) {
                error = QStringLiteral("檔案沒有更新：") +
                        shown(settings_.installFolder + u'/' + p.entry.fileName);
                return false;
            }
        }
        return true;
    }

    bool installOtherFiles(QString& error) const {
        for (const Planned& p : planned_) {
            if (p.byInstaller) continue;
            const QString folder = p.subFolder.isEmpty()
                                       ? settings_.installFolder
                                       : settings_.installFolder + u'/' + p.subFolder;
            const QString target = folder + u'/' + p.entry.fileName;
            const QString source = currentPath(p.entry.fileName);
            if (sameContent(source, target))
                continue;  // e.g. this program, put in place by the menu
            QString reason;
            if (!ensureFolder(folder) || !QFileInfo(folder).isDir() || QFileInfo(target).isDir() ||
                !replaceWhole(source, target, reason)) {
                error = QStringLiteral("無法更新檔案：") + shown(target) +
                        (reason.isEmpty() ? QString() : kCrLf + reason);
                return false;
            }
        }
        return true;
    }

    // The applied lists become the installed versions, so the next check finds nothing new.
    bool recordLists(QString& error) const {
        const QString client = QDir::fromNativeSeparators(settings_.updateClientFolder);
        ensureFolder(client);
        for (const Planned& p : planned_) {
            QString reason;
            const QString target = QDir(client).filePath(p.listName);
            if (!replaceWhole(currentPath(p.listName), target, reason)) {
                error = QStringLiteral("無法記錄已安裝的更新：") + shown(target) + kCrLf + reason;
                return false;
            }
        }
        return true;
    }

    // Back as it was found: the installer copy removed, the held files in their places.
    void restoreNewUpdateFolder() {
        if (installerCopied_)
            QFile::remove(newUpdate_ + programFileName(QStringLiteral("DownLoad")));
        for (const QString& name : std::as_const(held_))
            QFile::rename(newUpdate_ + kHeldFolder + u'/' + name, newUpdate_ + name);
        if (!held_.isEmpty()) QDir().rmdir(newUpdate_ + kHeldFolder);
        held_.clear();
        for (const auto& [file, permissions] : std::as_const(marked_))
            QFile::setPermissions(file, permissions);
        marked_.clear();
    }

    bool emptyNewUpdateFolder(QString& error) const {
        const QFileInfoList entries = QDir(newUpdate_)
                                          .entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                         QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries) {
            const bool removed = entry.isDir() && !entry.isSymLink()
                                     ? static_cast<bool>(deleteFolderTree(entry.filePath()))
                                     : QFile::remove(entry.filePath());
            if (!removed) {
                error = QStringLiteral("無法清除更新資料夾：") + shown(entry.filePath());
                return false;
            }
        }
        return true;
    }

    const Options& options_;
    Dialogs& dialogs_;
    std::unique_ptr<QLockFile> menuLock_;
    ProductSettings settings_;
    QString newUpdate_;  // with a trailing '/'
    QString installer_;
    std::vector<Planned> planned_;
    QSet<QString> installerFiles_;
    QSet<QString> held_;
    QList<std::pair<QString, QFileDevice::Permissions>> marked_;  // with their permissions before
    bool installerCopied_ = false;
};

}  // namespace

QString defaultMenuLockFile() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    return folder + QStringLiteral("/QBT_Menu.lock");
}

Options optionsFromEnvironment(const QString& installFolder) {
    Options options;
    options.installFolder = installFolder;
    options.menuLockFile = qEnvironmentVariable(kMenuLockVariable);
    if (options.menuLockFile.isEmpty()) options.menuLockFile = defaultMenuLockFile();
    bool ok = false;
    const int wait = qEnvironmentVariableIntValue(kMenuWaitVariable, &ok);
    if (ok && wait >= 0 && wait <= 600) options.menuWaitSeconds = wait;
    options.installSettingsFile = qEnvironmentVariable(kInstallSettingsVariable);
    return options;
}

int applyUpdates(const Options& options, Dialogs& dialogs) {
    return Run(options, dialogs).exec();
}

}  // namespace qbt::updater
