/*
 * Turns each page picture into a row of a flat list model, keeping the check box, the cached
 * thumbnail and a "loaded" flag in three vectors that run in step with pictures_. A reset
 * (setPictures) or a layout change (reorder) keeps the vectors at the same length and order.
 * Thumbnails are read from disk only when DecorationRole is first asked for. reloadThumbnails
 * clears the flag so the next draw reads the file again.
 */
#include "thumbnail_model.h"

#include "pictures.h"

#include <QImageReader>

namespace qbt {

ThumbnailModel::ThumbnailModel(bool checkable, QObject* parent)
    : QAbstractListModel(parent), checkable_(checkable) {}

void ThumbnailModel::setPictures(std::vector<Picture> pictures) {
    beginResetModel();
    pictures_ = std::move(pictures);
    const size_t n = pictures_.size();
    // checked_, thumbs_ and loaded_ are indexed by row just like pictures_, so all of them are
    // resized inside the same reset.
    checked_.assign(n, 0);
    thumbs_.assign(n, QPixmap());
    loaded_.assign(n, 0);
    endResetModel();
}

void ThumbnailModel::reorder(const std::vector<int>& order) {
    // A list of the wrong length changes nothing and emits no layout signals.
    if (order.size() != pictures_.size()) return;
    Q_EMIT layoutAboutToBeChanged();
    std::vector<Picture> pictures;
    std::vector<char> checked, loaded;
    std::vector<QPixmap> thumbs;
    // Example: order {3,1,2} makes old page 3 the first row; all four vectors are copied in that
    // order, so a page keeps its check and its cached thumbnail.
    for (int old : order) {
        const size_t i = static_cast<size_t>(old - 1);
        pictures.push_back(pictures_[i]);
        checked.push_back(checked_[i]);
        thumbs.push_back(thumbs_[i]);
        loaded.push_back(loaded_[i]);
    }
    // Indexes that views hold follow their pages.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    for (const QModelIndex& index : before) {
        // A persistent index on row r points at old page r+1, and its new row is where r+1 stands
        // in order. With {3,1,2}, row 0 finds 1 at position 1 and moves to row 1. A page absent
        // from order leaves an invalid index.
        const auto at = std::find(order.begin(), order.end(), index.row() + 1);
        after.append(at == order.end() ? QModelIndex()
                                       : createIndex(static_cast<int>(at - order.begin()), 0));
    }
    pictures_ = std::move(pictures);
    checked_ = std::move(checked);
    thumbs_ = std::move(thumbs);
    loaded_ = std::move(loaded);
    // The remapping happens after the swap and between layoutAboutToBeChanged and layoutChanged,
    // as Qt's layout protocol expects.
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged();
}

bool ThumbnailModel::isChecked(int row) const {
    return row >= 0 && row < count() && checked_[static_cast<size_t>(row)];
}

void ThumbnailModel::setAllChecked(bool checked) {
    std::fill(checked_.begin(), checked_.end(), checked ? 1 : 0);
    // An empty model emits nothing, since index(count() - 1) would be invalid.
    if (count() > 0) Q_EMIT dataChanged(index(0), index(count() - 1), {Qt::CheckStateRole});
}

void ThumbnailModel::reloadThumbnails(const QStringList& files) {
    for (int row = 0; row < count(); ++row) {
        if (!files.contains(pictures_[static_cast<size_t>(row)].file)) continue;
        // Only the flag is cleared; the dataChanged makes views repaint and re-measure, which
        // calls thumbnail() and reads the file again.
        loaded_[static_cast<size_t>(row)] = 0;
        const QModelIndex at = index(row);
        Q_EMIT dataChanged(at, at, {Qt::DecorationRole, ThumbnailSizeRole});
    }
}

int ThumbnailModel::rowCount(const QModelIndex& parent) const {
    // The list is flat, so only the invisible root has rows.
    return parent.isValid() ? 0 : count();
}

// Works from const data() through the mutable thumbs_ and loaded_. The flag is set before the
// read, so an unreadable file gives a null pixmap once rather than a read on every paint.
const QPixmap& ThumbnailModel::thumbnail(int row) const {
    const size_t i = static_cast<size_t>(row);
    if (!loaded_[i]) {
        loaded_[i] = 1;
        QImageReader reader(pictures_[i].thumbPath);
        thumbs_[i] = QPixmap::fromImage(reader.read());
    }
    return thumbs_[i];
}

QVariant ThumbnailModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) return {};
    const Picture& p = pictures_[static_cast<size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            // Rows count from 0 and pages from 1.
            return QString::number(index.row() + 1);  // the page number in the cell's corner
        case Qt::DecorationRole:
            return thumbnail(index.row());
        case Qt::CheckStateRole:
            if (!checkable_) return {};
            return isChecked(index.row()) ? Qt::Checked : Qt::Unchecked;
        case Qt::ToolTipRole:
        case FileRole:
            return p.file;
        case Qt::AccessibleTextRole:
            // What a screen reader says of the cell.
            return QStringLiteral("第 %1 頁，%2").arg(index.row() + 1).arg(p.file) +
                   (checkable_ && isChecked(index.row()) ? QStringLiteral("，已勾選") : QString());
        case ThumbnailSizeRole: {
            const size_t i = static_cast<size_t>(index.row());
            // Until the thumbnail has been read, or when it came back null, a fixed 120 by 88 is
            // reported, so size queries never trigger a disk read.
            return loaded_[i] && !thumbs_[i].isNull() ? thumbs_[i].size() : QSize(120, 88);
        }
        default:
            return {};
    }
}

bool ThumbnailModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!checkable_ || role != Qt::CheckStateRole || !index.isValid() || index.row() >= count())
        return false;
    // Every state other than Qt::Checked, PartiallyChecked included, is stored as unchecked.
    checked_[static_cast<size_t>(index.row())] =
        value.value<Qt::CheckState>() == Qt::Checked ? 1 : 0;
    // AccessibleTextRole is included because its text changes with the check.
    Q_EMIT dataChanged(index, index, {Qt::CheckStateRole, Qt::AccessibleTextRole});
    return true;
}

Qt::ItemFlags ThumbnailModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // The check flag goes with the CheckStateRole data that data() gives only when checkable.
    if (checkable_) f |= Qt::ItemIsUserCheckable;
    return f;
}

}  // namespace qbt
