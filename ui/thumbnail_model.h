#pragma once

#include <QAbstractListModel>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <vector>

namespace qbt {

// The pages of an e-book for the thumbnail grid: one row a page, in page order. Thumbnails are
// read when a cell is first drawn, never the page pictures. In the maintenance view each page has
// a check box (Qt::CheckStateRole).
class ThumbnailModel : public QAbstractListModel {
    Q_OBJECT
  public:
    struct Picture {
        QString picId;
        QString file;       // page picture's file name
        QString thumbPath;  // full path of its thumbnail
    };
    enum Role { FileRole = Qt::UserRole + 1, ThumbnailSizeRole };

    ThumbnailModel(bool checkable, QObject* parent);

    void setPictures(std::vector<Picture> pictures);  // nothing checked
    const std::vector<Picture>& pictures() const { return pictures_; }
    int count() const { return static_cast<int>(pictures_.size()); }

    // Puts the pages in the order of the given old positions (from 1); each page keeps its check
    // box and its thumbnail. One change of the model's layout.
    void reorder(const std::vector<int>& order);

    // Reads the thumbnails of these pages again the next time their cells are drawn (they were
    // made anew); checks and order stay.
    void reloadThumbnails(const QStringList& files);

    bool isChecked(int row) const;
    void setAllChecked(bool checked);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    const QPixmap& thumbnail(int row) const;

    bool checkable_;
    std::vector<Picture> pictures_;
    std::vector<char> checked_;
    mutable std::vector<QPixmap> thumbs_;
    mutable std::vector<char> loaded_;
};

}  // namespace qbt
