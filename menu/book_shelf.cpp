/*
 * Shows the finished books as a wrapping grid of cover tiles under full-width category headings.
 * ShelfModel flattens the groups given to setGroups into one row list, with each heading before
 * its books, and reads a cover only when the delegate first asks for it. ShelfDelegate sizes and
 * paints headings and tiles by HeadingRole. BookShelf turns activation of a book row into
 * openRequested with that row's DataRowRole, so headings never open anything.
 */
#include "book_shelf.h"

#include "style.h"

#include <QApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>

namespace qbt {

namespace {
// The tile is 16 px wider than the 176 px cover, which paint centres 8 px in from each side; the
// rest of the height below the cover holds the name.
constexpr int kTileWidth = 192;
constexpr int kTileHeight = 178;
constexpr int kHeadingHeight = 34;

class ShelfDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (!index.data(ShelfModel::HeadingRole).toBool()) return {kTileWidth, kTileHeight};
        // A heading takes a whole line, so its books start on the next one.
        const auto* view = qobject_cast<const QListView*>(option.widget);
        // The viewport less the spacing on both sides and one more pixel, so the heading fills a
        // row alone in the wrapping icon view; without a list view behind the option it falls back
        // to 600.
        const int width = view ? view->viewport()->width() - 2 * view->spacing() - 1 : 600;
        return {width, kHeadingHeight};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect;
        if (index.data(ShelfModel::HeadingRole).toBool()) {
            QFont font = option.font;
            font.setBold(true);
            font.setPointSize(13);
            p->setFont(font);
            p->setPen(style::kText);
            p->drawText(r.adjusted(4, 0, 0, -6), Qt::AlignLeft | Qt::AlignBottom,
                        index.data(Qt::DisplayRole).toString());
            p->setPen(QPen(style::kAccent, 2));
            p->drawLine(r.left() + 4, r.bottom() - 2, r.right(), r.bottom() - 2);
            p->restore();
            return;
        }
        // Focus or selection alike draws the accent frame, so the book the keyboard is on is
        // marked.
        const bool current =
            option.state & QStyle::State_HasFocus || option.state & QStyle::State_Selected;
        if (current) {
            p->setPen(QPen(style::kAccent, 3));
            p->setBrush(Qt::NoBrush);
            p->drawRoundedRect(r.adjusted(2, 2, -2, -2), 8, 8);
        }
        const QRect coverRect(r.left() + (r.width() - ShelfModel::kCoverWidth) / 2, r.top() + 8,
                              ShelfModel::kCoverWidth, ShelfModel::kCoverHeight);
        const QImage cover = index.data(Qt::DecorationRole).value<QImage>();
        p->setPen(QColor(0xB8, 0xAF, 0xA4));
        p->setBrush(QColor(0xEF, 0xE6, 0xD8));
        // The frame and fill are drawn whether or not there is a cover, so a book without an image
        // still shows an empty placeholder.
        p->drawRect(coverRect.adjusted(-1, -1, 0, 0));
        if (!cover.isNull()) {
            const QSize size = cover.size().scaled(coverRect.size(), Qt::KeepAspectRatio);
            const QRect target(coverRect.center() - QPoint(size.width() / 2, size.height() / 2),
                               size);
            p->drawImage(target, cover);
        }
        QFont font = option.font;
        font.setPointSize(11);
        p->setFont(font);
        p->setPen(style::kText);
        // The name takes the space left under the cover: in a 178 px tile the cover runs from
        // top+8 to top+136, so the box starts at top+142 and is 177-136-8 = 33 px high; longer
        // names end in an ellipsis.
        const QRect textRect(r.left() + 6, coverRect.bottom() + 6, r.width() - 12,
                             r.bottom() - coverRect.bottom() - 8);
        p->drawText(textRect, Qt::AlignHCenter | Qt::AlignTop,
                    p->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(),
                                                Qt::ElideRight, textRect.width()));
        p->restore();
    }
};
}  // namespace

// Resets the whole model: every group gives a heading even when it has no books, then one entry
// per book, and books_ counts only the book entries.
void ShelfModel::setGroups(const std::vector<ShelfGroup>& groups) {
    beginResetModel();
    entries_.clear();
    books_ = 0;
    for (const ShelfGroup& group : groups) {
        Entry heading;
        heading.heading = true;
        heading.text = group.category.isEmpty() ? QStringLiteral("未分類") : group.category;
        entries_.push_back(heading);
        for (const ShelfBook& book : group.books) {
            Entry entry;
            entry.text = book.name;
            entry.folder = book.folder;
            entry.dataRow = book.dataRow;
            entries_.push_back(entry);
            ++books_;
        }
    }
    endResetModel();
}

int ShelfModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant ShelfModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Entry& e = entries_[static_cast<size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            return e.text;
        case Qt::AccessibleTextRole:
            return e.heading ? QStringLiteral("分類：") + e.text
                             : QStringLiteral("電子書：") + e.text;
        case HeadingRole:
            return e.heading;
        case DataRowRole:
            return e.dataRow;
        case Qt::DecorationRole: {
            if (e.heading) return {};
            // The cover is read once and kept in the mutable fields; a file that cannot be read
            // leaves a null image that is not tried again, and paint then shows only the frame.
            if (!e.coverRead) {
                e.coverRead = true;
                QImageReader reader(shelfCoverFile(e.folder));
                // JPEG pages decode straight at tile size: a shelf of many books opens at once.
                const QSize full = reader.size();
                // When the reader cannot tell the size, the image is read at its own size and the
                // delegate scales it when painting.
                if (full.isValid())
                    reader.setScaledSize(
                        full.scaled(kCoverWidth, kCoverHeight, Qt::KeepAspectRatio));
                e.cover = reader.read();
            }
            return e.cover;
        }
        default:
            return {};
    }
}

Qt::ItemFlags ShelfModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Headings are passed over by the arrow keys.
    return index.data(HeadingRole).toBool() ? Qt::NoItemFlags
                                            : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

BookShelf::BookShelf(QWidget* parent) : QListView(parent), model_(new ShelfModel(this)) {
    setObjectName(QStringLiteral("bookShelf"));
    setModel(model_);
    setItemDelegate(new ShelfDelegate(this));
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setSpacing(6);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setAccessibleName(QStringLiteral("已完成的電子書書架"));
    const auto open = [this](const QModelIndex& index) {
        if (index.isValid() && !index.data(ShelfModel::HeadingRole).toBool())
            Q_EMIT openRequested(index.data(ShelfModel::DataRowRole).toInt());
    };
    // Enter (and, where the desktop opens items with one click, that click) activates.
    connect(this, &QListView::activated, this, open);
    // A style that activates on one click already emits activated for that click; connecting
    // clicked as well would open the book twice.
    if (!style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, this))
        connect(this, &QListView::clicked, this, open);
}

void BookShelf::keyPressEvent(QKeyEvent* event) {
    // The base class moves or activates first; only then is Enter marked as accepted.
    QListView::keyPressEvent(event);
    // The view lets Enter go on to the dialog, whose default button would be pressed as well.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) event->accept();
}

// Counts only book rows: for rows heading, book, heading, book, n = 1 returns the fourth row; n
// past the last book, or below 0, gives an invalid index.
QModelIndex BookShelf::bookIndex(int n) const {
    for (int row = 0; row < model_->rowCount(); ++row) {
        const QModelIndex index = model_->index(row);
        if (!index.data(ShelfModel::HeadingRole).toBool() && n-- == 0) return index;
    }
    return {};
}

}  // namespace qbt
