/*
 * Shows a ResultTable ten rows a page in a QTableView placed on a form, with a page bar under it,
 * and leaves the content of the cells to a ListGridClient. The window calls setList, then
 * showPage, which rebuilds the grid's model for that page; grid rows count from 0 and are turned
 * into list rows through dataRow. Column 0 can number the rows, and column 1 holds a mark, "V",
 * set by pressing it or by editing a cell in the QLineEdit placed over it. confirmSave and
 * confirmDelete read the marks on the shown page and ask the teacher before handing rows or keys
 * back.
 */
#include "list_grid.h"

#include "dialogs.h"
#include "paging.h"
#include "style.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>

namespace qbt {

namespace {

// One height serves the header and every row; showPage derives the grid's height from it, and the
// empty note is three rows tall.
constexpr int kRowHeight = style::px(390);

// Cells that hold a picture show it centred.
class CentredIconDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Only a cell with an icon is painted here. Because the base painting is skipped, the
    // background brush is filled first so shaded rows stay shaded, then a 20 × 20 icon is centred:
    // in a cell at (0, 0) sized 100 × 26 the centre is (49, 12) and the icon's top left is (39,
    // 2).
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QVariant decoration = index.data(Qt::DecorationRole);
        if (!decoration.canConvert<QIcon>() || decoration.isNull()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const QBrush background = index.data(Qt::BackgroundRole).value<QBrush>();
        if (background.style() != Qt::NoBrush) painter->fillRect(option.rect, background);
        const QIcon icon = decoration.value<QIcon>();
        const QSize size(20, 20);
        const QRect target(option.rect.center() - QPoint(size.width() / 2, size.height() / 2),
                           size);
        icon.paint(painter, target);
    }
};

}  // namespace

// The combo is disabled before emptying, and the page-choice handlers ignore a disabled box, so
// rebuilding it cannot start a page change; showPage enables it again when there is more than one
// page.
void clearCombo(QComboBox* combo) {
    combo->setEnabled(false);
    while (combo->count() > 0) combo->removeItem(combo->count() - 1);
}

void fillFilterCombo(QComboBox* combo, const ResultTable& table, int position) {
    combo->clear();
    combo->addItem(QStringLiteral("全部"));
    for (int i = 1; i <= table.rowCount(); ++i) combo->addItem(table.at(2, i));
    combo->setCurrentIndex(position);
}

PagedListGrid::PagedListGrid(QWidget* form, ListGridClient& client, Options options)
    : QObject(form), form_(form), client_(client), options_(std::move(options)) {
    grid_ = new QTableView(form);
    cells_ = new QStandardItemModel(grid_);
    grid_->setModel(cells_);
    grid_->setObjectName(options_.gridName);
    grid_->horizontalHeader()->setMinimumSectionSize(0);  // the mark column is narrower
    grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid_->horizontalHeader()->setHighlightSections(false);
    grid_->horizontalHeader()->setFixedHeight(kRowHeight);
    grid_->verticalHeader()->setMinimumSectionSize(0);
    grid_->verticalHeader()->hide();
    grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setSelectionBehavior(options_.singleCell ? QAbstractItemView::SelectItems
                                                    : QAbstractItemView::SelectRows);
    grid_->setItemDelegate(new CentredIconDelegate(grid_));
    cells_->setColumnCount(static_cast<int>(options_.columns.size()));
    for (int c = 0; c < options_.columns.size(); ++c) {
        grid_->setColumnWidth(c, style::px(options_.columns[c].widthTwips));
        // Headings say which number is which; a screen reader reads them with each cell.
        auto* heading = new QStandardItem(options_.columns[c].heading);
        heading->setTextAlignment(options_.columns[c].alignment | Qt::AlignVCenter);
        cells_->setHorizontalHeaderItem(c, heading);
    }
    // Until showPage runs, the grid is only tall enough for its header plus one pixel.
    grid_->setGeometry(style::px(options_.leftTwips), options_.top, style::px(options_.widthTwips),
                       kRowHeight + 1);

    lblEmpty_ = new QLabel(form);
    lblEmpty_->setObjectName(QStringLiteral("lblEmpty"));
    lblEmpty_->setProperty("role", QStringLiteral("emptyNote"));
    lblEmpty_->setWordWrap(true);
    lblEmpty_->setGeometry(grid_->x(), grid_->y(), grid_->width(), 3 * kRowHeight);
    lblEmpty_->hide();
    cells_->setRowCount(0);
    // Every press goes through pressed with the grid coordinates, which chooses between mark,
    // editor, client action and closing the editors.
    connect(grid_, &QTableView::pressed, this,
            [this](const QModelIndex& index) { pressed(index.row(), index.column()); });

    picPageBar_ = new QWidget(form);
    picPageBar_->setObjectName(QStringLiteral("picPageBar"));
    auto* bar = new QHBoxLayout(picPageBar_);
    bar->setContentsMargins(0, 0, 0, 0);
    doPrevPage_ =
        style::commandButton(picPageBar_, QStringLiteral("doPrevPage"), QStringLiteral("上一頁"));
    doNextPage_ =
        style::commandButton(picPageBar_, QStringLiteral("doNextPage"), QStringLiteral("下一頁"));
    cboToPage_ = new QComboBox(picPageBar_);
    cboToPage_->setObjectName(QStringLiteral("cboToPage"));
    cboToPage_->setMinimumWidth(64);
    lbltotalPage_ = new QLabel(QStringLiteral("0"), picPageBar_);
    lbltotalPage_->setObjectName(QStringLiteral("lbltotalPage"));
    bar->addWidget(doPrevPage_);
    bar->addSpacing(8);
    bar->addWidget(new QLabel(QStringLiteral("跳至第"), picPageBar_));
    bar->addWidget(cboToPage_);
    bar->addWidget(new QLabel(QStringLiteral("頁"), picPageBar_));
    bar->addSpacing(8);
    bar->addWidget(doNextPage_);
    bar->addStretch();
    bar->addWidget(new QLabel(QStringLiteral("共"), picPageBar_));
    bar->addWidget(lbltotalPage_);
    bar->addWidget(new QLabel(QStringLiteral("頁"), picPageBar_));
    // The bar sits below the grid; showPage moves it again once the grid's height matches the
    // page.
    picPageBar_->setGeometry(grid_->x(), grid_->y() + grid_->height() + style::px(150),
                             grid_->width(), 36);

    connect(doPrevPage_, &QPushButton::clicked, this, [this] { showPage(currentPage_ - 1); });
    connect(doNextPage_, &QPushButton::clicked, this, [this] { showPage(currentPage_ + 1); });
    if (options_.deferredPageChoice) {
        // The page list must not be rebuilt inside the box's own click.
        Timer1_ = new QTimer(this);
        Timer1_->setObjectName(QStringLiteral("Timer1"));
        Timer1_->setInterval(100);
        connect(Timer1_, &QTimer::timeout, this, [this] {
            // Combo entries count from 0 and pages from 1, so entry 2 shows page 3.
            showPage(cboToPage_->currentIndex() + 1);
            Timer1_->stop();
        });
        connect(cboToPage_, &QComboBox::activated, this, [this] {
            if (cboToPage_->isEnabled()) Timer1_->start();
        });
    } else {
        connect(cboToPage_, &QComboBox::activated, this, [this] {
            if (cboToPage_->isEnabled()) showPage(cboToPage_->currentIndex() + 1);
        });
    }

    txtDataInput_ = new QLineEdit(form);
    txtDataInput_->setObjectName(QStringLiteral("txtDataInput"));
    txtDataInput_->hide();
    // The filter catches Enter and Escape in the editor; see eventFilter.
    txtDataInput_->installEventFilter(this);
}

void PagedListGrid::setCheckAll(QCheckBox* check) {
    check1_ = check;
    // Only the rows of the shown page are marked or cleared, and the viewport is repainted to show
    // it.
    connect(check, &QCheckBox::clicked, this, [this](bool checked) {
        for (int r = 0; r < shownRows(); ++r) setMark(r, checked);
        grid_->viewport()->update();
    });
}

int PagedListGrid::shownRows() const {
    return cells_->rowCount();
}

int PagedListGrid::dataRow(int gridRow) const {
    return dataRowOf(currentPage_, pageSize_, gridRow);
}

// Editors are closed first because the rows under them are about to be replaced. The page count is
// worked out again on every call, so a list changed with setList shows its new length, and the
// asked-for page goes through clampPage against that total.
void PagedListGrid::showPage(int page) {
    closeTextEditor();
    client_.closeOtherEditors();
    totalPages_ = totalPagesFor(list_.rowCount(), pageSize_);
    lbltotalPage_->setText(QString::number(totalPages_));
    currentPage_ = clampPage(page, totalPages_);
    clearCombo(cboToPage_);
    for (int p = 1; p <= totalPages_; ++p) cboToPage_->addItem(QString::number(p));
    // With no pages the combo stays empty and disabled.
    if (totalPages_ > 0) cboToPage_->setCurrentIndex(currentPage_ - 1);

    // An empty list hides the grid and page bar and shows the empty note only if it has text;
    // pageShown is still emitted.
    if (list_.rowCount() == 0) {
        cells_->setRowCount(0);
        grid_->hide();
        picPageBar_->hide();
        lblEmpty_->setVisible(!lblEmpty_->text().isEmpty());
        Q_EMIT pageShown();
        return;
    }
    cells_->setRowCount(0);
    lblEmpty_->hide();
    grid_->show();
    QFont cellFont = grid_->font();
    cellFont.setPointSize(12);
    int height = 0;
    // Rows are added one at a time until the page is full or dataRowOf passes the list's end, so
    // the last page can be shorter than pageSize_.
    for (int i = 1; i <= pageSize_; ++i) {
        const int n = dataRowOf(currentPage_, pageSize_, i - 1);
        if (n > list_.rowCount()) break;
        cells_->setRowCount(i);
        for (int c = 0; c < cells_->columnCount(); ++c) {
            auto* item = new QStandardItem;
            item->setTextAlignment(options_.columns[c].alignment | Qt::AlignVCenter);
            item->setFont(cellFont);
            // Every second grid row (the 2nd, 4th, …) gets the shaded background.
            if (i % 2 == 0) item->setBackground(style::kShadedRow);
            // Column 0 gets the row's list number and column 1 starts unmarked; all other cells
            // come from the client.
            if (c == 0 && options_.numberColumn)
                item->setText(QString::number(n));
            else if (!(options_.markColumn && c == 1))
                client_.fillCell(*item, c, n);
            cells_->setItem(i - 1, c, item);
        }
        grid_->setRowHeight(i - 1, kRowHeight);
        height += grid_->rowHeight(i - 1);
    }
    // Header height plus the rows plus one pixel makes the grid just fit the page, since its
    // scroll bars are off.
    grid_->setFixedHeight(grid_->horizontalHeader()->height() + height + 1);
    // No cell stays current from the previous page.
    grid_->setCurrentIndex(QModelIndex());
    grid_->viewport()->update();
    picPageBar_->show();
    picPageBar_->move(picPageBar_->x(), grid_->y() + grid_->height() + style::px(150));
    // Controls are enabled only where a move is possible: no Previous on page 1, no Next on the
    // last page, no combo for a single page.
    doPrevPage_->setEnabled(currentPage_ > 1);
    cboToPage_->setEnabled(totalPages_ > 1);
    doNextPage_->setEnabled(currentPage_ < totalPages_);
    Q_EMIT pageShown();
}

void PagedListGrid::setEmptyText(const QString& text) {
    lblEmpty_->setText(text);
    if (text.isEmpty()) lblEmpty_->hide();
}

bool PagedListGrid::isMarked(int gridRow) const {
    const QStandardItem* item = cells_->item(gridRow, 1);
    // A row counts as marked only with the mark column on and the cell text exactly "V"; a missing
    // cell is unmarked.
    return options_.markColumn && item && item->text() == u"V";
}

void PagedListGrid::setMark(int gridRow, bool marked) {
    if (!options_.markColumn) return;
    setCellText(gridRow, 1, marked ? QStringLiteral("V") : QString());
}

void PagedListGrid::setCellText(int gridRow, int gridCol, const QString& text) {
    if (QStandardItem* item = cells_->item(gridRow, gridCol)) item->setText(text);
}

QList<int> PagedListGrid::markedGridRows() const {
    QList<int> rows;
    for (int r = 0; r < shownRows(); ++r)
        if (isMarked(r)) rows.append(r);
    return rows;
}

QRect PagedListGrid::cellRect(int gridRow, int gridCol) const {
    const QRect inView = grid_->visualRect(grid_->model()->index(gridRow, gridCol));
    // The rectangle is mapped from the viewport to the form because the text editor is a child of
    // the form, not of the grid.
    return QRect(grid_->viewport()->mapTo(form_, inView.topLeft()), inView.size());
}

void PagedListGrid::pressed(int gridRow, int gridCol) {
    // An editor open on another cell is committed before the press is handled; pressing its own
    // cell leaves it open.
    if (textEditorOpen() && !(gridRow == editRow_ && gridCol == editCol_))
        commitTextEdit(editCol_, editRow_);
    if (options_.markColumn && gridCol == 1) {
        setMark(gridRow, !isMarked(gridRow));
        return;
    }
    // A positive list column means this grid column is edited in place.
    if (client_.textEditorColumn(gridCol) > 0) {
        client_.closeOtherEditors();
        openTextEditor(gridRow, gridCol);
        return;
    }
    // When the client has no action for the column, all editors are closed.
    if (client_.pressCell(gridRow, gridCol, dataRow(gridRow))) return;
    closeTextEditor();
    client_.closeOtherEditors();
}

void PagedListGrid::openTextEditor(int gridRow, int gridCol) {
    editCol_ = gridCol;
    editRow_ = gridRow;
    txtDataInput_->setGeometry(cellRect(gridRow, gridCol));
    // The editor starts from the value in the list, not from the cell's text, and selects it all
    // so that typing replaces it.
    txtDataInput_->setText(list_.at(client_.textEditorColumn(gridCol), dataRow(gridRow)));
    txtDataInput_->setAlignment(
        client_.textEditorCentred(gridCol) ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    txtDataInput_->show();
    txtDataInput_->raise();
    txtDataInput_->selectAll();
    txtDataInput_->setFocus();
}

// Takes the column before the row. Nothing is written for a column without an editor, a row past
// the end of the list, or unchanged text; otherwise the list, the cell and the row's mark are all
// updated, so confirmSave includes the row.
void PagedListGrid::commitTextEdit(int gridCol, int gridRow) {
    const int column = client_.textEditorColumn(gridCol);
    const int row = dataRow(gridRow);
    if (column <= 0 || row > list_.rowCount()) return;
    const QString text = txtDataInput_->text();
    if (text == list_.at(column, row)) return;
    list_.set(column, row, text);
    setCellText(gridRow, gridCol, text);
    setMark(gridRow, true);
}

// Hiding discards the typed text; zeroed editCol_ and editRow_ are what textEditorOpen reads as
// closed.
void PagedListGrid::closeTextEditor() {
    txtDataInput_->hide();
    txtDataInput_->clear();
    editCol_ = 0;
    editRow_ = 0;
}

bool PagedListGrid::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txtDataInput_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Enter commits and closes, Escape only closes; returning true keeps the key from reaching
        // the line edit.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            commitTextEdit(editCol_, editRow_);
            closeTextEditor();
            return true;
        }
        if (key == Qt::Key_Escape) {
            closeTextEditor();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

QList<int> PagedListGrid::confirmSave(Dialogs& dialogs, const QString& title) {
    const QList<int> marked = markedGridRows();
    // Nothing marked gives a notice and an empty list, as does a No answer; the caller gets the
    // same empty result either way.
    if (marked.isEmpty()) {
        dialogs.info(QStringLiteral("請先選擇或異動要儲存的資料！"), title);
        return {};
    }
    if (!dialogs.askYesNo(QStringLiteral("確定要儲存 ") + QString::number(marked.size()) +
                              QStringLiteral(" 筆異動嗎？"),
                          title))
        return {};
    QList<int> rows;
    // Marked grid rows are turned into list rows, since the window saves from the list.
    for (int r : marked) rows.append(dataRow(r));
    return rows;
}

QStringList PagedListGrid::confirmDelete(Dialogs& dialogs, const QString& title) {
    QStringList keys;
    // Keys are taken from list column 1 of each marked row.
    for (int r : markedGridRows()) keys.append(list_.at(1, dataRow(r)));
    if (keys.isEmpty()) {
        dialogs.info(QStringLiteral("請先選擇要刪除的資料！"), title);
        return {};
    }
    if (!dialogs.askYesNo(QStringLiteral("您是否確認要刪除所選擇的 ") +
                              QString::number(keys.size()) + QStringLiteral(" 筆資料？"),
                          title))
        return {};
    return keys;
}

}  // namespace qbt
