/*
 * Shows a list of leaf pictures as an open book and turns through them. showLeaf changes current_
 * at once and, when the widget is visible, runs a 0-to-1 animation that repaints on every value;
 * paintEvent reads that value to fold half a leaf over the spine between turnFrom_ and current_.
 * Pictures are decoded at the spread's device-pixel size into a cache of six, ordered by last use,
 * which any change of size empties. Mouse, wheel and touch input all end in next() or previous().
 */
#include "book_view.h"

#include <QImageReader>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QTouchEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace qbt {

namespace {
// Also sets how long neighbour preloading waits after a folding turn.
constexpr int kTurnMs = 420;
constexpr int kCachedPictures = 6;
constexpr qreal kSwipe = 60;       // pixels a finger or the mouse must travel to turn
constexpr qreal kEdgeShare = 0.3;  // outer part of each side that turns on a click
constexpr quint64 kWheelQuietMs = 250;
const QColor kTable{0x5B, 0x4A, 0x3C};
}  // namespace

BookView::BookView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_AcceptTouchEvents);
    // paintEvent first fills every pixel with kTable, so Qt need not clear the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(320, 240);
    setCursor(Qt::PointingHandCursor);
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    animation_.setDuration(kTurnMs);
    animation_.setEasingCurve(QEasingCurve::InOutSine);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(&animation_, &QVariantAnimation::finished, this, [this] { update(); });
}

void BookView::setLeaves(std::vector<Leaf> leaves) {
    // Stopped before the leaves change, so no frame paints a turn between indices of the old list.
    // The cache is keyed by index and is dropped too. currentChanged(0) is emitted even for an
    // empty list.
    animation_.stop();
    leaves_ = std::move(leaves);
    cache_.clear();
    cacheOrder_.clear();
    current_ = turnFrom_ = 0;
    update();
    Q_EMIT currentChanged(current_);
}

void BookView::showLeaf(int index, bool animate) {
    if (leaves_.empty()) return;
    // With 5 leaves, for example, 7 becomes 4; on the last leaf, next() then returns below with no
    // signal.
    index = std::clamp(index, 0, count() - 1);
    if (index == current_) return;
    // A fold still running is stopped, so the new one starts from 0 and turnFrom_ is the leaf last
    // shown.
    finishTurn();
    turnFrom_ = current_;
    current_ = index;
    // A hidden widget gets no fold, only the new leaf at its next paint.
    const bool folding = animate && isVisible();
    if (folding) animation_.start();
    update();
    Q_EMIT currentChanged(current_);
    Q_EMIT turned(current_);
    // Decoding the neighbours waits for the fold, so that its frames come on time.
    QTimer::singleShot(folding ? kTurnMs + 20 : 0, this, [this] { preloadNeighbours(); });
}

void BookView::finishTurn() {
    // The update repaints with isTurning() false, which draws the whole current spread.
    if (isTurning()) animation_.stop();
    update();
}

QRectF BookView::spreadRect() const {
    const qreal margin = 12;
    // Room is the widget less a 12-pixel margin on each side, at least 1 by 1. An 800 × 600 widget
    // gives 776 × 576 of room; 1024 × 750 scaled into it is 776 × about 568.4, placed at about
    // (12, 15.8).
    const QSizeF room(std::max<qreal>(1, width() - 2 * margin),
                      std::max<qreal>(1, height() - 2 * margin));
    QSizeF size(kSpreadWidth, kSpreadHeight);
    size.scale(room, Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

QImage BookView::placeholderImage(const QString& name, QSize size) const {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0xEE, 0xEA, 0xE3));
    QPainter p(&image);
    p.setPen(QColor(0x8A, 0x80, 0x76));
    QFont font = this->font();
    // One twenty-fourth of the height, at least 12 pixels: 31 for a page 750 pixels high.
    font.setPixelSize(std::max(12, size.height() / 24));
    p.setFont(font);
    // Plain text drawing: a file name is shown as it is, never interpreted.
    p.drawText(QRect(QPoint(0, 0), size).adjusted(16, 16, -16, -16),
               Qt::AlignCenter | Qt::TextWrapAnywhere,
               QStringLiteral("找不到這一頁的圖片\n") + name);
    return image;
}

const BookView::Picture& BookView::picture(int index) {
    // Sized in device pixels, so a resize or a change of scale factor drops every cached picture.
    // The size is at least 2 × 2, so a tiny widget still gets an image to halve.
    const QSize size = (spreadRect().size() * devicePixelRatioF()).toSize().expandedTo(QSize(2, 2));
    if (size != cacheSize_) {
        cache_.clear();
        cacheOrder_.clear();
        cacheSize_ = size;
    }
    auto found = cache_.find(index);
    // A hit moves the index to the end of cacheOrder_, the most recently used place.
    if (found != cache_.end()) {
        cacheOrder_.removeAll(index);
        cacheOrder_.append(index);
        return *found;
    }
    Picture picture;
    const Leaf& leaf = leaves_[static_cast<size_t>(index)];
    QImageReader reader(leaf.picture);
    reader.setAutoTransform(true);
    // Scaling in the decoder keeps a 2048 × 1500 page quick to show.
    const QSize original = reader.size();
    if (original.isValid()) {
        QSize scaled = original.scaled(size, Qt::KeepAspectRatio);
        // A page of the spread's own shape fills it exactly, without a rounding seam.
        if (std::abs(scaled.width() - size.width()) <= 2 &&
            std::abs(scaled.height() - size.height()) <= 2)
            scaled = size;
        reader.setScaledSize(scaled);
    }
    // An unreadable or missing file becomes a full-size placeholder, flagged so that
    // showsPlaceholder() can report it.
    if (!reader.read(&picture.image) || picture.image.isNull()) {
        picture.image = placeholderImage(leaf.name, size);
        picture.placeholder = true;
    } else if (picture.image.size() != size) {
        QImage canvas(size, QImage::Format_RGB32);
        canvas.fill(Qt::black);
        QPainter p(&canvas);
        const QSize fitted = picture.image.size().scaled(size, Qt::KeepAspectRatio);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRect(QPoint((size.width() - fitted.width()) / 2,
                                 (size.height() - fitted.height()) / 2),
                          fitted),
                    picture.image);
        p.end();
        picture.image = canvas;
    }
    picture.image.setDevicePixelRatio(devicePixelRatioF());
    // The new index goes last, so the loop below evicts the least recently used entries first.
    // Because the list is cut only down to six, it never evicts the picture just made.
    cacheOrder_.removeAll(index);
    cacheOrder_.append(index);
    while (cacheOrder_.size() > kCachedPictures) cache_.remove(cacheOrder_.takeFirst());
    // The returned reference lasts only until the next picture() call, which may evict or rehash,
    // so callers use it at once.
    return *cache_.emplace(index, std::move(picture));
}

bool BookView::showsPlaceholder(int index) {
    // An index out of range reports false; a leaf not in the cache is decoded to answer.
    if (index < 0 || index >= count()) return false;
    return picture(index).placeholder;
}

void BookView::preloadNeighbours() {
    // Kept in the cache next to the shown leaf, so the next turn starts without a decode.
    for (int index : {current_ + 1, current_ - 1})
        if (index >= 0 && index < count() && !cache_.contains(index)) picture(index);
}

void BookView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kTable);
    if (leaves_.empty()) return;
    const QRectF spread = spreadRect();
    const qreal half = spread.width() / 2;
    const qreal spine = spread.left() + half;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Soft shadow under the book.
    p.fillRect(spread.translated(6, 8), QColor(0, 0, 0, 70));

    auto drawHalf = [&](int index, bool right, const QRectF& target) {
        const QImage& image = picture(index).image;
        // The source is the left or right half of the whole spread picture, in its own pixels.
        const QRectF source(right ? image.width() / 2.0 : 0.0, 0, image.width() / 2.0,
                            image.height());
        p.drawImage(target, image, source);
    };
    const QRectF leftHalf(spread.left(), spread.top(), half, spread.height());
    const QRectF rightHalf(spine, spread.top(), half, spread.height());

    // When there is no turn, or the turn is to the same leaf, the whole current spread is drawn.
    if (!isTurning() || turnFrom_ == current_) {
        p.drawImage(spread, picture(current_).image);
    } else {
        const qreal t = animation_.currentValue().toReal();
        const bool forward = current_ > turnFrom_;
        // Under the leaf: what stays of the old spread on one side, the new spread on the other.
        drawHalf(forward ? turnFrom_ : current_, false, leftHalf);
        drawHalf(forward ? current_ : turnFrom_, true, rightHalf);
        const bool firstHalfOfTurn = t < 0.5;
        // The leaf narrows to nothing at mid-turn and then widens again: width = half × |1 − 2t|.
        // Turning forward at t = 0.25, it is half as wide as a page, lies on the right and shows
        // the old right half; at t = 0.75 it has the same width on the left and shows the new left
        // half.
        const qreal width = half * std::abs(1 - 2 * t);
        // Forward, the leaf leaves the right side and lands on the left; back, the reverse.
        const bool onRight = forward == firstHalfOfTurn;
        const int shown = firstHalfOfTurn ? turnFrom_ : current_;
        const QRectF leaf = onRight ? QRectF(spine, spread.top(), width, spread.height())
                                    : QRectF(spine - width, spread.top(), width, spread.height());
        // Around t = 0.5, below 1 pixel, no leaf is drawn.
        if (width >= 1) {
            drawHalf(shown, onRight, leaf);
            // Darker as the leaf stands up.
            QLinearGradient shade(leaf.topLeft(), leaf.topRight());
            // Alpha runs from 0 when the leaf lies flat to 150 when it stands edge-on; at half
            // width it is 75 at the spine side and 25 at the outer side.
            const int deep = static_cast<int>(150 * (1 - width / half));
            shade.setColorAt(onRight ? 0 : 1, QColor(0, 0, 0, deep));
            shade.setColorAt(onRight ? 1 : 0, QColor(0, 0, 0, deep / 3));
            p.fillRect(leaf, shade);
        }
    }
    // The spine.
    QLinearGradient fold(QPointF(spine - 14, 0), QPointF(spine + 14, 0));
    // A band 28 pixels wide, darkest at the spine with alpha 45.
    fold.setColorAt(0, QColor(0, 0, 0, 0));
    fold.setColorAt(0.5, QColor(0, 0, 0, 45));
    fold.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(QRectF(spine - 14, spread.top(), 28, spread.height()), fold);
}

void BookView::gestureEnded(QPointF start, QPointF end) {
    const QPointF move = end - start;
    // A swipe needs at least 60 pixels sideways and more sideways than vertical travel; moving
    // left goes forward.
    if (std::abs(move.x()) >= kSwipe && std::abs(move.x()) > std::abs(move.y())) {
        if (move.x() < 0)
            next();
        else
            previous();
        return;
    }
    // Any other move of 60 or more by Manhattan length is a drag that does nothing.
    if (move.manhattanLength() >= kSwipe) return;
    const QRectF spread = spreadRect();
    if (!spread.contains(end)) return;
    // A tap turns only in the outer 30 % of the spread. On a spread 776 wide, a tap within about
    // 233 pixels of the left edge goes back, one within 233 of the right edge goes forward, and
    // the middle 40 % does nothing.
    const qreal edge = spread.width() * kEdgeShare;
    if (end.x() <= spread.left() + edge)
        previous();
    else if (end.x() >= spread.right() - edge)
        next();
}

void BookView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressed_ = true;
    pressAt_ = event->position();
}

void BookView::mouseReleaseEvent(QMouseEvent* event) {
    // A release with no left press seen by this widget is ignored.
    if (event->button() != Qt::LeftButton || !pressed_) return;
    pressed_ = false;
    gestureEnded(pressAt_, event->position());
}

void BookView::wheelEvent(QWheelEvent* event) {
    // One gesture turns one page: a touchpad flick goes on sending wheel events for a second.
    // A pause of kWheelQuietMs between events starts a new gesture.
    const quint64 at = event->timestamp();
    // More than 250 ms since the last wheel event, or a timestamp going backwards, starts a new
    // gesture.
    if (at - lastWheelAt_ > kWheelQuietMs || at < lastWheelAt_) {
        wheelRest_ = 0;
        wheelDone_ = false;
    }
    lastWheelAt_ = at;
    event->accept();
    if (wheelDone_) return;
    wheelRest_ += event->angleDelta().y();
    // A touchpad sending 40, 40 and 40, for example, reaches 120 on the third event and turns
    // once; the rest of the flick is accepted but ignored until a pause. Scrolling down gives
    // negative values and goes forward.
    if (std::abs(wheelRest_) < 120) return;
    wheelDone_ = true;
    if (wheelRest_ < 0)
        next();
    else
        previous();
}

bool BookView::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd: {
            auto* touch = static_cast<QTouchEvent*>(event);
            const QList<QEventPoint>& points = touch->points();
            // Accepting TouchBegin makes Qt deliver the updates and the end; the first point's
            // start is kept for the gesture.
            if (event->type() == QEvent::TouchBegin) {
                manyFingers_ = false;
                if (!points.isEmpty()) pressAt_ = points.first().position();
            }
            // Two fingers pinch or scroll; only one finger swipes or taps.
            if (points.size() > 1) manyFingers_ = true;
            // One moment with two or more points anywhere in the gesture cancels its turn.
            if (event->type() == QEvent::TouchEnd && !manyFingers_ && !points.isEmpty())
                gestureEnded(pressAt_, points.first().position());
            event->accept();
            return true;
        }
        case QEvent::TouchCancel:
            // A cancelled touch turns nothing.
            manyFingers_ = true;
            event->accept();
            return true;
        default:
            return QWidget::event(event);
    }
}

}  // namespace qbt
