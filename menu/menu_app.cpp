/*
 * Runs the menu program's start-up. It takes a per-user lock file so only one copy runs, starts a
 * background search for a remote server, shows the rights warning to non-administrators, and then
 * shows the login window, which the menu replaces on loggedIn. Both windows delete themselves on
 * close, and their QPointer members turn null then, so the destructor deletes only a window that
 * is still open.
 */
#include "menu_app.h"

#include "background_job.h"
#include "dialogs.h"
#include "frmLogin.h"
#include "frmMenu.h"
#include "frmSystemUpdate.h"
#include "helpers.h"
#include "system_actions.h"

#include <QDir>
#include <QStandardPaths>

namespace qbt {

namespace {
// Shown only to a non-administrator; only the Yes answer goes on to the login.
const QString kRightsWarning =
    QStringLiteral("抱歉，您目前登入的帳號為受限制的帳號，您將無法正確執行所有功能，") +
    QStringLiteral("\r\n\r\n") + QStringLiteral("建議您：") + QStringLiteral("\r\n") +
    QStringLiteral("1. 改用具有系統管理員身分的帳號登入系統") + QStringLiteral("\r\n") +
    QStringLiteral("2. 在捷徑上使用滑鼠右鍵選擇[執行身分...] 或 [以系統管理員身分執行]") +
    QStringLiteral("\r\n") +
    QStringLiteral(
        "若您的作業系統是Vista/"
        "Windows7，還需注意您使用者帳戶控制設定(UAC)的設定，避免權限不足導致程式錯誤。") +
    QStringLiteral("\r\n\r\n") + QStringLiteral("是否要繼續？按[否]結束程式");
}  // namespace

QString MenuApp::defaultLockFile() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    return folder + QStringLiteral("/QBT_Menu.lock");
}

// context_ is declared after options_, so options_ already holds the moved options when context_
// reads its install folder and server list.
MenuApp::MenuApp(Options options, Dialogs& dialogs, SystemActions& actions, const Clock& clock)
    : options_(std::move(options)),
      context_(options_.installFolder, dialogs, actions, clock, RemoteClient(options_.serverUrls)) {
    context_.settingsFile = options_.settingsFile;
}

MenuApp::~MenuApp() {
    delete login_.data();
    delete menu_.data();
}

bool MenuApp::start() {
    context_.adminUser = options_.adminUser;
    lock_ = std::make_unique<QLockFile>(options_.lockFile.isEmpty() ? defaultLockFile()
                                                                    : options_.lockFile);
    // A stale time of 0 stops age alone from breaking the lock of a running copy, and tryLock(0)
    // answers at once instead of waiting.
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0)) {
        context_.dialogs.message(QStringLiteral("程式正在執行中！請勿重複開啟！"),
                                 MsgIcon::Information, MsgButtons::Ok, context_.settings.appTitle);
        context_.actions.endProgram(1);
        return false;
    }
    // The servers are asked in the background: the first window shows at once, however slow the
    // network is; a login before the answer asks them itself.
    probe_ = std::make_unique<BackgroundJob>();
    // The job's function and the finished handler share this result. The job works on its own copy
    // of the client, which is given the job's cancellation.
    auto found = std::make_shared<QString>();
    QObject::connect(probe_.get(), &BackgroundJob::finished, probe_.get(), [this, found] {
        if (context_.remoteServerURL.isEmpty()) context_.remoteServerURL = *found;
    });
    probe_->start([client = context_.remote, found](BackgroundJob& job) mutable {
        client.setCancellation(job.cancellation());
        *found = client.selectRemoteServer();
    });
    // Asked after the probe has started, so the server search runs while the warning is open.
    if (!context_.adminUser &&
        context_.dialogs.message(kRightsWarning, MsgIcon::Question, MsgButtons::YesNo,
                                 QStringLiteral("系統權限檢查")) != MsgAnswer::Yes) {
        context_.actions.endProgram(1);
        return false;
    }
    login_ = new frmLogin(context_);
    login_->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(login_, &frmLogin::loggedIn, login_, [this] { showMenu(); });
    login_->show();
    return true;
}

void MenuApp::showMenu() {
    // A hook already set in the context is kept. The lambda captures this, so it needs the MenuApp
    // to outlive the menu window.
    if (options_.checkUpdates && !context_.checkForUpdates)
        context_.checkForUpdates = [this](QWidget* owner) {
            qbt::checkForUpdates(context_, owner);
        };
    menu_ = new frmMenu(context_);
    menu_->setAttribute(Qt::WA_DeleteOnClose);
    menu_->show();
    // Closing the login deletes it, which turns login_ null.
    if (login_) login_->close();
}

}  // namespace qbt
