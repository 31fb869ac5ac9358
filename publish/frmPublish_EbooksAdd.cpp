/*
 * A modal dialog of eight rows, each a name box and a category combo, that inserts one e-book for
 * every row with both filled. save checks all rows before writing anything, builds one insert per
 * complete row and lets insertWithDailyKeys supply the keys. It then asks whether to keep editing,
 * close, or clear the rows for another batch.
 */
#include "frmPublish_EbooksAdd.h"

#include "add_batch.h"
#include "catalog.h"
#include "dialogs.h"
#include "helpers.h"
#include "publish_context.h"
#include "publish_sql.h"
#include "style.h"
#include "ui_helpers.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace qbt {

frmPublish_EbooksAdd::frmPublish_EbooksAdd(PublishContext& context, QWidget* owner)
    : QDialog(owner), context_(context) {
    setObjectName(QStringLiteral("frmPublish_EbooksAdd"));
    setProperty("suiteForm", true);
    setAttribute(Qt::WA_StyledBackground);
    setModal(true);
    setFixedSize(600, 470);
    setFormTitle(this, context_.settings, QStringLiteral("新增電子書"), context_.user.userName);

    auto* lbltitle = new QLabel(QStringLiteral("電子書名稱"), this);
    lbltitle->setObjectName(QStringLiteral("lbltitle"));
    lbltitle->setGeometry(40, 20, 320, 28);
    auto* lblType = new QLabel(QStringLiteral("分類"), this);
    lblType->setObjectName(QStringLiteral("lblType"));
    lblType->setGeometry(380, 20, 180, 28);
    // Each category row has two columns: 1 is the key used for the insert and 2 is the name shown.
    // Each combo lists the names in row order, so combo index i is category row i + 1.
    context_.db.queryTable(sql::categoryTable(), 2, categories_);
    for (int i = 0; i < kRows; ++i) {
        txtEbookNM_[i] = new QLineEdit(this);
        txtEbookNM_[i]->setObjectName(QStringLiteral("txtEbookNM_%1").arg(i));
        txtEbookNM_[i]->setGeometry(40, 54 + i * 42, 320, 34);
        cboType_[i] = new QComboBox(this);
        cboType_[i]->setObjectName(QStringLiteral("cboType_%1").arg(i));
        cboType_[i]->setGeometry(380, 54 + i * 42, 180, 34);
        for (int k = 1; k <= categories_.rowCount(); ++k)
            cboType_[i]->addItem(categories_.at(2, k));
        // −1 leaves no category chosen, which save treats as missing for any named row.
        cboType_[i]->setCurrentIndex(-1);
    }
    Image1_ = style::commandButton(this, QStringLiteral("Image1"), QStringLiteral("儲存"));
    Image1_->setGeometry(190, 410, 100, 40);
    Image2_ = style::commandButton(this, QStringLiteral("Image2"), QStringLiteral("取消"));
    Image2_->setGeometry(310, 410, 100, 40);
    connect(Image1_, &QPushButton::clicked, this, &frmPublish_EbooksAdd::save);
    connect(Image2_, &QPushButton::clicked, this, &QDialog::reject);
}

void frmPublish_EbooksAdd::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Focus is set after the base show, so the first name box takes it once the dialog is visible.
    txtEbookNM_[0]->setFocus();
}

void frmPublish_EbooksAdd::save() {
    const QString title = QStringLiteral("新增電子書");
    // A named row without a category stops the whole save before any insert, so a batch never goes
    // in half done.
    for (int i = 0; i < kRows; ++i) {
        const QString name = trimText(txtEbookNM_[i]->text());
        if (!name.isEmpty() && cboType_[i]->currentIndex() < 0) {
            context_.dialogs.info(
                QStringLiteral("請為電子書[") + name + QStringLiteral("]選擇一個分類！"), title);
            return;
        }
    }
    std::vector<InsertForKey> rows;
    // Rows without a name are skipped silently, even when a category is chosen. Example: category
    // index 2 gives k = 3, the key in category row 3.
    for (int i = 0; i < kRows; ++i) {
        const QString name = trimText(txtEbookNM_[i]->text());
        const int k = cboType_[i]->currentIndex() + 1;
        if (name.isEmpty() || k < 1) continue;
        // Each insert is held as a function of the key, so insertWithDailyKeys can hand in the key
        // it makes for that row; name and the category key are copied in, and context_ is reached
        // through this.
        rows.push_back([this, name, category = categories_.at(1, k)](const QString& key) {
            return sql::ebookInsert(key, name, category, context_.user.userID, context_.clock);
        });
    }
    const int inserted = insertWithDailyKeys(context_.db, QStringLiteral("EBOOK_M02"),
                                             QStringLiteral("EBOOK_ID"), context_.clock, rows);
    // KeepEditing leaves the rows as typed; StartAgain falls through and clears all eight for a
    // new batch.
    switch (askAfterBatch(context_.dialogs, inserted, title, QStringLiteral("電子書"))) {
        case AfterBatch::KeepEditing:
            return;
        case AfterBatch::Close:
            accept();
            return;
        case AfterBatch::StartAgain:
            break;
    }
    for (int i = 0; i < kRows; ++i) {
        txtEbookNM_[i]->clear();
        cboType_[i]->setCurrentIndex(-1);
    }
    txtEbookNM_[0]->setFocus();
}

}  // namespace qbt
