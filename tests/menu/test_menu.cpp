/*
 * Tests the menu program's start-up checks, login window and main menu through the MenuTest
 * fixture, which supplies options(), start(), a scripted dialog recorder and an action recorder.
 * Exits and program launches are recorded as data, so each test can click, type and then check the
 * dialogs shown (text, title, icon, buttons), the exit codes requested and the programs started.
 * MenuWindow skips the login and builds a frmMenu straight over an app context with a fixed user.
 * The last two tests start a real member server with ServerProcess, so the login goes over the
 * network and touches the local database and settings file.
 */
#include "menu_fixture.h"
#include "server_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QPushButton>
#include <QSettings>
#include <QStandardItemModel>

using namespace qbt;
using namespace qbt::test;

// Holding the lock file from the test makes the app see a running copy. start then fails after one
// information dialog and an exit request of 1, and no login window is created.
TEST_F(MenuTest, ASecondCopyIsRefused) {
    QLockFile first(options().lockFile);
    ASSERT_TRUE(first.tryLock(0));
    EXPECT_FALSE(start(options()));
    ASSERT_EQ(dialogs.records().size(), 1u);
    EXPECT_EQ(lastDialog().text, QStringLiteral("程式正在執行中！請勿重複開啟！"));
    EXPECT_EQ(lastDialog().title, QStringLiteral("電子書系統"));
    EXPECT_EQ(lastDialog().icon, MsgIcon::Information);
    EXPECT_EQ(actions.exitCodes, std::vector<int>{1});
    EXPECT_EQ(app->login(), nullptr);
}

// With adminUser false the app asks whether to continue, and answering No ends with exit code 1.
TEST_F(MenuTest, AUserWithoutRightsIsWarned) {
    MenuApp::Options o = options();
    o.adminUser = false;
    EXPECT_FALSE(start(o));  // the script answers No
    EXPECT_TRUE(
        lastDialog().text.startsWith(QStringLiteral("抱歉，您目前登入的帳號為受限制的帳號")));
    // Only the opening words and the CRLF-separated closing question are pinned, so the middle of
    // the message may change freely.
    EXPECT_TRUE(lastDialog().text.endsWith(QStringLiteral("\r\n\r\n是否要繼續？按[否]結束程式")));
    EXPECT_EQ(lastDialog().title, QStringLiteral("系統權限檢查"));
    EXPECT_EQ(lastDialog().buttons, MsgButtons::YesNo);
    EXPECT_EQ(actions.exitCodes, std::vector<int>{1});

    // A separate MenuRun is needed because the first app has already asked to exit. Its own dialog
    // script gets a "Yes" queued before start, so this run reaches a visible login window.
    MenuRun again;
    again.dialogs.addAnswer(QStringLiteral("Yes"));
    MenuApp::Options o2 = again.options();
    o2.adminUser = false;
    EXPECT_TRUE(again.start(o2));
    ASSERT_NE(again.app->login(), nullptr);
    EXPECT_TRUE(again.app->login()->isVisible());
}

TEST_F(MenuTest, TheRememberedAccountIsShownWithTheFocusOnThePassword) {
    // The value is written before start so that the login form finds the remembered account under
    // UserInfo/UserID when it is built.
    QSettings(options().settingsFile, QSettings::IniFormat).setValue("UserInfo/UserID", "A001");
    ASSERT_TRUE(start(options()));
    frmLogin* login = app->login();
    EXPECT_EQ(login->windowTitle(), QStringLiteral("電子書系統 - 登入"));
    EXPECT_EQ(login->account()->text(), QStringLiteral("A001"));
    // Which widget has focus can only be checked once the window is active, so the test activates
    // the window and waits for it first.
    login->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(login));
    EXPECT_EQ(login->password()->window()->focusWidget(), login->password());
    EXPECT_EQ(login->password()->echoMode(), QLineEdit::Password);
}

// Follows the order of the login checks: an empty account first, then an empty password, then the
// attempt to reach the server.
TEST_F(MenuTest, EmptyEntriesAndAnUnreachableServerKeepTheLogin) {
    ASSERT_TRUE(start(options()));
    frmLogin* login = app->login();
    login->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(login));
    login->loginButton()->click();
    EXPECT_EQ(lastDialog().text, QStringLiteral("請輸入您的帳號"));
    EXPECT_EQ(lastDialog().title, QStringLiteral("訊息"));
    // Input checks use no icon, while the failed connection below uses Critical.
    EXPECT_EQ(lastDialog().icon, MsgIcon::None);
    EXPECT_EQ(login->account()->window()->focusWidget(), login->account());
    // The blanks around the account are typed on purpose; the real-server test below shows that
    // they are trimmed.
    typeText(login->account(), QStringLiteral(" A001 "));
    QTest::keyClick(login->account(), Qt::Key_Return);  // Enter moves on to the password
    EXPECT_EQ(login->password()->window()->focusWidget(), login->password());
    QTest::keyClick(login->password(), Qt::Key_Return);  // Enter logs in
    EXPECT_EQ(lastDialog().text, QStringLiteral("請輸入您的密碼"));
    typeText(login->password(), QStringLiteral("secret"));
    login->loginButton()->click();
    // The login runs asynchronously and isLoggingIn stays true until the server attempt ends, so
    // the wait allows up to 30 s for the connection to fail.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !login->isLoggingIn(); }, 30000));
    EXPECT_EQ(lastDialog().icon, MsgIcon::Critical);
    EXPECT_TRUE(lastDialog().text.contains(QStringLiteral("無法連線到會員伺服器")));
    EXPECT_TRUE(login->isVisible());
    // A failed login keeps the login window open and never creates the menu.
    EXPECT_EQ(app->menu(), nullptr);
}

// ---- the menu ----

class MenuWindow : public MenuTest {
  protected:
    // Created by open(), which builds a new MenuApp and assigns the user before constructing the
    // menu, because the menu reads the user name when it is built.
    std::unique_ptr<frmMenu> menu;
    void open(const QString& userName = QStringLiteral("Little Stars")) {
        app = std::make_unique<MenuApp>(options(), dialogs, actions, clock);
        app->context().user = {QStringLiteral("A001"), userName};
        menu = std::make_unique<frmMenu>(app->context());
        menu->show();
    }
};

// command(3) toggles the tool sub-menu, whose entries are commands 5, 6 and 7. backgroundShown is
// 1 while the sub-menu is closed and 2 while it is open.
TEST_F(MenuWindow, GreetingAndTheToolSubMenu) {
    open();
    EXPECT_EQ(menu->windowTitle(), QStringLiteral("電子書系統 - 功能選單(使用者：Little Stars)"));
    EXPECT_EQ(menu->welcome()->text(), QStringLiteral("Little Stars您好！！"));
    EXPECT_EQ(menu->backgroundShown(), 1);
    EXPECT_FALSE(menu->command(5)->isVisible());
    menu->command(3)->click();
    EXPECT_TRUE(menu->toolsMenuOpen());
    EXPECT_EQ(menu->backgroundShown(), 2);
    for (int i : {5, 6, 7}) {
        EXPECT_TRUE(menu->command(i)->isVisible());
        // The open sub-menu must not overlap any of buttons 0 to 3.
        for (int big : {0, 1, 2, 3})  // the open sub-menu covers none of the big buttons
            EXPECT_FALSE(menu->command(i)->geometry().intersects(menu->command(big)->geometry()))
                << i << " over " << big;
    }
    menu->command(3)->click();
    EXPECT_FALSE(menu->toolsMenuOpen());
    EXPECT_EQ(menu->backgroundShown(), 1);
    for (int i : {5, 6, 7}) EXPECT_FALSE(menu->command(i)->isVisible());

    // Programs that are not installed look unavailable and say so before a click.
    for (int i : {2, 5, 6, 7}) {
        // The fresh install folder holds none of these programs, so each button carries the
        // "unavailable" dynamic property and a tooltip. Command 0 is never marked.
        EXPECT_TRUE(menu->command(i)->property("unavailable").toBool()) << i;
        EXPECT_TRUE(menu->command(i)->toolTip().contains(QStringLiteral("沒有安裝"))) << i;
    }
    EXPECT_FALSE(menu->command(0)->property("unavailable").toBool());
    // Availability is checked again each time the menu is shown, so hiding and showing the menu
    // after the file appears clears both the property and the tooltip of command 2.
    touch(install.filePath("venroSupport"));
    menu->hide();
    menu->show();
    EXPECT_FALSE(menu->command(2)->property("unavailable").toBool());
    EXPECT_TRUE(menu->command(2)->toolTip().isEmpty());

    // With an empty user name the greeting is only the suffix.
    app->context().user.userName.clear();
    frmMenu empty(app->context());
    EXPECT_EQ(empty.welcome()->text(), QStringLiteral("您好！！"));
}

// Commands 1 and 2 start their program without waiting and pass "id,name" as the argument text.
// Nothing stops duplicates, so two clicks start two copies.
TEST_F(MenuWindow, ProgramsAreStartedAsTheMenuSays) {
    open();
    touch(install.filePath("QBT_Publish"));
    touch(install.filePath("venroSupport"));
    touch(install.filePath("FilmDesk"));
    menu->command(1)->click();
    menu->command(1)->click();  // two copies
    menu->command(2)->click();
    ASSERT_EQ(actions.starts.size(), 3u);
    EXPECT_EQ(actions.starts[0].program, install.filePath("QBT_Publish"));
    EXPECT_EQ(actions.starts[0].argumentText, QStringLiteral("A001,Little Stars"));
    EXPECT_FALSE(actions.starts[0].waited);
    EXPECT_EQ(actions.starts[2].program, install.filePath("venroSupport"));

    menu->command(3)->click();
    // While a sub-menu tool runs, the menu disables itself but keeps painting. It closes the
    // sub-menu only after the tool ends.
    menu->command(6)->click();  // a sibling tool: waited for, then the sub-menu closes
    EXPECT_TRUE(actions.starts.back().waited);
    EXPECT_EQ(actions.starts.back().program, install.filePath("FilmDesk"));
    EXPECT_FALSE(menu->isEnabled());  // waiting, yet painting
    EXPECT_TRUE(menu->toolsMenuOpen());
    // waitUntil keeps processing events until the waited tool has ended and the sub-menu has
    // closed.
    ASSERT_TRUE(waitUntil([&] { return !menu->toolsMenuOpen(); }));
    EXPECT_TRUE(menu->isEnabled());

    menu->command(3)->click();
    // PhotoDesk was never created, so no start is recorded and the count stays at the four starts
    // made above.
    menu->command(5)->click();  // missing: named, and the sub-menu closes all the same
    EXPECT_EQ(lastDialog().text, QStringLiteral("找不到程式：自訂圖庫（PhotoDesk）"));
    EXPECT_FALSE(menu->toolsMenuOpen());
    EXPECT_EQ(actions.starts.size(), 4u);
}

TEST_F(MenuWindow, TheBrowserClosesTheSubMenuAndExitAsks) {
    open();
    menu->command(3)->click();
    // The handler runs when the modal frmEbooks opens and clicks its exit button, so that the
    // click on command 0 returns. Opening the browser also closes the sub-menu.
    whenModalShows<frmEbooks>([](frmEbooks* browser) { browser->exitButton()->click(); });
    menu->command(0)->click();
    EXPECT_FALSE(menu->toolsMenuOpen());

    menu->exitButton()->click();  // the script answers No
    EXPECT_EQ(lastDialog().text, QStringLiteral("確定要離開 電子書系統?"));
    EXPECT_TRUE(actions.exitCodes.empty());
    // Only after a "Yes" is queued does the exit button request exit code 0.
    dialogs.addAnswer(QStringLiteral("Yes"));
    menu->exitButton()->click();
    EXPECT_EQ(actions.exitCodes, std::vector<int>{0});
}

// ---- logging in against the real member server ----

TEST_F(MenuTest, ALoginRemembersTheAccountCompactsAndShowsTheMenu) {
    // A real member server with one member. As the typed values below show, the password matches
    // regardless of letter case and outer blanks.
    ServerProcess server;
    ASSERT_TRUE(server.addMember(QStringLiteral("A001"), QStringLiteral("小星星幼兒園"),
                                 QStringLiteral("Secret7")));
    ASSERT_TRUE(server.start());
    // Free pages in the catalog that the compaction gives back.
    QString rows;
    // 300 rows of 200 characters each are inserted and then deleted, which leaves free pages in
    // the SQLite file. freelist_count reaches zero only if the login compacts the database.
    for (int i = 0; i < 300; ++i)
        rows += QStringLiteral(
                    "insert into EBOOK_M01 (EBOOK_KIND_ID,EBOOK_KIND_DESC) values ('K%1','%2');")
                    .arg(i)
                    .arg(QString(200, QChar(u'x')));
    seed(rows + QStringLiteral("delete from EBOOK_M01;"));
    ASSERT_NE(readSqlDirect(install.databaseFile(), "PRAGMA freelist_count"), QStringLiteral("0"));

    // Nothing listens on port 1, so the login must move on to the second URL, the real server.
    ASSERT_TRUE(start(options({QStringLiteral("http://127.0.0.1:1"), server.url()})));
    // QPointer is used because a successful login deletes the login window, and a raw pointer
    // would be left dangling.
    QPointer<frmLogin> login = app->login();
    typeText(login->account(), QStringLiteral("  A001 "));
    typeText(login->password(),
             QStringLiteral("sECRET7 "));  // letter case and outer blanks do not matter
    login->loginButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return login.isNull() || !login->isLoggingIn(); }, 30000));
    // Runs pending deleteLater calls so that the QPointer is null before the checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_TRUE(dialogs.records().empty());
    EXPECT_EQ(
        QSettings(options().settingsFile, QSettings::IniFormat).value("UserInfo/UserID").toString(),
        QStringLiteral("A001"));
    EXPECT_EQ(readSqlDirect(install.databaseFile(), "PRAGMA freelist_count"), QStringLiteral("0"));
    // A successful login also creates the three update folders named in the install settings.
    for (const QString& folder :
         {install.settings().updateServerFolder, install.settings().updateClientFolder,
          install.settings().newUpdateFolder})
        EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
    ASSERT_NE(app->menu(), nullptr);
    EXPECT_TRUE(app->menu()->isVisible());
    EXPECT_EQ(app->menu()->welcome()->text(), QStringLiteral("小星星幼兒園您好！！"));
    EXPECT_TRUE(login.isNull());
}

// The first four wrong passwords get the plain wrong-credentials message. The fifth gets a
// different message under the same title.
TEST_F(MenuTest, WrongPasswordsAreSaidAndTooManyOfThemToo) {
    ServerProcess server;
    ASSERT_TRUE(server.addMember(QStringLiteral("A001"), QStringLiteral("小星星幼兒園"),
                                 QStringLiteral("Secret7")));
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(start(options({server.url()})));
    frmLogin* login = app->login();
    typeText(login->account(), QStringLiteral("A001"));
    for (int attempt = 1; attempt <= 5; ++attempt) {
        // retype replaces the field's contents, so each attempt sends a different password.
        retype(login->password(), QStringLiteral("wrong%1").arg(attempt));
        login->loginButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !login->isLoggingIn(); }, 30000));
        EXPECT_EQ(lastDialog().title, QStringLiteral("檢查"));
        EXPECT_EQ(lastDialog().text == QStringLiteral("使用者帳號或密碼錯誤！"), attempt < 5)
            << attempt;
    }
    EXPECT_TRUE(lastDialog().text.contains(QStringLiteral("越來越長")));
    EXPECT_EQ(login->account()->text(), QStringLiteral("A001"));  // the entries stay
    EXPECT_EQ(app->menu(), nullptr);
}
