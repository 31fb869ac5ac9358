#pragma once
// The pages the benchmarks build their books from.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

namespace qbt::bench {

// A page with some detail, so that it decodes (and its JPEG weighs) like a photograph rather than
// a flat colour.
inline QImage drawPage(int k) {
    QImage page(2048, 1500, QImage::Format_RGB32);
    page.fill(QColor::fromHsv((k * 37) % 360, 70, 230));
    QPainter p(&page);
    p.setRenderHint(QPainter::Antialiasing);
    QRandomGenerator gen(static_cast<quint32>(k));
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 400; ++i) {
        p.setBrush(QColor::fromHsv(gen.bounded(360), 40 + gen.bounded(200), 80 + gen.bounded(175)));
        p.drawEllipse(QPointF(gen.bounded(2048), gen.bounded(1500)), 10 + gen.bounded(160),
                      10 + gen.bounded(120));
    }
    return page;
}

}  // namespace qbt::bench
