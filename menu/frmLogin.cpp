/*
 * Builds the fixed-size login window, checks that both boxes are filled, then asks the member
 * server from a BackgroundJob and handles the reply back on the window. login() copies the trimmed
 * account, the known server URL, the remote client and the password into the job, so the worker
 * touches no widget. The finished handler re-enables the button and passes the shared Answer to
 * answered(). On acceptance, answered() stores the user, remembers the account, compacts the
 * database, prepares the update folders and emits loggedIn(); refusals are counted per account in
 * failures_.
 */
#include "frmLogin.h"

#include "background_job.h"
#include "database.h"
#include "dialogs.h"
#include "helpers.h"
#include "menu_context.h"
#include "style.h"
#include "system_actions.h"
#include "ui_helpers.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

namespace qbt {

frmLogin::frmLogin(MenuContext& context) : QWidget(nullptr), context_(context) {
    setObjectName(QStringLiteral("frmLogin"));
    setProperty("suiteForm", true);
    setAttribute(Qt::WA_StyledBackground);
    setFixedSize(800, 580);
    // Parented to this window, which deletes it; isLoggingIn() reports whether it is running.
    job_ = new BackgroundJob(this);

    auto* prompt = new QLabel(QStringLiteral("請輸入您的帳號與密碼"), this);
    prompt->setFont(style::kaiFont(18));
    prompt->setGeometry(250, 170, 300, 40);
    prompt->setAlignment(Qt::AlignCenter);
    auto* accountCaption = new QLabel(QStringLiteral("帳號："), this);
    accountCaption->setGeometry(250, 232, 60, 34);
    auto* passwordCaption = new QLabel(QStringLiteral("密碼："), this);
    passwordCaption->setGeometry(250, 282, 60, 34);
    txtAccount_ = new QLineEdit(this);
    txtAccount_->setObjectName(QStringLiteral("txtAccount"));
    txtAccount_->setToolTip(QStringLiteral("請輸入您的帳號"));
    txtAccount_->setGeometry(310, 232, 240, 34);
    txtPassword_ = new QLineEdit(this);
    txtPassword_->setObjectName(QStringLiteral("txtPassword"));
    txtPassword_->setToolTip(QStringLiteral("請輸入您的密碼"));
    txtPassword_->setEchoMode(QLineEdit::Password);
    txtPassword_->setGeometry(310, 282, 240, 34);
    setTabOrder(txtPassword_, txtAccount_);  // the password box comes first
    doLogin_ = style::commandButton(this, QStringLiteral("doLogin"), QStringLiteral("登入"));
    doLogin_->setGeometry(340, 340, 120, 44);
    doExit_ = style::commandButton(this, QStringLiteral("doExit"), QStringLiteral("離開"));
    doExit_->setGeometry(700, 500, 80, 46);
    QPushButton* urlQuillby = style::productLink(this);
    QPushButton* urlVenrotek = style::makerLink(this);

    connect(doLogin_, &QPushButton::clicked, this, &frmLogin::login);
    connect(doExit_, &QPushButton::clicked, this, [this] {
        if (confirmExit(false, context_.settings, context_.dialogs)) context_.actions.endProgram(0);
    });
    connect(urlQuillby, &QPushButton::clicked, this,
            [this] { context_.actions.openDocument(context_.settings.productWebSite); });
    connect(urlVenrotek, &QPushButton::clicked, this,
            [this] { context_.actions.openDocument(context_.settings.makerWebSite); });
    // Both boxes are filtered for Return and Enter, and the window itself for WindowActivate.
    txtAccount_->installEventFilter(this);
    txtPassword_->installEventFilter(this);
    installEventFilter(this);

    setFormTitle(this, context_.settings, QStringLiteral("登入"), QString());
    // The remembered account is filled in and focus goes to the password, so a returning user
    // types only the password.
    txtAccount_->setText(rememberedAccount(context_));
    txtPassword_->setFocus();
}

void frmLogin::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(220, 150, 360, 260), style::kRadius, style::kRadius);
    p.setBrush(style::kNavigation);
    p.drawRect(QRectF(0, 80, 800, 8));
}

bool frmLogin::eventFilter(QObject* watched, QEvent* event) {
    // When the window is activated again with an account but no password, the caret returns to the
    // password box; the event is not consumed and still reaches the base class below.
    if (watched == this && event->type() == QEvent::WindowActivate &&
        txtPassword_->text().isEmpty() && !txtAccount_->text().isEmpty())
        txtPassword_->setFocus();
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Catches both the main Return key and the keypad Enter.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (watched == txtAccount_) {
                txtPassword_->setFocus();  // as the Tab key would
                return true;
            }
            if (watched == txtPassword_) {
                // click() emits clicked, so Enter takes the same path as the mouse, including
                // login()'s check for a job already running.
                doLogin_->click();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Shared through a shared_ptr: the worker fills it in, and the finished handler reads it only
// after the job has ended.
struct frmLogin::Answer {
    QString userID;
    QString serverURL;  // the server that answered; "" when none did
    RemoteClient::LoginAnswer answer;
};

// The account is checked before the password; the first empty box gets focus, and its own tooltip
// is shown as the message.
bool frmLogin::checkEntries() {
    const QString title = QStringLiteral("訊息");
    if (txtAccount_->text().isEmpty()) {
        context_.dialogs.message(txtAccount_->toolTip(), MsgIcon::None, MsgButtons::Ok, title);
        txtAccount_->setFocus();
        return false;
    }
    if (txtPassword_->text().isEmpty()) {
        context_.dialogs.message(txtPassword_->toolTip(), MsgIcon::None, MsgButtons::Ok, title);
        txtPassword_->setFocus();
        return false;
    }
    return true;
}

bool frmLogin::isLoggingIn() const {
    return job_->isRunning();
}

void frmLogin::login() {
    // A press while a request is running is ignored, and nothing starts until both entries are
    // filled.
    if (job_->isRunning() || !checkEntries()) return;
    doLogin_->setEnabled(false);
    auto answer = std::make_shared<Answer>();
    // Only the account is trimmed; the password is sent exactly as typed.
    answer->userID = trimText(txtAccount_->text());
    // Empty until some server has answered; the worker then picks one with selectRemoteServer().
    answer->serverURL = context_.remoteServerURL;
    // A copy, so the worker thread uses its own client and not the one in the shared context.
    RemoteClient client = context_.remote;
    const QString password = txtPassword_->text();
    // Drops the handler from the previous login; otherwise each finished signal would run once for
    // every earlier attempt.
    job_->disconnect(this);
    connect(job_, &BackgroundJob::finished, this, [this, answer] {
        doLogin_->setEnabled(true);
        answered(*answer);
    });
    job_->start([answer, client, password](BackgroundJob& job) mutable {
        client.setCancellation(job.cancellation());
        if (answer->serverURL.isEmpty()) answer->serverURL = client.selectRemoteServer();
        // When no server could be chosen, login() is never called and serverURL stays empty.
        if (!answer->serverURL.isEmpty())
            answer->answer = client.login(answer->serverURL, answer->userID, password);
    });
}

void frmLogin::answered(const Answer& answer) {
    const QString unreachable =
        QStringLiteral("目前無法連線到會員伺服器，請確認網路連線後再試一次。");
    // Only the first server that answers is kept; later logins reuse it and skip the selection
    // step.
    if (context_.remoteServerURL.isEmpty()) context_.remoteServerURL = answer.serverURL;
    switch (answer.answer.result) {
        case RemoteClient::Login::Accepted:
            // A successful login clears the failure count for that account.
            failures_.remove(answer.userID);
            context_.user = {answer.userID, answer.answer.schoolName};
            rememberAccount(context_, context_.user.userID);
            compactDatabase(context_.settings.databaseFile);
            createUpdateFolders(context_.settings);
            Q_EMIT loggedIn();
            return;
        case RemoteClient::Login::Refused:
            // The count is kept per trimmed account, in memory, for as long as this window lives.
            // With kAttemptsBeforeLock at 5, refusals 1 to 4 show the wrong-password text, and the
            // fifth and every later refusal show the waiting notice.
            if (++failures_[answer.userID] >= kAttemptsBeforeLock)
                context_.dialogs.message(
                    QStringLiteral("這個帳號登入失敗的次數太多，為了保護您的資料，"
                                   "請稍等一下再試；再失敗時，要等候的時間會越來越長。"),
                    MsgIcon::Information, MsgButtons::Ok, QStringLiteral("檢查"));
            else
                context_.dialogs.message(QStringLiteral("使用者帳號或密碼錯誤！"),
                                         MsgIcon::Information, MsgButtons::Ok,
                                         QStringLiteral("檢查"));
            return;
        case RemoteClient::Login::Insecure:
            context_.dialogs.message(
                QStringLiteral("會員伺服器的連線不安全，密碼沒有送出。請聯絡資訊人員。"),
                MsgIcon::Critical, MsgButtons::Ok, QStringLiteral("登入"));
            return;
        case RemoteClient::Login::Busy:
            context_.dialogs.message(QStringLiteral("會員伺服器目前很忙碌，請過幾秒鐘再登入一次。"),
                                     MsgIcon::Information, MsgButtons::Ok, QStringLiteral("登入"));
            return;
        case RemoteClient::Login::Unreachable:
            context_.dialogs.message(unreachable, MsgIcon::Critical, MsgButtons::Ok,
                                     QStringLiteral("登入"));
            return;
    }
}

}  // namespace qbt
