/*
 * A modal dialog with eight rows of name and sort-number boxes that inserts one category for each
 * row whose trimmed name is not empty. save validates first: a named row whose sort box holds text
 * that is not a valid sort number stops everything with a message and focus on that box, before
 * any insert. Each remaining row becomes a function that builds its insert from the key it is
 * given, and insertWithDailyKeys runs them. askAfterBatch then decides whether to keep the
 * entries, close the dialog or clear all rows for another batch.
 */
#include "frmPublish_TypeAdd.h"

#include "add_batch.h"
#include "catalog.h"
#include "dialogs.h"
#include "helpers.h"
#include "paging.h"
#include "publish_context.h"
#include "publish_sql.h"
#include "style.h"
#include "ui_helpers.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace qbt {

frmPublish_TypeAdd::frmPublish_TypeAdd(PublishContext& context, QWidget* owner)
    : QDialog(owner), context_(context) {
    setObjectName(QStringLiteral("frmPublish_TypeAdd"));
    setProperty("suiteForm", true);
    setAttribute(Qt::WA_StyledBackground);
    setModal(true);
    setFixedSize(560, 470);

    auto* lbltitle = new QLabel(QStringLiteral("分類名稱"), this);
    lbltitle->setObjectName(QStringLiteral("lbltitle"));
    lbltitle->setGeometry(40, 20, 300, 28);
    auto* lblType = new QLabel(QStringLiteral("排序（數字小到大）"), this);
    lblType->setObjectName(QStringLiteral("lblType"));
    lblType->setGeometry(360, 20, 170, 28);
    for (int i = 0; i < kRows; ++i) {
        txtEbookTypeNM_[i] = new QLineEdit(this);
        txtEbookTypeNM_[i]->setObjectName(QStringLiteral("txtEbookTypeNM_%1").arg(i));
        // Each row sits 42 pixels below the previous one.
        txtEbookTypeNM_[i]->setGeometry(40, 54 + i * 42, 300, 34);
        txtDataSEQ_[i] = new QLineEdit(this);
        txtDataSEQ_[i]->setObjectName(QStringLiteral("txtDataSEQ_%1").arg(i));
        txtDataSEQ_[i]->setGeometry(360, 54 + i * 42, 160, 34);
        txtDataSEQ_[i]->setAlignment(Qt::AlignCenter);
    }
    Image1_ = style::commandButton(this, QStringLiteral("Image1"), QStringLiteral("儲存"));
    Image1_->setGeometry(170, 410, 100, 40);
    Image2_ = style::commandButton(this, QStringLiteral("Image2"), QStringLiteral("取消"));
    Image2_->setGeometry(290, 410, 100, 40);
    connect(Image1_, &QPushButton::clicked, this, &frmPublish_TypeAdd::save);
    // Cancel rejects the dialog without looking at typed entries.
    connect(Image2_, &QPushButton::clicked, this, &QDialog::reject);

    setFormTitle(this, context_.settings, QStringLiteral("新增分類"), context_.user.userName);
}

void frmPublish_TypeAdd::save() {
    const QString title = QStringLiteral("新增分類");
    for (int i = 0; i < kRows; ++i) {
        // Rows without a name are skipped in both passes, so their sort box is neither checked nor
        // saved.
        if (trimText(txtEbookTypeNM_[i]->text()).isEmpty()) continue;
        const QString sort = trimText(txtDataSEQ_[i]->text());
        // The trimmed text is written back because the second pass reads the box again.
        txtDataSEQ_[i]->setText(sort);
        // An empty sort number is allowed.
        if (!sort.isEmpty() && !isValidSortNumber(sort)) {
            txtDataSEQ_[i]->selectAll();
            context_.dialogs.info(QStringLiteral("排序欄位僅能輸入正整數！"),
                                  QStringLiteral("請修正欄位"));
            txtDataSEQ_[i]->setFocus();
            return;
        }
    }
    std::vector<InsertForKey> rows;
    for (int i = 0; i < kRows; ++i) {
        const QString name = trimText(txtEbookTypeNM_[i]->text());
        if (name.isEmpty()) continue;
        // name and sort are captured by value, so each statement uses the text as it was at this
        // point.
        rows.push_back([this, name, sort = txtDataSEQ_[i]->text()](const QString& key) {
            return sql::categoryInsert(key, name, sort, context_.user.userID, context_.clock);
        });
    }
    // The returned count of inserted rows feeds the question below.
    const int inserted = insertWithDailyKeys(context_.db, QStringLiteral("EBOOK_M01"),
                                             QStringLiteral("EBOOK_KIND_ID"), context_.clock, rows);
    switch (askAfterBatch(context_.dialogs, inserted, title, QStringLiteral("分類"))) {
        // KeepEditing returns and leaves every box as typed.
        case AfterBatch::KeepEditing:
            return;
        case AfterBatch::Close:
            accept();
            return;
        case AfterBatch::StartAgain:
            break;
    }
    // StartAgain clears every row, including those that were just saved.
    for (int i = 0; i < kRows; ++i) {
        txtEbookTypeNM_[i]->clear();
        txtDataSEQ_[i]->clear();
    }
    txtEbookTypeNM_[0]->setFocus();
}

}  // namespace qbt
