/*
 * A modal dialog shows the current e-book's pictures as thumbnails, lets the user drag them into a
 * new order and stores that order as page numbers. The constructor reads the picture rows once
 * into two lists, picIds_ and files_, whose indexes follow the order shown in the grid. Each drop
 * makes movePictures compute one permutation and apply it to both lists and to the grid, so all
 * three stay aligned. saveOrder writes one page-number update per picture in the working order,
 * and leave asks for confirmation before unsaved moves are dropped.
 */
#include "frmPublish_EbooksFilesSort.h"

#include "database.h"
#include "dialogs.h"
#include "helpers.h"
#include "pictures.h"
#include "publish_context.h"
#include "style.h"
#include "system_actions.h"
#include "thumbnail_grid.h"
#include "ui_helpers.h"

#include <QPushButton>
#include <QScrollBar>

namespace qbt {

frmPublish_EbooksFilesSort::frmPublish_EbooksFilesSort(PublishContext& context, QWidget* owner)
    : QDialog(owner), context_(context) {
    setObjectName(QStringLiteral("frmPublish_EbooksFilesSort"));
    setProperty("suiteForm", true);
    setAttribute(Qt::WA_StyledBackground);
    setModal(true);
    setFixedSize(800, 580);  // 12000 × 8700 twips

    grid_ = new ThumbnailGrid(ThumbnailGrid::Mode::QuickSort, 11115, 7560, this);
    // The grid is widened by the vertical scroll bar's hinted width on top of the 741 pixels, so
    // the bar does not take space from the thumbnails.
    grid_->setGeometry(22, 16, 741 + grid_->verticalScrollBar()->sizeHint().width(), 504);
    lblSaveSort_ =
        style::commandButton(this, QStringLiteral("lblSaveSort"), QStringLiteral("儲存排序"));
    lblSaveSort_->setGeometry(280, 528, 110, 40);
    lblCancel_ = style::commandButton(this, QStringLiteral("lblCancel"), QStringLiteral("離開"));
    lblCancel_->setGeometry(410, 528, 110, 40);
    connect(lblSaveSort_, &QPushButton::clicked, this, &frmPublish_EbooksFilesSort::saveOrder);
    connect(lblCancel_, &QPushButton::clicked, this, &frmPublish_EbooksFilesSort::leave);
    connect(grid_, &ThumbnailGrid::dropped, this, &frmPublish_EbooksFilesSort::movePictures);
    // The grid reports a 1-based picture number, hence k - 1. If the number is out of range,
    // value() returns an empty string and the path ends at the folder's slash.
    connect(grid_, &ThumbnailGrid::openRequested, this,
            [this](int k) { context_.actions.openDocument(folder_ + u'/' + files_.value(k - 1)); });

    setFormTitle(this, context_.settings, QStringLiteral("快速排序"), context_.user.userName);
    folder_ = pictureFolderOf(context_.settings, context_.currentEbookID);
    ResultTable table;
    context_.db.queryTable(sql::pictureList(context_.currentEbookID), 3, table);
    std::vector<ThumbnailGrid::Picture> pictures;
    // The result table is 1-based in rows and columns. Column 1 holds the picture id and column 3
    // the file name, from which thumbFileName derives the thumbnail in the same folder.
    for (int r = 1; r <= table.rowCount(); ++r) {
        picIds_.append(table.at(1, r));
        files_.append(table.at(3, r));
        pictures.push_back(
            {table.at(1, r), table.at(3, r), folder_ + u'/' + thumbFileName(table.at(3, r))});
    }
    grid_->setPictures(std::move(pictures));
}

void frmPublish_EbooksFilesSort::movePictures(int drop, const std::vector<int>& selection) {
    const std::vector<int> order =
        qbt::movePictures(static_cast<int>(picIds_.size()), drop, selection);
    QStringList ids, files;
    // For each new position, order gives the 1-based old position whose picture moves there. For
    // example, order {2,3,1} turns [a,b,c] into [b,c,a].
    for (int old : order) {
        ids.append(picIds_[old - 1]);
        files.append(files_[old - 1]);
    }
    picIds_ = ids;
    files_ = files;
    grid_->reorder(order);
    orderChanged_ = true;  // also for a drop that moved nothing
}

void frmPublish_EbooksFilesSort::saveOrder() {
    // Every page gets its new number, or none does.
    QStringList updates;
    for (int i = 0; i < picIds_.size(); ++i)
        updates.append(sql::pageNumberUpdate(i + 1, context_.currentEbookID, picIds_[i]));
    // If the batch fails, orderChanged_ stays set, so leave still warns about unsaved changes.
    if (!context_.db.runBatch(updates)) return;
    orderChanged_ = false;
    context_.dialogs.info(QStringLiteral("儲存完成！"), QStringLiteral("儲存"));
}

void frmPublish_EbooksFilesSort::leave() {
    if (orderChanged_ &&
        !context_.dialogs.askYesNo(QStringLiteral("您的檔案順序已異動過，確定不要儲存本次結果？"),
                                   QStringLiteral("離開")))
        return;
    close();
}

}  // namespace qbt
