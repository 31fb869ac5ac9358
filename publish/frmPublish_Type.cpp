/*
 * A paged list of e-book categories with add, save and delete commands. List column 1 is the id, 2
 * the name, 3 the sort number and 4 a usage count. Grid columns 2 and 3 map to the same list
 * columns and are edited in place. saveCategories commits any open edit, asks which marked rows to
 * save, writes one update per row and rereads the list. deleteCategories reports marked categories
 * whose count is above zero and keeps them; the rest are deleted together after a yes/no
 * confirmation. Adding and deleting always reread the list and stay on the same page.
 */
#include "frmPublish_Type.h"

#include "catalog.h"
#include "dialogs.h"
#include "frmPublish_TypeAdd.h"
#include "navigator.h"
#include "publish_context.h"
#include "publish_sql.h"
#include "style.h"

#include <QCheckBox>
#include <QPushButton>
#include <QStandardItem>

namespace qbt {

frmPublish_Type::frmPublish_Type(PublishContext& context, PublishNavigator& navigator)
    : PublishForm(context, navigator, PublishNavigator::Categories,
                  QStringLiteral("frmPublish_Type"), QStringLiteral("分類管理")) {
    const QStringList captions{QStringLiteral("新增分類"), QStringLiteral("儲存"),
                               QStringLiteral("刪除")};
    for (int i = 0; i < 3; ++i) {
        doFunc_[i] = style::commandButton(this, QStringLiteral("doFunc_%1").arg(i), captions[i]);
        doFunc_[i]->setGeometry(468 + i * 102, 62, 96, 38);
    }
    Check1_ = new QCheckBox(QStringLiteral("全選"), this);
    Check1_->setObjectName(QStringLiteral("Check1"));
    Check1_->setGeometry(31, 110, 120, 26);

    PagedListGrid::Options options;
    options.gridName = QStringLiteral("gridEbookType");
    options.leftTwips = 465;
    options.top = 140;
    options.widthTwips = 11130;
    options.columns = {{945, Qt::AlignHCenter, QStringLiteral("項次")},
                       {540, Qt::AlignHCenter, QStringLiteral("選取")},
                       {7395, Qt::AlignLeft, QStringLiteral("分類名稱")},
                       {2235, Qt::AlignHCenter, QStringLiteral("排序")}};
    options.deferredPageChoice = false;  // this window shows a chosen page at once
    grid_ = new PagedListGrid(this, *this, options);
    // The check-all box is handed to the grid, which drives the row marks from it.
    grid_->setCheckAll(Check1_);
    grid_->setEmptyText(QStringLiteral(
        "還沒有任何分類。請按「新增分類」建立第一個分類（例如「校外教學」），再到「電子書清單」"
        "新增電子書。不清楚怎麼做時，請按「教學說明」。"));

    connect(doFunc_[0], &QPushButton::clicked, this, &frmPublish_Type::addCategories);
    connect(doFunc_[1], &QPushButton::clicked, this, &frmPublish_Type::saveCategories);
    connect(doFunc_[2], &QPushButton::clicked, this, &frmPublish_Type::deleteCategories);

    if (!context_.db.openDatabase()) return;
    grid_->setList(readList(context_.db, sql::categoryList(), 4));
    grid_->showPage(1);
}

void frmPublish_Type::fillCell(QStandardItem& item, int gridCol, int dataRow) {
    if (gridCol == 2 || gridCol == 3) item.setText(grid_->list().at(gridCol, dataRow));
}

int frmPublish_Type::textEditorColumn(int gridCol) const {
    // Columns 2 and 3 return their own number; every other column returns 0.
    return gridCol == 2 || gridCol == 3 ? gridCol : 0;
}

void frmPublish_Type::reload() {
    grid_->setList(readList(context_.db, sql::categoryList(), 4));
    grid_->showPage(grid_->currentPage());
}

void frmPublish_Type::addCategories() {
    frmPublish_TypeAdd dialog(context_, this);
    dialog.exec();
    // Reloads whether the dialog was accepted or cancelled, because an earlier batch in it may
    // already have inserted rows.
    reload();
}

void frmPublish_Type::saveCategories() {
    // Committing first moves text still in the editor into the list before the rows to save are
    // chosen.
    if (grid_->textEditorOpen()) grid_->commitTextEdit(grid_->editCol(), grid_->editRow());
    grid_->closeTextEditor();
    const ResultTable& list = grid_->list();
    const QList<int> rows = grid_->confirmSave(context_.dialogs, QStringLiteral("儲存分類"));
    if (rows.isEmpty()) return;
    QStringList updates;
    for (int row : rows)
        updates.append(sql::categoryUpdate(list.at(1, row), list.at(2, row), list.at(3, row),
                                           context_.user.userID, context_.clock));
    saveListEdits(context_.db, updates);
    reload();
}

void frmPublish_Type::deleteCategories() {
    const QString title = QStringLiteral("刪除分類");
    const ResultTable& list = grid_->list();
    QStringList deletable;
    QString inUseText;
    int inUse = 0;
    for (int r : grid_->markedGridRows()) {
        const int d = grid_->dataRow(r);
        // For example, with two marked rows, one with a count of 3 and one with 0: inUse becomes
        // 1, inUseText gets "、[name]" and one id is deletable.
        if (list.at(4, d).toDouble() > 0) {
            inUseText += QStringLiteral("、[") + list.at(2, d) + u']';
            ++inUse;
        } else {
            deletable.append(list.at(1, d));
        }
    }
    if (inUse > 0) {
        context_.dialogs.info(QStringLiteral("您選擇要刪除的分類中，") + QStringLiteral("\r\n") +
                                  QStringLiteral("有 ") + QString::number(inUse) +
                                  QStringLiteral(" 個分類") + inUseText +
                                  QStringLiteral("已在使用中。") + QStringLiteral("\r\n") +
                                  QStringLiteral("這") + QString::number(inUse) +
                                  QStringLiteral("個分類將無法刪除！"),
                              title);
    }
    // When every marked row is in use, this message follows the in-use report.
    if (deletable.isEmpty()) {
        context_.dialogs.info(QStringLiteral("請先選擇要刪除的資料！"), title);
    } else if (context_.dialogs.askYesNo(QStringLiteral("您是否確認要刪除所選擇的 ") +
                                             QString::number(deletable.size()) +
                                             QStringLiteral(" 筆資料？"),
                                         title)) {
        // All deletable ids go into one delete statement.
        saveListEdits(context_.db, {sql::categoryDelete(deletable)});
    }
    reload();
}

}  // namespace qbt
