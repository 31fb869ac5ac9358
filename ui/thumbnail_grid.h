#pragma once

#include "pictures.h"

#include <QAbstractScrollArea>
#include <QPixmap>
#include <QString>
#include <vector>

namespace qbt {

// The pages of an e-book as cells of six columns: a white panel with the thumbnail, the page
// number and, in the maintenance view, a check box with the short file name. Cells are painted,
// not made of widgets, so a 500-page book stays light. In the quick sort's mode a press selects
// a cell and starts a drag; releasing over a cell drops the selection in front of it.
class ThumbnailGrid : public QAbstractScrollArea {
    Q_OBJECT
  public:
    enum class Mode { Maintenance, QuickSort };
    struct Picture {
        QString picId;
        QString file;       // page picture's file name
        QString thumbPath;  // full path of its thumbnail
    };

    ThumbnailGrid(Mode mode, int viewportWidthTwips, int viewportHeightTwips, QWidget* parent);

    void setPictures(std::vector<Picture> pictures);  // back to the top, nothing checked
    const std::vector<Picture>& pictures() const { return pictures_; }
    int count() const { return static_cast<int>(pictures_.size()); }
    const ThumbGridGeometry& geometry() const { return geometry_; }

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

    // Cell k's panel, in viewport coordinates.
    QRect cellRect(int k) const;
    QRect checkBoxRect(int k) const;
    QRect thumbnailRect(int k) const;
    int cellAt(const QPoint& viewportPos) const;  // 0 when between or outside cells
    int scrollOffset() const;                     // pixels the canvas is moved up

  Q_SIGNALS:
    void checkedChanged(int k, bool checked);
    void openRequested(int k);
    void dropped(int cell, const std::vector<int>& selection);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool event(QEvent* event) override;

  private:
    const QPixmap& thumbnail(int k);
    void layoutThumbnails();

    Mode mode_;
    int viewportWidthTwips_;
    int viewportHeightTwips_;
    ThumbGridGeometry geometry_;
    std::vector<Picture> pictures_;
    std::vector<QPixmap> thumbs_;
    std::vector<char> loaded_;
    std::vector<char> checked_;
    std::vector<char> selected_;
    bool dragging_ = false;
    int markerCell_ = 0;
};

}  // namespace qbt
