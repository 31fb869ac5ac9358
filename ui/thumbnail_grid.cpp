#include "thumbnail_grid.h"

#include "style.h"

#include <QHelpEvent>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolTip>

namespace qbt {

namespace {
const QColor kSelected{224, 224, 224};
const QColor kMarker{0x2F, 0x6F, 0xD8};
const QColor kCanvas{0xEF, 0xE6, 0xD8};
constexpr int kCheckBoxHeight = 17;  // 255 twips
}  // namespace

ThumbnailGrid::ThumbnailGrid(Mode mode, int viewportWidthTwips, int viewportHeightTwips,
                             QWidget* parent)
    : QAbstractScrollArea(parent),
      mode_(mode),
      viewportWidthTwips_(viewportWidthTwips),
      viewportHeightTwips_(viewportHeightTwips) {
    setObjectName(QStringLiteral("Picture1"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    verticalScrollBar()->setObjectName(QStringLiteral("VScroll1"));
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setPageStep(1);
    viewport()->setMouseTracking(true);
    layoutThumbnails();
}

void ThumbnailGrid::layoutThumbnails() {
    geometry_ = thumbGridGeometry(count(), 6, viewportWidthTwips_, viewportHeightTwips_,
                                  mode_ == Mode::Maintenance ? 255 : 0);
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, geometry_.scrollMax);
    bar->setValue(0);
    bar->setEnabled(geometry_.scrollEnabled);
    viewport()->update();
}

void ThumbnailGrid::setPictures(std::vector<Picture> pictures) {
    pictures_ = std::move(pictures);
    const size_t n = pictures_.size();
    thumbs_.assign(n, QPixmap());
    loaded_.assign(n, 0);
    checked_.assign(n, 0);
    selected_.assign(n, 0);
    markerCell_ = 0;
    dragging_ = false;
    layoutThumbnails();
}

void ThumbnailGrid::reorder(const std::vector<int>& order) {
    std::vector<Picture> pictures;
    std::vector<QPixmap> thumbs;
    std::vector<char> loaded, checked;
    for (int old : order) {
        const size_t i = static_cast<size_t>(old - 1);
        pictures.push_back(pictures_[i]);
        thumbs.push_back(thumbs_[i]);
        loaded.push_back(loaded_[i]);
        checked.push_back(checked_[i]);
    }
    pictures_ = std::move(pictures);
    thumbs_ = std::move(thumbs);
    loaded_ = std::move(loaded);
    checked_ = std::move(checked);
    selected_.assign(pictures_.size(), 0);
    viewport()->update();
}

bool ThumbnailGrid::isChecked(int k) const {
    return k >= 1 && k <= count() && checked_[k - 1];
}

void ThumbnailGrid::setChecked(int k, bool checked) {
    if (k < 1 || k > count()) return;
    checked_[k - 1] = checked;
    viewport()->update();
}

void ThumbnailGrid::setAllChecked(bool checked) {
    std::fill(checked_.begin(), checked_.end(), checked ? 1 : 0);
    viewport()->update();
}

std::vector<int> ThumbnailGrid::checkedCells() const {
    std::vector<int> cells;
    for (int k = 1; k <= count(); ++k)
        if (checked_[k - 1]) cells.push_back(k);
    return cells;
}

bool ThumbnailGrid::isSelected(int k) const {
    return k >= 1 && k <= count() && selected_[k - 1];
}

std::vector<int> ThumbnailGrid::selectedCells() const {
    std::vector<int> cells;
    for (int k = 1; k <= count(); ++k)
        if (selected_[k - 1]) cells.push_back(k);
    return cells;
}

int ThumbnailGrid::scrollOffset() const {
    const int canvas = geometry_.canvasHeightTwips / 15;
    const int view = viewportHeightTwips_ / 15;
    if (geometry_.scrollMax <= 0) return 0;
    // Each step moves the canvas by an equal share of the part that does not fit.
    return (canvas - view) * verticalScrollBar()->value() / geometry_.scrollMax;
}

QRect ThumbnailGrid::cellRect(int k) const {
    return QRect(geometry_.cellLeft(k), geometry_.cellTop(k) - scrollOffset(), geometry_.cellWidth,
                 geometry_.cellHeight);
}

QRect ThumbnailGrid::thumbnailRect(int k) const {
    const QRect cell = cellRect(k);
    const QSize natural = k >= 1 && k <= count() && loaded_[k - 1] && !thumbs_[k - 1].isNull()
                              ? thumbs_[k - 1].size()
                              : QSize(120, 88);
    const ThumbPlacement p = thumbPlacement(natural.width(), natural.height(), geometry_.imageBox);
    return QRect(cell.left() + p.left / 15, cell.top() + p.top / 15, p.width / 15, p.height / 15);
}

QRect ThumbnailGrid::checkBoxRect(int k) const {
    const QRect cell = cellRect(k);
    return QRect(cell.left() + 3, cell.top() + 10 + geometry_.imageBox, cell.width() - 4,
                 kCheckBoxHeight);
}

int ThumbnailGrid::cellAt(const QPoint& pos) const {
    for (int k = 1; k <= count(); ++k)
        if (cellRect(k).contains(pos)) return k;
    return 0;
}

const QPixmap& ThumbnailGrid::thumbnail(int k) {
    const size_t i = static_cast<size_t>(k - 1);
    if (!loaded_[i]) {
        loaded_[i] = 1;
        // Thumbnails only, never the page pictures.
        QImageReader reader(pictures_[i].thumbPath);
        thumbs_[i] = QPixmap::fromImage(reader.read());
    }
    return thumbs_[i];
}

void ThumbnailGrid::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QRect visible = viewport()->rect();
    painter.fillRect(visible, kCanvas);
    QFont numberFont = font();
    numberFont.setPixelSize(12);
    QFont captionFont = font();
    captionFont.setPixelSize(11);
    captionFont.setLetterSpacing(QFont::PercentageSpacing, 96);
    for (int k = 1; k <= count(); ++k) {
        const QRect cell = cellRect(k);
        if (!cell.intersects(visible)) continue;
        painter.save();
        painter.setClipRect(cell);
        painter.fillRect(cell, isSelected(k) ? kSelected : QColor(Qt::white));
        const QPixmap& thumb = thumbnail(k);
        if (!thumb.isNull()) painter.drawPixmap(thumbnailRect(k), thumb);
        painter.setFont(numberFont);
        painter.setPen(style::kText);
        painter.drawText(cell.adjusted(0, 3, -5, 0), Qt::AlignRight | Qt::AlignTop,
                         QString::number(k));
        if (mode_ == Mode::Maintenance) {
            QStyleOptionButton box;
            box.initFrom(this);
            box.rect = checkBoxRect(k);
            box.text = shortCaption(pictures_[static_cast<size_t>(k - 1)].file);
            box.state =
                QStyle::State_Enabled | (isChecked(k) ? QStyle::State_On : QStyle::State_Off);
            painter.setFont(captionFont);
            style()->drawControl(QStyle::CE_CheckBox, &box, &painter, this);
        }
        painter.restore();
    }
    if (markerCell_ > 0) {
        const QRect target = cellRect(markerCell_);
        painter.setPen(QPen(kMarker, 2));
        painter.drawLine(target.left() - 2, target.top(), target.left() - 2, target.bottom());
    }
}

void ThumbnailGrid::mousePressEvent(QMouseEvent* event) {
    const int k = cellAt(event->position().toPoint());
    if (k == 0) return;
    if (mode_ == Mode::Maintenance) {
        if (event->button() == Qt::LeftButton &&
            checkBoxRect(k).contains(event->position().toPoint())) {
            setChecked(k, !isChecked(k));
            Q_EMIT checkedChanged(k, isChecked(k));
        }
        return;  // pictures cannot be moved here
    }
    selected_[static_cast<size_t>(k - 1)] =
        (event->modifiers() & Qt::ControlModifier) ? !selected_[static_cast<size_t>(k - 1)] : 1;
    dragging_ = !(event->modifiers() & Qt::ControlModifier);
    viewport()->update();
}

void ThumbnailGrid::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    // Leaving a panel keeps the marker where it was.
    const int k = cellAt(event->position().toPoint());
    if (k > 0 && k != markerCell_) {
        markerCell_ = k;
        viewport()->update();
    }
}

void ThumbnailGrid::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_) return;
    dragging_ = false;
    const int k = cellAt(event->position().toPoint());
    if (k == 0) {  // released between cells: the picture stays selected for the next drop
        markerCell_ = 0;
        viewport()->update();
        return;
    }
    markerCell_ = 0;
    const std::vector<int> selection = selectedCells();
    selected_.assign(pictures_.size(), 0);
    viewport()->update();
    Q_EMIT dropped(k, selection);
}

void ThumbnailGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    const int k = cellAt(event->position().toPoint());
    if (k > 0 && thumbnailRect(k).intersected(cellRect(k)).contains(event->position().toPoint()))
        Q_EMIT openRequested(k);
}

void ThumbnailGrid::scrollContentsBy(int, int) {
    viewport()->update();
}

bool ThumbnailGrid::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip && mode_ == Mode::Maintenance) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int k = cellAt(viewport()->mapFrom(this, help->pos()));
        if (k > 0)
            QToolTip::showText(help->globalPos(), pictures_[static_cast<size_t>(k - 1)].file, this);
        else
            QToolTip::hideText();
        return true;
    }
    return QAbstractScrollArea::event(event);
}

}  // namespace qbt
