/*
 * Draws the menu's two background pictures once, builds the command buttons from a table, and
 * routes every press through doFunc(index). Index 0 opens the e-book browser modally, 1 and 2
 * start detached programs, and 5 to 7 run a tool and wait for it to end. Index 3 toggles the tool
 * sub-menu, which settleToolsMenu shows or hides together with the matching picture. programOf()
 * maps each index to an executable; markMissingPrograms() uses it on every show, and the start
 * paths use it to name a program that is missing.
 */
#include "frmMenu.h"

#include "dialogs.h"
#include "frmEbooks.h"
#include "helpers.h"
#include "menu_context.h"
#include "style.h"
#include "system_actions.h"
#include "ui_helpers.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>

namespace qbt {

namespace {
// The menu's own artwork: the same face twice, the second with the tool sub-menu drawn open.
QPixmap menuBackground(bool toolsOpen) {
    // The same 800×580 as the window, so the full-window label showing it is filled edge to edge.
    QPixmap pixmap(800, 580);
    pixmap.fill(style::kBackground);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(style::kNavigation);
    p.drawRoundedRect(QRectF(150, 150, 503, 80), style::kRadius, style::kRadius);
    p.setBrush(QColor(0xF3, 0xE3, 0xC8));
    p.drawRoundedRect(QRectF(60, 236, 690, 210), 18, 18);
    // Drawn only in the second picture, behind buttons 5 to 7 at y 459.
    if (toolsOpen) {
        // Under its entry, clear of the big buttons.
        p.setBrush(Qt::white);
        p.setPen(QPen(style::kAccent, 2));
        p.drawRoundedRect(QRectF(67, 452, 328, 48), style::kRadius, style::kRadius);
    }
    p.setPen(style::kText);
    p.setFont(style::kaiFont(26));
    p.drawText(QRectF(230, 70, 400, 60), Qt::AlignCenter, QStringLiteral("電子書系統"));
    return pixmap;
}
}  // namespace

frmMenu::frmMenu(MenuContext& context) : QWidget(nullptr), context_(context) {
    setObjectName(QStringLiteral("frmMenu"));
    setFixedSize(800, 580);
    // Slot 0 holds the closed face and slot 1 the open one; settleToolsMenu picks between them.
    bgList_[0] = menuBackground(false);
    bgList_[1] = menuBackground(true);
    // Covers the whole window and is lowered beneath the other widgets each time its picture
    // changes.
    Image11_ = new QLabel(this);
    Image11_->setObjectName(QStringLiteral("Image11"));
    Image11_->setGeometry(0, 0, 800, 580);

    lblwelcome_ = new QLabel(context_.user.userName + QStringLiteral("您好！！"), this);
    lblwelcome_->setObjectName(QStringLiteral("lblwelcome"));
    lblwelcome_->setGeometry(154, 159, 495, 28);
    lblwelcome_->setFont(style::kaiFont(18));
    lblwelcome_->setAlignment(Qt::AlignCenter);
    lblwelcome_->setStyleSheet(QStringLiteral("color:white;"));
    auto* label1 = new QLabel(QStringLiteral("歡迎登入系統"), this);
    label1->setObjectName(QStringLiteral("Label1"));
    label1->setGeometry(155, 196, 492, 26);
    QFont welcomeFont = style::kaiFont(16);
    welcomeFont.setPointSizeF(15.75);
    label1->setFont(welcomeFont);
    label1->setAlignment(Qt::AlignCenter);
    label1->setStyleSheet(QStringLiteral("color:white;"));

    // The index, not the position in the table, names the button and is what doFunc receives. No
    // row uses 4, so doFunc_[4] stays null and command(4) returns null.
    const struct {
        int index;
        QRect rect;
        const char* caption;
    } buttons[] = {
        {0, {78, 246, 308, 82}, "瀏覽電子書"}, {1, {423, 246, 308, 82}, "製作電子書"},
        {3, {77, 348, 308, 82}, "自訂資源"},   {2, {422, 349, 308, 82}, "遠端支援"},
        {5, {77, 459, 96, 34}, "自訂圖庫"},    {6, {183, 459, 96, 34}, "自訂影音"},
        {7, {289, 459, 96, 34}, "自訂文字"},
    };
    for (const auto& b : buttons) {
        auto* button = style::commandButton(this, QStringLiteral("doFunc_%1").arg(b.index),
                                            QString::fromUtf8(b.caption));
        button->setGeometry(b.rect);
        // Only the small sub-menu buttons, 5 to 7, get the smaller font and no padding.
        if (b.index >= 5) button->setStyleSheet(QStringLiteral("font-size:11pt; padding:0;"));
        // Each button's index is captured by value, so each lambda keeps its own index.
        connect(button, &QPushButton::clicked, this, [this, i = b.index] { doFunc(i); });
        doFunc_[b.index] = button;
    }
    doExit_ = style::commandButton(this, QStringLiteral("doExit"), QStringLiteral("離開"));
    doExit_->setGeometry(711, 490, 72, 46);
    connect(doExit_, &QPushButton::clicked, this, [this] {
        if (confirmExit(true, context_.settings, context_.dialogs)) context_.actions.endProgram(0);
    });
    QPushButton* urlQuillby = style::productLink(this);
    QPushButton* urlVenrotek = style::makerLink(this);
    connect(urlQuillby, &QPushButton::clicked, this,
            [this] { context_.actions.openDocument(context_.settings.productWebSite); });
    connect(urlVenrotek, &QPushButton::clicked, this,
            [this] { context_.actions.openDocument(context_.settings.makerWebSite); });

    setFormTitle(this, context_.settings, QStringLiteral("功能選單"), context_.user.userName);
    // -1 is not 3, so the sub-menu starts closed, buttons 5 to 7 are hidden and the first picture
    // is shown.
    settleToolsMenu(-1);
    // The hook is optional and is called only when set, after the whole menu exists.
    if (context_.checkForUpdates) context_.checkForUpdates(this);
}

QString frmMenu::installed(const QString& baseName) const {
    // For example, installFolder "C:/Suite" and baseName "PhotoDesk" give "C:/Suite/" followed by
    // programFileName("PhotoDesk").
    return context_.settings.installFolder + u'/' + programFileName(baseName);
}

QString frmMenu::programOf(int index) const {
    // Indexes 0 and 3 open no program and get an empty path, which QFileInfo never reports as a
    // file.
    switch (index) {
        case 1:
            // The publisher's path comes from the same launch command that doFunc(1) uses for its
            // arguments.
            return publisherLaunchCommand(context_.settings, context_.user).program;
        case 2:
            return installed(QStringLiteral("venroSupport"));
        case 5:
            return installed(QStringLiteral("PhotoDesk"));
        case 6:
            return installed(QStringLiteral("FilmDesk"));
        case 7:
            return installed(QStringLiteral("NoteDesk"));
        default:
            return {};
    }
}

void frmMenu::markMissingPrograms() {
    // Only the entries that start a program are checked; 0 and 3 are always left as they are.
    for (int index : {1, 2, 5, 6, 7}) {
        QPushButton* button = doFunc_[index];
        const bool missing = !QFileInfo(programOf(index)).isFile();
        button->setProperty("unavailable", missing);
        button->setToolTip(
            missing ? QStringLiteral("這台電腦沒有安裝「%1」的程式。").arg(button->text())
                    : QString());
        // Unpolish and polish re-apply the style sheet, so rules keyed on the unavailable property
        // take effect; a property change alone does not restyle the button.
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
}

void frmMenu::sayMissing(int index) {
    // The program's name, not a path of this machine that means nothing to a teacher.
    context_.dialogs.message(QStringLiteral("找不到程式：") + doFunc_[index]->text() +
                                 QStringLiteral("（") + QFileInfo(programOf(index)).fileName() +
                                 QStringLiteral("）"),
                             MsgIcon::Critical, MsgButtons::Ok, context_.settings.appTitle);
}

void frmMenu::showEvent(QShowEvent* event) {
    // Checked on every show, so a program installed or removed while the menu was hidden is
    // reflected.
    markMissingPrograms();
    QWidget::showEvent(event);
}

void frmMenu::startBeside(int index, const QString& argumentText) {
    const QString program = programOf(index);
    // The same message appears whether the file is absent or the detached start fails.
    if (!QFileInfo(program).isFile() || !context_.actions.startDetached(program, argumentText))
        sayMissing(index);
}

void frmMenu::runTool(int index) {
    const QString program = programOf(index);
    // Used on both paths: it re-enables the menu and settles the sub-menu with the tool's index,
    // which is not 3, so the sub-menu closes.
    const auto ended = [this, index](bool started) {
        setEnabled(true);
        if (!started) sayMissing(index);
        settleToolsMenu(index);
    };
    if (!QFileInfo(program).isFile()) return ended(false);
    // The menu waits for the tool as before, but keeps painting: no input until it has ended.
    setEnabled(false);
    // The menu stays disabled until the ProgramRun reports finished, with whether the tool started
    // at all.
    connect(context_.actions.runAndWait(program, QString()), &ProgramRun::finished, this, ended);
}

void frmMenu::doFunc(int index) {
    switch (index) {
        case 0: {
            // exec() blocks until the browser is closed; the browser is destroyed when this block
            // ends.
            frmEbooks browser(context_, this);
            browser.exec();
            break;
        }
        case 1:
            startBeside(index,
                        publisherLaunchCommand(context_.settings, context_.user).argumentText);
            break;
        case 2:
            startBeside(index, QString());
            break;
        case 5:
        case 6:
        case 7:
            // Returns here, so settleToolsMenu runs from runTool's ended callback rather than
            // right away.
            return runTool(index);
        default:
            break;
    }
    settleToolsMenu(index);
}

void frmMenu::settleToolsMenu(int index) {
    // Only index 3 can open the sub-menu, and only when it is closed. For example: closed, press
    // 3, open; press 3 again, closed; press 0 while open, closed once the browser returns.
    const bool open = index == 3 && !toolsMenuOpen_;
    // The one-based number of the picture in bgList_ that is now shown.
    backgroundShown_ = open ? 2 : 1;
    Image11_->setPixmap(bgList_[open ? 1 : 0]);
    Image11_->lower();
    for (int i : {5, 6, 7}) {
        doFunc_[i]->setVisible(open);
        // Raised so the shown buttons sit above the background label.
        if (open) doFunc_[i]->raise();
    }
    toolsMenuOpen_ = open;
}

}  // namespace qbt
