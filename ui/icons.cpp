/*
 * Draws the suite's icons with QPainter instead of loading image files. Each public function hands
 * a painting lambda to draw, which paints it on a 32 × 32 design canvas scaled into 20, 32 and 48
 * pixel pixmaps of one QIcon, with the shared dark outline pen already set. The icon is kept in a
 * function-local static, so it is painted on the first call only and later calls return the same
 * icon.
 */
#include "icons.h"

#include "style.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <functional>

namespace qbt::icons {

namespace {

const QColor kOutline{0x3B, 0x33, 0x2B};

// The scale maps design units onto each pixmap; for the 20-pixel size it is 20 / 32 = 0.625, so
// the 26-unit folder body becomes about 16 pixels wide.
QIcon draw(const std::function<void(QPainter&)>& paint) {
    QIcon icon;
    for (int size : {20, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 32.0, size / 32.0);  // drawn on a 32 × 32 canvas
        p.setPen(QPen(kOutline, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        paint(p);
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

QIcon folder() {
    static const QIcon icon = draw([](QPainter& p) {
        QPainterPath back;
        back.addRoundedRect(QRectF(3, 7, 26, 20), 3, 3);
        p.setBrush(QColor(0xF2, 0xB8, 0x4B));
        // The tab is drawn before the back and front, so their fill covers its lower edge.
        p.drawRoundedRect(QRectF(3, 5, 11, 6), 2, 2);
        p.drawPath(back);
        p.setBrush(QColor(0xF7, 0xCD, 0x6E));
        p.drawRoundedRect(QRectF(3, 12, 26, 15), 3, 3);
    });
    return icon;
}

QIcon pictures() {
    static const QIcon icon = draw([](QPainter& p) {
        p.setBrush(QColor(0xFF, 0xFF, 0xFF));
        // save and restore confine the 10° turn about the centre to the back photograph; the front
        // one is drawn upright.
        p.save();
        p.translate(16, 16);
        p.rotate(-10);
        p.drawRoundedRect(QRectF(-12, -10, 22, 18), 2, 2);
        p.restore();
        p.setBrush(QColor(0xFF, 0xFF, 0xFF));
        p.drawRoundedRect(QRectF(7, 9, 22, 18), 2, 2);
        p.setBrush(style::kAccent);
        p.drawEllipse(QPointF(13, 15), 2.5, 2.5);
        QPainterPath hills;
        hills.moveTo(9, 25);
        hills.lineTo(16, 18);
        hills.lineTo(20, 22);
        hills.lineTo(23, 19);
        hills.lineTo(27, 25);
        hills.closeSubpath();
        p.setBrush(QColor(0x7F, 0xB0, 0x69));
        p.drawPath(hills);
    });
    return icon;
}

QIcon preview() {
    static const QIcon icon = draw([](QPainter& p) {
        p.setBrush(QColor(0xFF, 0xFF, 0xFF));
        p.drawRoundedRect(QRectF(4, 4, 24, 24), 4, 4);
        QPainterPath play;
        play.moveTo(12, 10);
        play.lineTo(23, 16);
        play.lineTo(12, 22);
        play.closeSubpath();
        p.setBrush(style::kAccent);
        p.drawPath(play);
    });
    return icon;
}

QIcon book() {
    static const QIcon icon = draw([](QPainter& p) {
        p.setBrush(QColor(0xFF, 0xFF, 0xFF));
        QPainterPath left, right;
        left.moveTo(16, 9);
        left.cubicTo(12, 6, 7, 6, 3, 8);
        left.lineTo(3, 26);
        left.cubicTo(7, 24, 12, 24, 16, 27);
        left.closeSubpath();
        right.moveTo(16, 9);
        right.cubicTo(20, 6, 25, 6, 29, 8);
        right.lineTo(29, 26);
        right.cubicTo(25, 24, 20, 24, 16, 27);
        right.closeSubpath();
        p.drawPath(left);
        p.setBrush(QColor(0xFD, 0xE7, 0xD6));
        p.drawPath(right);
        // The spine is drawn last, with its own pen, so it lies over the outlines of both pages.
        p.setPen(QPen(style::kNavigation, 1.6));
        p.drawLine(QPointF(16, 9), QPointF(16, 27));
    });
    return icon;
}

}  // namespace qbt::icons
