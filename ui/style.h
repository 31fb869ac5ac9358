#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QApplication;
class QPushButton;
class QWidget;

namespace qbt::style {

// One palette for the whole suite: warm cream ground, one warm accent for commands, a deep
// blue for navigation bars.
inline const QColor kBackground{0xFB, 0xF6, 0xEC};
inline const QColor kAccent{0xE0, 0x7A, 0x3F};
inline const QColor kNavigation{0x1F, 0x3A, 0x68};
inline const QColor kText{0x3B, 0x33, 0x2B};
inline const QColor kShadedRow{239, 239, 239};
inline constexpr int kRadius = 10;

// Window sizes and positions are given in twips: 15 twips make one pixel.
inline constexpr int px(int twips) {
    return twips / 15;
}

// Sets the interface font, the style sheet and the language of Qt's own texts for the suite.
void applySuiteStyle(QApplication& app);

// The Kai face for texts in the traditional brush style.
QFont kaiFont(int pointSize);

// A command button of a window: warm accent, hand pointer.
QPushButton* commandButton(QWidget* parent, const QString& objectName, const QString& caption);

// The product's name in the top left corner (urlQuillby) and the maker's name in the bottom left
// corner (urlVenrotek) of the login and menu windows: flat links, one face on both windows.
QPushButton* productLink(QWidget* parent);
QPushButton* makerLink(QWidget* parent);

}  // namespace qbt::style
