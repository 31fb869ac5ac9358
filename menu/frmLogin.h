#pragma once

#include <QMap>
#include <QWidget>

class QLineEdit;
class QPushButton;

namespace qbt {

class BackgroundJob;
struct MenuContext;

// The login window: account and password, checked by the member server.
class frmLogin : public QWidget {
    Q_OBJECT
  public:
    explicit frmLogin(MenuContext& context);

    QLineEdit* account() const { return txtAccount_; }
    QLineEdit* password() const { return txtPassword_; }
    QPushButton* loginButton() const { return doLogin_; }
    QPushButton* exitButton() const { return doExit_; }

    // The entries are there: the member server is asked in the background; loggedIn() follows
    // when it accepts.
    bool checkEntries();
    void login();  // doLogin
    bool isLoggingIn() const;

    // Failed attempts after which the member server makes this machine wait longer and longer
    // before it checks a password of the account again.
    static constexpr int kAttemptsBeforeLock = 5;

  Q_SIGNALS:
    void loggedIn();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    struct Answer;
    void answered(const Answer& answer);

    MenuContext& context_;
    BackgroundJob* job_;
    QLineEdit* txtAccount_;
    QLineEdit* txtPassword_;
    QPushButton* doLogin_;
    QPushButton* doExit_;
    QMap<QString, int> failures_;
};

}  // namespace qbt
