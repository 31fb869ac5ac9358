/*
 * Places the category and name filters and a search button on a form at a given height, fills the
 * categories from the database, and turns the current choices into a query condition. load must
 * run before condition, because condition reads categories_ by the combo's index.
 */
#include "ebook_filters.h"

#include "helpers.h"
#include "list_grid.h"
#include "publish_sql.h"
#include "style.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace qbt {

// The object is parented to the form, so it lives as long as the form. The button sits 4 px higher
// and 8 px taller than the fields so that they line up.
EbookFilters::EbookFilters(QWidget* form, int top, const QString& searchName) : QObject(form) {
    auto* label1 = new QLabel(QStringLiteral("分類："), form);
    label1->setObjectName(QStringLiteral("Label1"));
    label1->setGeometry(29, top, 50, 30);
    cbosType_ = new QComboBox(form);
    cbosType_->setObjectName(QStringLiteral("cbosType"));
    cbosType_->setGeometry(80, top, 170, 30);
    auto* label2 = new QLabel(QStringLiteral("電子書名稱："), form);
    label2->setObjectName(QStringLiteral("Label2"));
    label2->setGeometry(270, top, 100, 30);
    txtsEbookNM_ = new QLineEdit(form);
    txtsEbookNM_->setObjectName(QStringLiteral("txtsEbookNM"));
    txtsEbookNM_->setGeometry(370, top, 220, 30);
    search_ = style::commandButton(form, searchName, QStringLiteral("查詢"));
    search_->setGeometry(604, top - 4, 90, 38);
    connect(search_, &QPushButton::clicked, this, &EbookFilters::searchRequested);
}

void EbookFilters::load(Database& db) {
    db.queryTable(sql::categoryTable(), 2, categories_);
    fillFilterCombo(cbosType_, categories_, 0);
}

QString EbookFilters::condition() {
    const int k = cbosType_->currentIndex();
    // Combo entry 0 gives an empty category; entry k ≥ 1 reads categories_.at(1, k).
    const QString category = k >= 1 ? categories_.at(1, k) : QString();
    const QString name = trimText(txtsEbookNM_->text());
    // The trimmed name is written back so that the box shows what was searched.
    txtsEbookNM_->setText(name);
    return sql::ebookFilter(category, name);
}

QString EbookFilters::emptyListText(const QString& whenNone) const {
    // The same tests as condition, without writing back, decide whether an empty list comes from
    // the filters.
    if (cbosType_->currentIndex() >= 1 || !trimText(txtsEbookNM_->text()).isEmpty())
        return QStringLiteral("沒有符合查詢條件的電子書。請換一個分類或名稱，再按「查詢」。");
    return whenNone;
}

}  // namespace qbt
