#pragma once

#include <QColor>
#include <QFont>

class QApplication;

namespace qbt::style {

// One palette for the whole suite: warm cream ground, one warm accent for commands, a deep
// blue for navigation bars.
inline const QColor kBackground{0xFB, 0xF6, 0xEC};
inline const QColor kAccent{0xE0, 0x7A, 0x3F};
inline const QColor kNavigation{0x1F, 0x3A, 0x68};
inline const QColor kText{0x3B, 0x33, 0x2B};
inline const QColor kShadedRow{239, 239, 239};
inline constexpr int kRadius = 10;

// Sets the interface font and the style sheet of the suite.
void applySuiteStyle(QApplication& app);

// The Kai face for texts in the traditional brush style.
QFont kaiFont(int pointSize);

}  // namespace qbt::style
