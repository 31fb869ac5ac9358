/*
 * Sets the application-wide look of the suite and supplies factories for its recurring buttons.
 * applySuiteStyle installs Qt's Traditional Chinese translation and sets the interface font and
 * one style sheet. The sheet selects widgets by the dynamic properties role, current, unavailable
 * and suiteForm, and by the object name navigationBar. commandButton, the link helpers and the
 * navigation bar set these properties on their buttons, and a widget without them gets none of
 * these rules.
 */
#include "style.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPushButton>
#include <QTranslator>

namespace qbt::style {

namespace {
// Qt's own dialogs, buttons and context menus (the file choosers above all) in the suite's
// language; without it they speak English.
void installQtTranslation(QApplication& app) {
    // The default locale also governs the number and date formatting of every default-constructed
    // QLocale in the program, not only the translation.
    QLocale::setDefault(
        QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan));
    auto* translator = new QTranslator(&app);
    // The translator is parented to the application, so it lives as long as the application. If
    // the catalogue is not found in Qt's translations folder, it is deleted and Qt's texts stay in
    // English.
    if (translator->load(QStringLiteral("qtbase_zh_TW"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
    else
        delete translator;
}
}  // namespace

void applySuiteStyle(QApplication& app) {
    installQtTranslation(app);
    // Qt would otherwise pick DejaVu Sans and fall back to the Kai face for Han characters.
    QFont font(QStringLiteral("Noto Sans CJK TC"));
    // 11 points is the base size; the sheet raises command, link and navigation buttons to 13pt.
    font.setPointSize(11);
    app.setFont(font);
    // The placeholders are %1 ground, %2 accent, %3 navigation blue, %4 text colour and %5 radius.
    // The four-string arg fills %1 to %4, and the second arg fills the lowest remaining marker,
    // %5, with kRadius, giving 10px. The current navigation rule comes after the :disabled one,
    // and both have equal weight, so a disabled current entry takes the accent background.
    app.setStyleSheet(QStringLiteral(R"(
        QWidget[suiteForm="true"] { background: %1; }
        QLabel { color: %4; }
        QPushButton[role="command"] {
            background: %2; color: white; border: none; border-radius: %5px;
            padding: 4px 8px; font-size: 13pt; }
        QPushButton[role="command"]:disabled { background: #C9B8A8; }
        QPushButton[role="command"][unavailable="true"] { background: #DDD5CB; color: #8A8076; }
        QPushButton[role="link"] { color: %4; font-size: 13pt; font-weight: bold;
            text-align: left; padding-left: 8px; border: none; }
        QTableView { border: none; border-top: 1px solid #B8AFA4; border-left: 1px solid #B8AFA4;
            gridline-color: #B8AFA4; background: white; }
        QHeaderView::section { background: #EFE6D8; color: %4; font-weight: bold; font-size: 10pt;
            border: none; border-right: 1px solid #B8AFA4; border-bottom: 1px solid #B8AFA4;
            padding: 0px 2px; }
        QLabel[role="emptyNote"] { background: white; color: %4; font-size: 13pt;
            border: 1px dashed #B8AFA4; border-radius: %5px; padding: 12px; }
        QWidget#navigationBar { background: %3; border-radius: %5px; }
        QPushButton[role="navigation"] {
            background: transparent; color: white; border: none; border-radius: %5px;
            padding: 8px 12px; font-size: 13pt; }
        QPushButton[role="navigation"]:hover { background: rgba(255,255,255,40); }
        QPushButton[role="navigation"]:disabled { background: transparent;
            color: rgba(255,255,255,100); }
        QPushButton[role="navigation"][current="true"] { background: %2; color: white; }
    )")
                          .arg(kBackground.name(), kAccent.name(), kNavigation.name(), kText.name())
                          .arg(kRadius));
}

QFont kaiFont(int pointSize) {
    QFont font(QStringLiteral("AR PL UKai TW"));
    // The family list is a fallback order: the Kai face first, then the sans face for characters
    // it lacks.
    font.setFamilies({QStringLiteral("AR PL UKai TW"), QStringLiteral("Noto Sans CJK TC")});
    // Callers choose the size, unlike the 11-point application font.
    font.setPointSize(pointSize);
    return font;
}

QPushButton* commandButton(QWidget* parent, const QString& objectName, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(objectName);
    button->setProperty("role", QStringLiteral("command"));
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);  // a click must not take the focus from an editor
    return button;
}

namespace {
QPushButton* link(QWidget* parent, const QString& objectName, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(objectName);
    button->setProperty("role", QStringLiteral("link"));
    // Flat drops the button bevel, so only the text styled by the link rule shows.
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}
}  // namespace

QPushButton* productLink(QWidget* parent) {
    QPushButton* button =
        link(parent, QStringLiteral("urlQuillby"), QStringLiteral("QUILLBY 電子書工具"));
    // Placed by absolute pixel geometry relative to the parent; the button is added to no layout.
    button->setGeometry(14, 11, 220, 50);
    return button;
}

QPushButton* makerLink(QWidget* parent) {
    QPushButton* button = link(parent, QStringLiteral("urlVenrotek"), QStringLiteral("Orvento"));
    // Spans y 537 to 575, so the parent window must be at least that tall for it to show.
    button->setGeometry(9, 537, 126, 39);
    return button;
}

}  // namespace qbt::style
