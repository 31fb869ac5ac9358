#pragma once

#include "shelf.h"

#include <QAbstractListModel>
#include <QImage>
#include <QListView>
#include <vector>

namespace qbt {

// The shelf's entries: a heading for each category, then its books. Covers are read when their
// tile is first drawn, at tile size.
class ShelfModel : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role { HeadingRole = Qt::UserRole + 1, DataRowRole };
    static constexpr int kCoverWidth = 176;
    static constexpr int kCoverHeight = 129;

    using QAbstractListModel::QAbstractListModel;
    void setGroups(const std::vector<ShelfGroup>& groups);
    int bookCount() const { return books_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    struct Entry {
        bool heading = false;
        QString text;  // category or book name
        QString folder;
        int dataRow = 0;
        mutable bool coverRead = false;
        mutable QImage cover;
    };
    std::vector<Entry> entries_;
    int books_ = 0;
};

// The tiles of the generated books under their category headings; a click or Enter on a book
// asks for it to be opened.
class BookShelf : public QListView {
    Q_OBJECT
  public:
    explicit BookShelf(QWidget* parent);
    ShelfModel* shelfModel() const { return model_; }
    // The entry of the book shown n-th (from 0), for tests and keyboard starts.
    QModelIndex bookIndex(int n) const;

  Q_SIGNALS:
    void openRequested(int dataRow);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    ShelfModel* model_;
};

}  // namespace qbt
