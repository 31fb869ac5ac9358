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

namespace qbt {

namespace {
// The menu's own artwork: the same face twice, the second with the tool sub-menu drawn open.
QPixmap menuBackground(bool toolsOpen) {
    QPixmap pixmap(800, 580);
    pixmap.fill(style::kBackground);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(style::kNavigation);
    p.drawRoundedRect(QRectF(150, 150, 503, 80), style::kRadius, style::kRadius);
    p.setBrush(QColor(0xF3, 0xE3, 0xC8));
    p.drawRoundedRect(QRectF(60, 236, 690, 210), 18, 18);
    if (toolsOpen) {
        p.setBrush(Qt::white);
        p.setPen(QPen(style::kAccent, 2));
        p.drawRoundedRect(QRectF(336, 378, 110, 118), style::kRadius, style::kRadius);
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
    bgList_[0] = menuBackground(false);
    bgList_[1] = menuBackground(true);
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

    const struct {
        int index;
        QRect rect;
        const char* caption;
    } buttons[] = {
        {0, {78, 246, 308, 82}, "瀏覽電子書"}, {1, {423, 246, 308, 82}, "製作電子書"},
        {3, {77, 348, 308, 82}, "自訂資源"},   {2, {422, 349, 308, 82}, "遠端支援"},
        {5, {346, 387, 90, 25}, "自訂圖庫"},   {6, {346, 424, 90, 25}, "自訂影音"},
        {7, {346, 462, 90, 25}, "自訂文字"},
    };
    for (const auto& b : buttons) {
        auto* button = style::commandButton(this, QStringLiteral("doFunc_%1").arg(b.index),
                                            QString::fromUtf8(b.caption));
        button->setGeometry(b.rect);
        if (b.index >= 5) button->setStyleSheet(QStringLiteral("font-size:10pt; padding:0;"));
        connect(button, &QPushButton::clicked, this, [this, i = b.index] { doFunc(i); });
        doFunc_[b.index] = button;
    }
    doExit_ = style::commandButton(this, QStringLiteral("doExit"), QStringLiteral("離開"));
    doExit_->setGeometry(711, 490, 72, 46);
    connect(doExit_, &QPushButton::clicked, this, [this] {
        if (confirmExit(true, context_.settings, context_.dialogs)) context_.actions.endProgram(0);
    });
    auto* urlQuillby = new QPushButton(QStringLiteral("QUILLBY 電子書工具"), this);
    urlQuillby->setObjectName(QStringLiteral("urlQuillby"));
    urlQuillby->setFlat(true);
    urlQuillby->setCursor(Qt::PointingHandCursor);
    urlQuillby->setGeometry(14, 11, 184, 50);
    auto* urlVenrotek = new QPushButton(QStringLiteral("Orvento"), this);
    urlVenrotek->setObjectName(QStringLiteral("urlVenrotek"));
    urlVenrotek->setFlat(true);
    urlVenrotek->setCursor(Qt::PointingHandCursor);
    urlVenrotek->setGeometry(9, 537, 126, 39);
    connect(urlQuillby, &QPushButton::clicked, this,
            [this] { context_.actions.openDocument(context_.settings.productWebSite); });
    connect(urlVenrotek, &QPushButton::clicked, this,
            [this] { context_.actions.openDocument(context_.settings.makerWebSite); });

    setFormTitle(this, context_.settings, QStringLiteral("功能選單"), context_.user.userName);
    settleToolsMenu(-1);
    if (context_.checkForUpdates) context_.checkForUpdates(this);
}

QString frmMenu::installed(const QString& baseName) const {
    return context_.settings.installFolder + u'/' + programFileName(baseName);
}

void frmMenu::startBeside(const QString& program, const QString& argumentText) {
    if (!QFileInfo(program).isFile() || !context_.actions.startDetached(program, argumentText))
        context_.dialogs.message(QStringLiteral("找不到程式：") + QDir::toNativeSeparators(program),
                                 MsgIcon::Critical, MsgButtons::Ok, context_.settings.appTitle);
}

void frmMenu::runTool(int index, const QString& baseName) {
    const QString program = installed(baseName);
    const auto ended = [this, index, program](bool started) {
        setEnabled(true);
        if (!started)
            context_.dialogs.message(
                QStringLiteral("找不到程式：") + QDir::toNativeSeparators(program),
                MsgIcon::Critical, MsgButtons::Ok, context_.settings.appTitle);
        settleToolsMenu(index);
    };
    if (!QFileInfo(program).isFile()) return ended(false);
    // The menu waits for the tool as before, but keeps painting: no input until it has ended.
    setEnabled(false);
    connect(context_.actions.runAndWait(program, QString()), &ProgramRun::finished, this, ended);
}

void frmMenu::doFunc(int index) {
    switch (index) {
        case 0: {
            frmEbooks browser(context_, this);
            browser.exec();
            break;
        }
        case 1: {
            const LaunchCommand command = publisherLaunchCommand(context_.settings, context_.user);
            startBeside(command.program, command.argumentText);
            break;
        }
        case 2:
            startBeside(installed(QStringLiteral("venroSupport")), QString());
            break;
        case 5:
            return runTool(index, QStringLiteral("PhotoDesk"));
        case 6:
            return runTool(index, QStringLiteral("FilmDesk"));
        case 7:
            return runTool(index, QStringLiteral("NoteDesk"));
        default:
            break;
    }
    settleToolsMenu(index);
}

void frmMenu::settleToolsMenu(int index) {
    const bool open = index == 3 && !toolsMenuOpen_;
    backgroundShown_ = open ? 2 : 1;
    Image11_->setPixmap(bgList_[open ? 1 : 0]);
    Image11_->lower();
    for (int i : {5, 6, 7}) {
        doFunc_[i]->setVisible(open);
        if (open) doFunc_[i]->raise();
    }
    toolsMenuOpen_ = open;
}

}  // namespace qbt
