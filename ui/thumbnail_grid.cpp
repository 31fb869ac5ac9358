/*
 * Shows pictures as a grid of numbered cells in a QListView whose layout is computed, not
 * measured. thumbGridGeometry turns the picture count and the viewport size in twips into columns,
 * cell sizes and a row-based scroll range. cellRect, cellAt, visualRect and indexAt all work from
 * that geometry, with cells numbered from 1 while model rows start at 0. In maintenance mode cells
 * carry painted check boxes; in quick-sort mode they are selected and dragged, and moves are
 * reported through dropped for the owner to apply.
 */
#include "thumbnail_grid.h"

#include "style.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QToolTip>

namespace qbt {

namespace {
// Fill of a selected cell; unselected cells are white.
const QColor kSelected{224, 224, 224};
// Colour of the insertion line drawn left of the drop target during a drag.
const QColor kMarker{0x2F, 0x6F, 0xD8};
// Background of the viewport behind and between cells.
const QColor kCanvas{0xEF, 0xE6, 0xD8};
constexpr int kCheckBoxHeight = 17;  // 255 twips
}  // namespace

// Draws one cell in the rectangle the grid gives it.
class ThumbnailGrid::Delegate : public QStyledItemDelegate {
  public:
    // grid_ supplies geometry, mode, font and style at paint time, so this delegate only works
    // with the grid that creates it.
    explicit Delegate(ThumbnailGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        // Fixed: no thumbnail is read to lay the cells out.
        return {grid_->geometry_.cellWidth, grid_->geometry_.cellHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QRect cell = option.rect;
        // k is the 1-based cell number, which is also the number drawn in the cell's corner.
        const int k = index.row() + 1;
        painter->save();
        // The clip keeps a thumbnail or caption from spilling into neighbouring cells.
        painter->setClipRect(cell);
        painter->fillRect(cell,
                          option.state & QStyle::State_Selected ? kSelected : QColor(Qt::white));
        const QPixmap thumb = index.data(Qt::DecorationRole).value<QPixmap>();
        // The thumbnail rect comes from the grid, so it follows the picture's natural size and the
        // current scroll offset.
        if (!thumb.isNull()) painter->drawPixmap(grid_->thumbnailRect(k), thumb);
        QFont numberFont = grid_->font();
        numberFont.setPixelSize(12);
        painter->setFont(numberFont);
        painter->setPen(style::kText);
        painter->drawText(cell.adjusted(0, 3, -5, 0), Qt::AlignRight | Qt::AlignTop,
                          QString::number(k));
        if (grid_->mode_ == Mode::Maintenance) {
            QFont captionFont = grid_->font();
            captionFont.setPixelSize(11);
            captionFont.setLetterSpacing(QFont::PercentageSpacing, 96);
            QStyleOptionButton box;
            box.initFrom(grid_);
            box.rect = grid_->checkBoxRect(k);
            box.text = shortCaption(index.data(ThumbnailModel::FileRole).toString());
            // Only Checked draws the box as on; any other state draws as off.
            box.state = QStyle::State_Enabled |
                        (index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked
                             ? QStyle::State_On
                             : QStyle::State_Off);
            painter->setFont(captionFont);
            // The check box is drawn with the grid's style but is not a child widget, so clicks on
            // it are hit-tested in mousePressEvent through checkBoxRect.
            grid_->style()->drawControl(QStyle::CE_CheckBox, &box, painter, grid_);
        }
        if (option.state & QStyle::State_HasFocus) {
            // Where the keyboard is: a frame a teacher sees across the room.
            painter->setPen(QPen(style::kAccent, 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(cell.adjusted(1, 1, -1, -1));
        }
        // Restoring undoes the clip, pen and font, so the next cell starts from the grid painter's
        // own state.
        painter->restore();
    }

  private:
    ThumbnailGrid* grid_;
};

ThumbnailGrid::ThumbnailGrid(Mode mode, int viewportWidthTwips, int viewportHeightTwips,
                             QWidget* parent)
    : QListView(parent),
      mode_(mode),
      viewportWidthTwips_(viewportWidthTwips),
      viewportHeightTwips_(viewportHeightTwips),
      model_(new ThumbnailModel(mode == Mode::Maintenance, this)) {
    setObjectName(QStringLiteral("Picture1"));
    setAccessibleName(mode == Mode::Maintenance ? QStringLiteral("電子書的頁面")
                                                : QStringLiteral("快速排序的頁面"));
    setFrameShape(QFrame::NoFrame);
    // The base view's own layout is only partly used; the geometry overrides below decide where
    // each cell is and what is under the mouse.
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Fixed);
    setUniformItemSizes(true);
    setWrapping(true);
    setSpacing(0);
    setDragEnabled(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Only quick-sort mode selects; maintenance mode marks pictures by check state instead.
    setSelectionMode(mode == Mode::QuickSort ? QAbstractItemView::ExtendedSelection
                                             : QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always shown; updateGeometries disables it when every row fits.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    verticalScrollBar()->setObjectName(QStringLiteral("VScroll1"));
    setItemDelegate(new Delegate(this));
    setModel(model_);
    // Mouse tracking also delivers moves with no button held; mouseMoveEvent ignores them unless
    // dragging_ is set.
    viewport()->setMouseTracking(true);
    // Runs on the still-empty model, so geometry_ is set before the first paint.
    layoutThumbnails();
}

void ThumbnailGrid::layoutThumbnails() {
    // Maintenance cells reserve 255 twips, the 17-pixel check-box height, below the image;
    // quick-sort cells reserve none.
    geometry_ = thumbGridGeometry(count(), 6, viewportWidthTwips_, viewportHeightTwips_,
                                  mode_ == Mode::Maintenance ? 255 : 0);
    // The grid width adds the same 5-pixel gap that cellAt assumes between columns, so the base
    // view and hit testing agree on the column pitch.
    setGridSize(QSize(geometry_.cellWidth + 5, geometry_.rowPitch));
    updateGeometries();
    // Back to the top, because the old value may lie outside the new range.
    verticalScrollBar()->setValue(0);
    viewport()->update();
}

void ThumbnailGrid::updateGeometries() {
    // The scroll bar moves by rows: each step an equal share of what does not fit.
    QAbstractItemView::updateGeometries();  // NOLINT(bugprone-parent-virtual-call)
    QScrollBar* bar = verticalScrollBar();
    bar->setSingleStep(1);
    bar->setPageStep(1);
    // With steps of 1, the value is a step from 0 to scrollMax; scrollOffset turns it into pixels.
    bar->setRange(0, geometry_.scrollMax);
    bar->setEnabled(geometry_.scrollEnabled);
}

void ThumbnailGrid::setPictures(std::vector<Picture> pictures) {
    model_->setPictures(std::move(pictures));
    // A new picture set drops any drag in progress and its marker.
    markerCell_ = 0;
    dragging_ = false;
    layoutThumbnails();
}

void ThumbnailGrid::reorder(const std::vector<int>& order) {
    model_->reorder(order);
    // After the rows move, the selected indexes would point at other pictures, so the selection is
    // cleared.
    selectionModel()->clearSelection();
    viewport()->update();
}

bool ThumbnailGrid::isChecked(int k) const {
    return model_->isChecked(k - 1);
}

void ThumbnailGrid::setChecked(int k, bool checked) {
    // Out-of-range cells are ignored. The change goes through setData so the view is told.
    if (k < 1 || k > count()) return;
    model_->setData(model_->index(k - 1), checked ? Qt::Checked : Qt::Unchecked,
                    Qt::CheckStateRole);
}

void ThumbnailGrid::setAllChecked(bool checked) {
    model_->setAllChecked(checked);
    viewport()->update();
}

std::vector<int> ThumbnailGrid::checkedCells() const {
    std::vector<int> cells;
    // Cells come out in ascending order, e.g. {2, 5} when cells 2 and 5 are checked.
    for (int k = 1; k <= count(); ++k)
        if (isChecked(k)) cells.push_back(k);
    return cells;
}

bool ThumbnailGrid::isSelected(int k) const {
    return k >= 1 && k <= count() && selectionModel()->isSelected(model_->index(k - 1));
}

std::vector<int> ThumbnailGrid::selectedCells() const {
    std::vector<int> cells;
    for (const QModelIndex& index : selectionModel()->selectedIndexes())
        cells.push_back(index.row() + 1);
    // selectedIndexes has no set order, so the cells are sorted: selecting 7 and then 3 gives {3,
    // 7}.
    std::sort(cells.begin(), cells.end());
    return cells;
}

int ThumbnailGrid::currentCell() const {
    const QModelIndex current = currentIndex();
    // 0 means no current cell, the same 0 that cellAt uses for a point over no cell.
    return current.isValid() ? current.row() + 1 : 0;
}

int ThumbnailGrid::scrollOffset() const {
    const int canvas = geometry_.canvasHeightTwips / 15;
    const int view = viewportHeightTwips_ / 15;
    if (geometry_.scrollMax <= 0) return 0;
    // The overflow is spread evenly over the steps. For example, a 900 px canvas, a 600 px view,
    // scrollMax 4 and value 2 give (900 - 600) * 2 / 4 = 150 px.
    return (canvas - view) * verticalScrollBar()->value() / geometry_.scrollMax;
}

QRect ThumbnailGrid::cellRect(int k) const {
    // Layout position minus the scroll offset, so rects are in viewport coordinates and negative
    // above the view.
    return QRect(geometry_.cellLeft(k), geometry_.cellTop(k) - scrollOffset(), geometry_.cellWidth,
                 geometry_.cellHeight);
}

QRect ThumbnailGrid::thumbnailRect(int k) const {
    const QRect cell = cellRect(k);
    // A cell outside the model is placed with a 120 by 88 size.
    const QSize natural =
        k >= 1 && k <= count()
            ? model_->index(k - 1).data(ThumbnailModel::ThumbnailSizeRole).toSize()
            : QSize(120, 88);
    const ThumbPlacement p = thumbPlacement(natural.width(), natural.height(), geometry_.imageBox);
    // thumbPlacement works in twips, so each value is divided by 15 to get pixels.
    return QRect(cell.left() + p.left / 15, cell.top() + p.top / 15, p.width / 15, p.height / 15);
}

QRect ThumbnailGrid::checkBoxRect(int k) const {
    const QRect cell = cellRect(k);
    return QRect(cell.left() + 3, cell.top() + 10 + geometry_.imageBox, cell.width() - 4,
                 kCheckBoxHeight);
}

int ThumbnailGrid::cellAt(const QPoint& pos) const {
    // Arithmetic, not a search: the column and row under the point, then whether it is inside
    // that cell's panel rather than in the gap beside it.
    const int x = pos.x() - 5;
    // 5 px is the margin before the first row and column; adding the scroll offset turns viewport
    // y into layout y.
    const int y = pos.y() + scrollOffset() - 5;
    if (x < 0 || y < 0) return 0;
    const int column = x / (geometry_.cellWidth + 5);
    const int row = y / geometry_.rowPitch;
    if (column >= geometry_.columns) return 0;
    const int k = row * geometry_.columns + column + 1;
    // Take 4 columns, cellWidth 150, rowPitch 200, no scroll and the point (320, 260). x 315 gives
    // column 2 and y 255 gives row 1, so k = 1 * 4 + 2 + 1 = 7. Cell 7 is returned only if it
    // exists and its rect holds the point.
    return k <= count() && cellRect(k).contains(pos) ? k : 0;
}

QRect ThumbnailGrid::visualRect(const QModelIndex& index) const {
    // This and indexAt make the base view's selection, hit testing and keyboard handling use the
    // computed layout.
    return index.isValid() ? cellRect(index.row() + 1) : QRect();
}

QModelIndex ThumbnailGrid::indexAt(const QPoint& point) const {
    const int k = cellAt(point);
    return k > 0 ? model_->index(k - 1) : QModelIndex();
}

void ThumbnailGrid::scrollTo(const QModelIndex& index, ScrollHint) {
    // The scroll hint is ignored, and nothing scrolls while the bar is disabled.
    if (!index.isValid() || !geometry_.scrollEnabled) return;
    QScrollBar* bar = verticalScrollBar();
    const int k = index.row() + 1;
    while (bar->value() > 0 && cellRect(k).top() < 0) bar->setValue(bar->value() - 1);
    while (bar->value() < bar->maximum() && cellRect(k).bottom() > viewport()->height())
        bar->setValue(bar->value() + 1);
}

QModelIndex ThumbnailGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    if (count() == 0) return {};
    const int columns = geometry_.columns;
    // At least one row, and each max guards against division by zero.
    const int rowsInView = std::max(1, viewport()->height() / std::max(1, geometry_.rowPitch));
    // With no current cell, movement starts from cell 1.
    int k = std::max(currentCell(), 1);
    switch (action) {
        case MoveLeft:
        case MovePrevious:
            --k;
            break;
        case MoveRight:
        case MoveNext:
            ++k;
            break;
        case MoveUp:
            // Up and Down stay put when there is no row above or no cell below, rather than
            // clamping.
            if (k > columns) k -= columns;
            break;
        case MoveDown:
            if (k + columns <= count()) k += columns;
            break;
        case MoveHome:
            k = 1;
            break;
        case MoveEnd:
            k = count();
            break;
        case MovePageUp:
            k -= columns * rowsInView;
            break;
        case MovePageDown:
            k += columns * rowsInView;
            break;
    }
    // Other moves may overshoot and are clamped. For example, with 10 pictures, 4 columns and 2
    // rows in view, PageDown from 7 reaches 15 and is clamped to 10.
    return model_->index(std::clamp(k, 1, count()) - 1);
}

void ThumbnailGrid::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) {
    QItemSelection selection;
    const QRect area = rect.normalized();
    // Every cell whose viewport rect meets the normalized rectangle is selected, using the
    // caller's flags.
    for (int k = 1; k <= count(); ++k)
        if (cellRect(k).intersects(area))
            selection.select(model_->index(k - 1), model_->index(k - 1));
    selectionModel()->select(selection, flags);
}

QRegion ThumbnailGrid::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    for (const QModelIndex& index : selection.indexes()) region += visualRect(index);
    return region;
}

// Replaces QListView's painting entirely: the canvas fill, then the delegate's cells, then the
// drop marker on top.
void ThumbnailGrid::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QRect visible = viewport()->rect();
    painter.fillRect(visible, kCanvas);
    if (count() > 0) {
        // Only the rows in view are drawn.
        const int firstRow = std::max(0, (scrollOffset() - 5) / geometry_.rowPitch);
        const int lastRow = (scrollOffset() + visible.height()) / geometry_.rowPitch;
        const int first = firstRow * geometry_.columns + 1;
        const int last = std::min(count(), (lastRow + 1) * geometry_.columns);
        const QModelIndex current = currentIndex();
        for (int k = first; k <= last; ++k) {
            const QModelIndex index = model_->index(k - 1);
            QStyleOptionViewItem option;
            initViewItemOption(&option);
            option.rect = cellRect(k);
            // Cells in the edge rows can still lie outside the view; those are skipped.
            if (!option.rect.intersects(visible)) continue;
            if (selectionModel()->isSelected(index)) option.state |= QStyle::State_Selected;
            // The focus frame shows only while the grid holds keyboard focus.
            if (index == current && hasFocus()) option.state |= QStyle::State_HasFocus;
            itemDelegate()->paint(&painter, option, index);
        }
    }
    if (markerCell_ > 0) {
        const QRect target = cellRect(markerCell_);
        painter.setPen(QPen(kMarker, 2));
        // The line runs 2 px left of the target cell, in front of the picture that a drop would
        // come before.
        painter.drawLine(target.left() - 2, target.top(), target.left() - 2, target.bottom());
    }
}

void ThumbnailGrid::toggleChecked(int k) {
    setChecked(k, !isChecked(k));
    // The state is read back after the change, so the signal carries what the model now holds.
    Q_EMIT checkedChanged(k, isChecked(k));
}

void ThumbnailGrid::mousePressEvent(QMouseEvent* event) {
    const int k = cellAt(event->position().toPoint());
    if (k == 0) return;
    const QModelIndex index = model_->index(k - 1);
    // NoUpdate moves the keyboard cursor to the clicked cell without touching the selection.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    if (mode_ == Mode::Maintenance) {
        // Only a left click inside the check box toggles it; a click elsewhere just moves the
        // cursor.
        if (event->button() == Qt::LeftButton &&
            checkBoxRect(k).contains(event->position().toPoint()))
            toggleChecked(k);
        return;  // pictures cannot be moved here
    }
    const bool control = event->modifiers() & Qt::ControlModifier;
    // Ctrl toggles the cell and starts no drag. A plain press adds the cell, keeping earlier
    // selections, and starts a drag.
    selectionModel()->select(index,
                             control ? QItemSelectionModel::Toggle : QItemSelectionModel::Select);
    dragging_ = !control;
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
    markerCell_ = 0;
    if (k == 0) {  // released between cells: the picture stays selected for the next drop
        viewport()->update();
        return;
    }
    // The selection is read before it is cleared, so dragging cells 2 and 3 onto cell 5 emits
    // dropped(5, {2, 3}).
    const std::vector<int> selection = selectedCells();
    selectionModel()->clearSelection();
    viewport()->update();
    Q_EMIT dropped(k, selection);
}

void ThumbnailGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    const int k = cellAt(event->position().toPoint());
    // Only a double click on the visible part of the thumbnail opens it, not one on the number or
    // caption.
    if (k > 0 && thumbnailRect(k).intersected(cellRect(k)).contains(event->position().toPoint()))
        Q_EMIT openRequested(k);
}

void ThumbnailGrid::moveCurrentPicture(int steps) {
    const int k = currentCell();
    if (k == 0) return;
    const int to = k + steps;  // the place it takes
    if (to < 1 || to > count() || to == k) return;
    // Dropped in front of the picture that is to follow it.
    Q_EMIT dropped(steps < 0 ? to : to + 1, {k});
    // The cursor moves to the new place, and scrollTo brings it into view.
    selectionModel()->setCurrentIndex(model_->index(to - 1), QItemSelectionModel::NoUpdate);
    scrollTo(currentIndex());
}

void ThumbnailGrid::keyPressEvent(QKeyEvent* event) {
    const int k = currentCell();
    const bool control = event->modifiers() & Qt::ControlModifier;
    if (event == QKeySequence::SelectAll) {
        if (mode_ == Mode::Maintenance) {
            // The select-all shortcut toggles: if every cell is checked, all are unchecked,
            // otherwise all are checked. One checkedChanged follows per cell, and an empty grid
            // emits none.
            const bool all = count() > 0 && static_cast<int>(checkedCells().size()) == count();
            setAllChecked(!all);
            for (int c = 1; c <= count(); ++c) Q_EMIT checkedChanged(c, !all);
        } else {
            selectAll();
        }
        return;
    }
    switch (event->key()) {
        case Qt::Key_Space:
            // Without a current cell, Space is passed on to QListView.
            if (k == 0) break;
            if (mode_ == Mode::Maintenance)
                toggleChecked(k);
            else
                selectionModel()->select(currentIndex(), QItemSelectionModel::Toggle);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (k > 0) Q_EMIT openRequested(k);
            return;
        case Qt::Key_Delete:
            // Delete is consumed in both modes but only signals in maintenance mode.
            if (mode_ == Mode::Maintenance) Q_EMIT deleteRequested();
            return;
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            // Ctrl+Left and Ctrl+Right move the picture by one cell, Ctrl+Up and Ctrl+Down by one
            // row of columns. Plain arrows reach moveCursor through QListView.
            if (control && mode_ == Mode::QuickSort) {
                const int columns = geometry_.columns;
                const int key = event->key();
                moveCurrentPicture(key == Qt::Key_Left    ? -1
                                   : key == Qt::Key_Right ? 1
                                   : key == Qt::Key_Up    ? -columns
                                                          : columns);
                return;
            }
            break;
        default:
            break;
    }
    // Everything not handled above goes to QListView, which calls moveCursor for navigation.
    QListView::keyPressEvent(event);
}

void ThumbnailGrid::scrollContentsBy(int, int) {
    // The viewport is repainted rather than scrolled by pixels, because paintEvent places every
    // cell from scrollOffset.
    viewport()->update();
}

bool ThumbnailGrid::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        // The full file name, in the maintenance view only.
        auto* help = static_cast<QHelpEvent*>(event);
        // Outside maintenance mode, or over a gap, any tooltip that is showing is hidden.
        const int k = mode_ == Mode::Maintenance ? cellAt(help->pos()) : 0;
        if (k > 0)
            QToolTip::showText(help->globalPos(), pictures()[static_cast<size_t>(k - 1)].file,
                               this);
        else
            QToolTip::hideText();
        // Every tooltip event is consumed, so the base view shows none of its own.
        return true;
    }
    return QListView::viewportEvent(event);
}

}  // namespace qbt
