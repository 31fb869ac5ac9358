/*
 * Builds a row of styled buttons from a list of captions and reports clicks by position. The
 * constructor makes one button per caption, indexed from 0 in caption order. entryClicked carries
 * that index, and entry looks a button up by the same index. markCurrentFunction disables one
 * entry and tags it with the current property, which the style sheet keys on.
 */
#include "navigation_bar.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace qbt {

NavigationBar::NavigationBar(const QString& namePrefix, const QStringList& captions,
                             QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("navigationBar"));
    // A plain QWidget subclass only paints a style sheet background with this attribute set, so
    // without it the rounded navigationBar background would not show.
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(4);
    for (int i = 0; i < captions.size(); ++i) {
        auto* button = new QPushButton(captions.at(i), this);
        // The index in the name matches the index entryClicked reports, so the first entry is
        // prefix_0.
        button->setObjectName(namePrefix + u'_' + QString::number(i));
        button->setProperty("role", QStringLiteral("navigation"));
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::NoFocus);
        // Each lambda captures its own copy of i, so the third button emits entryClicked(2).
        connect(button, &QPushButton::clicked, this, [this, i] { Q_EMIT entryClicked(i); });
        layout->addWidget(button);
        entries_.append(button);
    }
}

QPushButton* NavigationBar::entry(int n) const {
    // Out-of-range indexes, negative ones included, give null rather than failing.
    return n >= 0 && n < entries_.size() ? entries_.at(n) : nullptr;
}

void NavigationBar::markCurrentFunction(int n) {
    if (QPushButton* button = entry(n)) {
        button->setCursor(Qt::ArrowCursor);
        button->setEnabled(false);
        // Drawn apart from entries that are only disabled while the window is busy.
        button->setProperty("current", true);
    }
}

QStringList NavigationBar::publishCaptions() {
    return {QStringLiteral("分類管理"),   QStringLiteral("電子書清單"), QStringLiteral("聲音效果"),
            QStringLiteral("預覽電子書"), QStringLiteral("產生電子書"), QStringLiteral("教學說明"),
            QStringLiteral("離開")};
}

}  // namespace qbt
