#include "updater.h"

#include "installer.h"
#include "update_plan.h"

#include "dialogs.h"
#include "helpers.h"
#include "program_run.h"
#include "remote.h"
#include "settings.h"
#include "update_install.h"
#include "update_lists.h"
#include "update_manifest.h"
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
using updates::FileMode;
using updates::permissionsOf;

namespace {

const QString kCrLf = QStringLiteral("\r\n");
// Files that DownLoad must not see while it runs wait here; a leading dot keeps the name apart
// from every update file name.
const QString kHeldFolder = QStringLiteral(".held");
const QString kNothingInstalled = QStringLiteral("為了安全，這次更新不會安裝任何檔案。");

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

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
        installLock_ =
            std::make_unique<QLockFile>(updates::installLockFile(settings_.installFolder));
        installLock_->setStaleLockTime(0);
        ensureFolder(QFileInfo(installLock_->fileName()).absolutePath());
        if (!installLock_->tryLock(0) && installLock_->error() == QLockFile::LockFailedError)
            return fail(QStringLiteral("另一個更新程式正在執行中，請等它結束。"));
        // An installer left running by a killed run finishes first.
        if (!installerHasEnded())
            return fail(QStringLiteral("更新安裝程式仍在執行中，請等它結束後再重新執行更新。"));
        QString error;
        if (!restoreHeldFiles(error)) return fail(error);

        // A journal means an earlier run was cut off: it is finished now, or rolled back.
        updates::Journal journal;
        const bool resuming = updates::journalExists(settings_.installFolder);
        if (resuming) {
            if (const Status s = updates::readJournal(settings_.installFolder, journal); !s) {
                // Neither finished nor rolled back from it, it would stop every later start of
                // the menu: it goes, and the next check offers the update again.
                updates::closeJournal(settings_.installFolder);
                return fail(s.error() + kCrLf +
                            QStringLiteral("已放棄上次沒有完成的更新，請重新執行系統更新。"));
            }
            if (journal.state == u"done") return finish(journal.version);
            if (journal.state != u"installing") {
                // Nothing new was in place yet: only the kept copies go.
                if (const Status s = updates::rollBack(settings_.installFolder, journal); !s)
                    return fail(s.error());
                journal = {};
            }
        } else {
            // Kept copies without a journal are what a run cut off while closing it left.
            updates::closeJournal(settings_.installFolder);
        }
        const bool planned =
            plan(error) && checkRecordedInstallFolder(error) && installerFound(error);
        if (!journal.version.isEmpty() && (!planned || journal.version != manifest_.version)) {
            // The update that was cut off cannot be finished: its old versions come back.
            const Status s = updates::rollBack(settings_.installFolder, journal);
            return fail(QStringLiteral("上次沒有完成的更新無法完成，") +
                        (s ? QStringLiteral("已還原為更新前的版本。")
                           : QStringLiteral("也無法還原：") + kCrLf + s.error()) +
                        (planned ? QString() : kCrLf + error));
        }
        if (!planned) return fail(error);
        if (journal.version.isEmpty() && !keepOldVersions(error)) {
            updates::Journal none;
            updates::readJournal(settings_.installFolder, none);
            updates::rollBack(settings_.installFolder, none);
            return fail(error);
        }

        // From here on the run changes things; a failure puts everything back as it was.
        if (!setModes(error) || !holdFiles(error) || !runInstaller(error) ||
            !checkInstallerWork(error) || !installOtherFiles(error) || !recordLists(error)) {
            restoreNewUpdateFolder();
            updates::Journal kept;
            if (updates::readJournal(settings_.installFolder, kept))
                updates::rollBack(settings_.installFolder, kept);
            return fail(error);
        }
        updates::Journal done;
        if (Status s = updates::readJournal(settings_.installFolder, done); s) {
            done.state = QStringLiteral("done");
            s = updates::writeJournal(settings_.installFolder, done);
        }
        return finish(manifest_.version);
    }

  private:
    // Everything is in place and recorded: the leftovers go and the menu starts again.
    int finish(const QString& version) {
        // The version is recorded only once the journal says the update is done: a rerun before
        // this point still finds the update newer than the installed one and finishes it.
        if (const Status s =
                updates::recordInstalledManifestVersion(settings_.installFolder, version);
            !s)
            return fail(s.error());
        // Left-overs in the new-update folder do not keep the update open: the menu's next check
        // empties that folder anyway.
        QString error;
        const bool emptied = emptyNewUpdateFolder(error);
        if (const Status s = updates::closeJournal(settings_.installFolder); !s)
            return fail(s.error());
        if (!emptied) return fail(error);
        const QString menu =
            settings_.installFolder + u'/' + programFileName(QStringLiteral("QBT_Menu"));
        menuLock_.reset();
        if (!startDetached(menu)) return fail(QStringLiteral("無法啟動主選單程式：") + shown(menu));
        return 0;
    }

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

    bool installerHasEnded() const {
        QLockFile installer(download::runningLockFile(newUpdate_));
        installer.setStaleLockTime(0);
        if (installer.tryLock(std::max(options_.menuWaitSeconds, 0) * 1000)) return true;
        return installer.error() != QLockFile::LockFailedError;
    }

    // Files that a cut-off run held aside go back beside the lists.
    bool restoreHeldFiles(QString& error) const {
        const QString held = newUpdate_ + kHeldFolder;
        if (!QFileInfo(held).isDir()) return true;
        for (const QFileInfo& f :
             QDir(held).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
            const QString back = newUpdate_ + f.fileName();
            if (QFileInfo::exists(back)) QFile::remove(back);
            QFile::rename(f.filePath(), back);
        }
        if (!deleteFolderTree(held)) {
            error = QStringLiteral("無法清除上次更新留下的資料夾：") + shown(held);
            return false;
        }
        return true;
    }

    bool plan(QString& error) {
        const Status planned =
            planUpdate(settings_, newUpdate_, manifest_, planned_, installerFiles_);
        if (!planned) error = planned.error();
        return planned.ok();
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

    bool installerFound(QString& error) const {
        if (isProgramFile(QFileInfo(installer_))) return true;
        error = QStringLiteral("找不到更新安裝程式：") + shown(installer_);
        return false;
    }

    // The journal first, then a second name for each file that the update replaces, so that a
    // cut-off run can put every old version back.
    bool keepOldVersions(QString& error) {
        updates::Journal journal;
        journal.version = manifest_.version;
        journal.state = QStringLiteral("keeping");
        // Every file and every recorded list the update replaces: a rollback puts the installed
        // versions and their records back together.
        QStringList targets;
        for (const Planned& p : planned_)
            targets << p.target() << QStringLiteral("update/client/") + p.listName;
        for (const QString& target : std::as_const(targets)) {
            updates::JournalEntry e;
            e.target = target;
            e.hadOld = QFileInfo(settings_.installFolder + u'/' + e.target).isFile();
            if (e.hadOld) e.keptCopy = QString::number(journal.entries.size());
            journal.entries.append(e);
        }
        if (const Status s = updates::writeJournal(settings_.installFolder, journal); !s) {
            error = s.error();
            return false;
        }
        const QString kept = updates::keptFolder(settings_.installFolder);
        ensureFolder(kept);
        for (const updates::JournalEntry& e : std::as_const(journal.entries)) {
            if (!e.hadOld) continue;
            if (const Status s = updates::keepCopy(settings_.installFolder + u'/' + e.target,
                                                   kept + u'/' + e.keptCopy);
                !s) {
                error = QStringLiteral("無法保留更新前的檔案：") +
                        shown(settings_.installFolder + u'/' + e.target) + kCrLf + s.error();
                return false;
            }
        }
        journal.state = QStringLiteral("installing");
        if (const Status s = updates::writeJournal(settings_.installFolder, journal); !s) {
            error = s.error();
            return false;
        }
        return true;
    }

    QString currentPath(const QString& name) const {
        return held_.contains(name) ? newUpdate_ + kHeldFolder + u'/' + name : newUpdate_ + name;
    }

    // Each downloaded file gets the mode the manifest gives it: DownLoad takes the files with an
    // execute bit for programs, and a new program must stay runnable.
    bool setModes(QString& error) {
        for (const Planned& p : planned_) {
            const QString file = newUpdate_ + p.entry.fileName;
            const QFileDevice::Permissions before = QFile::permissions(file);
            const QFileDevice::Permissions wanted = permissionsOf(p.described.mode);
            if (before == wanted) continue;
            if (!QFile::setPermissions(file, wanted)) {
                error = QStringLiteral("無法準備更新檔案：") + shown(file);
                return false;
            }
            marked_.append({file, before});
        }
        return true;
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

    bool runInstaller(QString& error) {
        if (installerFiles_.isEmpty()) return true;
        const QString copy = newUpdate_ + programFileName(QStringLiteral("DownLoad"));
        installerCopied_ = true;
        if (const Status s =
                updates::installWhole(installer_, copy, permissionsOf(FileMode::Program));
            !s) {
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

    // True when the file at target holds the described bytes with the described mode.
    bool inPlace(const Planned& p, const QString& target) const {
        // The bits of the file's owner, group and others; the "user" bits depend on who asks.
        constexpr auto bits =
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
            QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        return updates::checkFileAgainstEntry(target, p.described) &&
               (QFile::permissions(target) & bits) == (permissionsOf(p.described.mode) & bits);
    }

    // DownLoad's exit code is not taken on trust: each of its files must now be installed.
    bool checkInstallerWork(QString& error) const {
        for (const Planned& p : planned_) {
            if (!p.byInstaller) continue;
            const QString target = settings_.installFolder + u'/' + p.entry.fileName;
            if (!inPlace(p, target)) {
                error = QStringLiteral("檔案沒有更新：") + shown(target);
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
            if (inPlace(p, target)) continue;  // e.g. this program, put in place by the menu
            QString reason;
            if (!ensureFolder(folder) || !QFileInfo(folder).isDir() || QFileInfo(target).isDir()) {
                error = QStringLiteral("無法更新檔案：") + shown(target);
                return false;
            }
            if (const Status s = updates::installWhole(currentPath(p.entry.fileName), target,
                                                       permissionsOf(p.described.mode));
                !s) {
                error = QStringLiteral("無法更新檔案：") + shown(target) + kCrLf + s.error();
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
            const QString target = QDir(client).filePath(p.listName);
            if (const Status s = updates::installWhole(currentPath(p.listName), target,
                                                       permissionsOf(FileMode::Data));
                !s) {
                error =
                    QStringLiteral("無法記錄已安裝的更新：") + shown(target) + kCrLf + s.error();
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
    std::unique_ptr<QLockFile> installLock_;
    ProductSettings settings_;
    QString newUpdate_;  // with a trailing '/'
    QString installer_;
    updates::Manifest manifest_;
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
#ifdef QBT_TEST_HOOKS
    options.menuLockFile = qEnvironmentVariable(kMenuLockVariable);
    bool ok = false;
    const int wait = qEnvironmentVariableIntValue(kMenuWaitVariable, &ok);
    if (ok && wait >= 0 && wait <= 600) options.menuWaitSeconds = wait;
    options.installSettingsFile = qEnvironmentVariable(kInstallSettingsVariable);
#endif
    if (options.menuLockFile.isEmpty()) options.menuLockFile = defaultMenuLockFile();
    return options;
}

int applyUpdates(const Options& options, Dialogs& dialogs) {
    return Run(options, dialogs).exec();
}

}  // namespace qbt::updater
