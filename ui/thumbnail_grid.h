#pragma once

#include "pictures.h"
#include "thumbnail_model.h"

#include <QListView>
#include <QString>
#include <vector>

namespace qbt {

// The pages of an e-book as cells of six columns over a ThumbnailModel: a white panel with the
// thumbnail, the page number and, in the maintenance view, a check box with the short file name.
// Cells are drawn by a delegate and found by arithmetic, so a book of thousands of pages opens at
// once. In the quick sort's mode a press selects a cell and starts a drag; releasing over a cell
// drops the selection in front of it.
//
// Keyboard: arrows, Home/End and Page Up/Down move the current cell; Enter opens its picture. In
// the maintenance view Space checks it, Ctrl+A checks all (or none when all are) and Delete asks
// for the checked pages to go; in the quick sort Space selects, Ctrl+A selects all and Ctrl+arrows
// move the current picture.
class ThumbnailGrid : public QListView {
    Q_OBJECT
  public:
    enum class Mode { Maintenance, QuickSort };
    using Picture = ThumbnailModel::Picture;

    ThumbnailGrid(Mode mode, int viewportWidthTwips, int viewportHeightTwips, QWidget* parent);

    void setPictures(std::vector<Picture> pictures);  // back to the top, nothing checked
    const std::vector<Picture>& pictures() const { return model_->pictures(); }
    int count() const { return model_->count(); }
    const ThumbGridGeometry& geometry() const { return geometry_; }
    ThumbnailModel* pictureModel() const { return model_; }

    // Re-orders the cells to the given old positions (from 1); selection cleared.
    void reorder(const std::vector<int>& order);

    bool isChecked(int k) const;
    void setChecked(int k, bool checked);
    void setAllChecked(bool checked);
    std::vector<int> checkedCells() const;

    bool isSelected(int k) const;
    std::vector<int> selectedCells() const;
    bool markerVisible() const { return markerCell_ > 0; }
    int markerCell() const { return markerCell_; }
    int currentCell() const;  // 0 when none

    // Cell k's panel, in viewport coordinates.
    QRect cellRect(int k) const;
    QRect checkBoxRect(int k) const;
    QRect thumbnailRect(int k) const;
    int cellAt(const QPoint& viewportPos) const;  // 0 when between or outside cells
    int scrollOffset() const;                     // pixels the canvas is moved up

    QRect visualRect(const QModelIndex& index) const override;
    QModelIndex indexAt(const QPoint& point) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

  Q_SIGNALS:
    void checkedChanged(int k, bool checked);
    void openRequested(int k);
    void dropped(int cell, const std::vector<int>& selection);
    void deleteRequested();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    void updateGeometries() override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override { return scrollOffset(); }
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }

  private:
    class Delegate;
    void layoutThumbnails();
    void toggleChecked(int k);
    void moveCurrentPicture(int steps);

    Mode mode_;
    int viewportWidthTwips_;
    int viewportHeightTwips_;
    ThumbGridGeometry geometry_;
    ThumbnailModel* model_;
    bool dragging_ = false;
    int markerCell_ = 0;
};

}  // namespace qbt
