/*
 * Pure helpers for an e-book's pages: file names and captions, the photo picker's start folder,
 * the order after a drag, the thumbnail grid's arithmetic, and the text of the statements on page
 * rows in EBOOK_T01. Callers run the returned statements and lay out cells with the returned
 * geometry. Pixels and twips convert at 15 twips per pixel throughout.
 */
#include "pictures.h"

#include "helpers.h"
#include "paging.h"

#include <QDir>
#include <QStandardPaths>
#include <algorithm>

namespace qbt {

QString photoPickerFolder(const QString& lastPictureFolder) {
    if (!lastPictureFolder.isEmpty() && QDir(lastPictureFolder).exists()) return lastPictureFolder;
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QDir(pictures).exists()) return pictures;
    return QDir::homePath();
}

// A width of 5 with '0' fill pads but never cuts: 7 gives 00007, while 123456 stays 123456.
QString pictureFileName(const QString& ebookId, int number) {
    return ebookId + u'-' + QStringLiteral("%1").arg(number, 5, 10, QLatin1Char('0')) +
           QStringLiteral(".jpg");
}

QString shortCaption(const QString& fileName) {
    // Both separators are stripped so that Windows and POSIX paths give the bare name; with no
    // separator, lastIndexOf gives -1 and mid(0) keeps the whole string.
    QString name = fileName.mid(fileName.lastIndexOf(u'/') + 1);
    name = name.mid(name.lastIndexOf(u'\\') + 1);
    if (name.size() <= 10) return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0) return name.left(6) + u'~' + name.right(5);
    const QString extension = name.mid(dot);  // ".jpg"
    // The five characters kept are those before the first place the extension text occurs:
    // "holiday_beach.png" becomes "holida" + "~" + "beach.png".
    const qsizetype first = name.indexOf(extension);
    return name.left(6) + u'~' + name.mid(qMax<qsizetype>(0, first - 5));
}

std::vector<int> movePictures(int count, int drop, std::vector<int> selected) {
    std::sort(selected.begin(), selected.end());
    // Duplicates go so that each selected position is placed once and binary_search has a sorted
    // range.
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    auto isSelected = [&](int p) {
        return std::binary_search(selected.begin(), selected.end(), p);
    };
    std::vector<int> order;
    order.reserve(static_cast<size_t>(count));
    // With count 5, drop 4 and selected {5,2}: the unselected positions before 4 give 1,3, the
    // selection gives 2,5 and the rest gives 4, for 1,3,2,5,4. A drop of count+1 moves the
    // selection to the end, and positions outside 1…count are left out.
    for (int p = 1; p < drop && p <= count; ++p)
        if (!isSelected(p)) order.push_back(p);
    for (int p : selected)
        if (p >= 1 && p <= count) order.push_back(p);
    for (int p = std::max(drop, 1); p <= count; ++p)
        if (!isSelected(p)) order.push_back(p);
    return order;
}

int ThumbGridGeometry::cellLeft(int k) const {
    // With 6 columns, cell 8 is column 2, so it lies one cell width plus a 5-pixel gap to the
    // right of the 5-pixel margin.
    const int c = (k - 1) % columns + 1;
    return 5 + (5 + cellWidth) * (c - 1);
}

int ThumbGridGeometry::cellTop(int k) const {
    const int r = (k - 1) / columns + 1;
    return 5 + rowPitch * (r - 1);
}

ThumbGridGeometry thumbGridGeometry(int pictures, int columns, int viewportWidthTwips,
                                    int viewportHeightTwips, int checkBoxHeightTwips) {
    ThumbGridGeometry g;
    g.columns = columns;
    // Gaps and margins are taken off in twips before the two floored divisions: 9000 twips with 6
    // columns gives (9000 − 525) / 6 = 1412, then 94 pixels, which leaves an image box of 84.
    g.cellWidth = ((viewportWidthTwips - (5 * (columns - 1) + 10) * 15) / columns) / 15;
    g.imageBox = g.cellWidth - 10;
    g.cellHeight = g.imageBox + 15 + checkBoxHeightTwips / 15;
    g.rowPitch = g.cellHeight + 5;
    // Rows round up, so 13 pictures in 6 columns need 3 rows.
    g.rows = pictures / columns + (pictures % columns != 0 ? 1 : 0);
    g.canvasHeightTwips = (10 + g.rows * g.rowPitch) * 15;
    g.scrollEnabled = g.canvasHeightTwips > viewportHeightTwips;
    g.scrollMax = g.scrollEnabled ? g.rows : 0;
    return g;
}

ThumbPlacement thumbPlacement(int w, int h, int box) {
    const int b = box * 15;
    ThumbPlacement p{w * 15, h * 15, 0, 0};
    // The aspect ratio is kept with integer division: 200 × 100 pixels in an 84-pixel box is 3000
    // × 1500 twips against 1260, so it becomes 1260 × 630, placed at left 75 and top 390.
    if (p.width > b && p.height > b) {
        if (p.width >= p.height) {
            p.height = p.height * b / p.width;
            p.width = b;
        } else {
            p.width = p.width * b / p.height;
            p.height = b;
        }
    }
    p.top = (b - p.height) / 2 + 75;
    p.left = (b - p.width) / 2 + 75;
    return p;
}

namespace sql {

namespace {
QString highest(const char* column, const QString& ebookId) {
    // iif turns the null that max gives for an e-book with no rows into 0.
    return QStringLiteral(" select iif(isNull(max(%1)),0,max(%1))").arg(QLatin1String(column)) +
           QStringLiteral(" from EBOOK_T01") + QStringLiteral(" where EBOOK_ID=") +
           sqlValue(ebookId);
}
}  // namespace

QString highestPictureNumber(const QString& ebookId) {
    return highest("PIC_ID", ebookId);
}
QString highestPageNumber(const QString& ebookId) {
    return highest("SORT_ID", ebookId);
}

QString pictureInsert(const QString& ebookId, qint64 picId, const QString& fileName, qint64 sortId,
                      const QString& userID, const Clock& clock) {
    // The entry and modify columns get the same user, each stamp is read from the clock
    // separately, and PIC_NM starts empty.
    return QStringLiteral(" insert into EBOOK_T01") +
           QStringLiteral(" (EBOOK_ID,PIC_ID,PIC_NM,PIC_FILE,SORT_ID") +
           QStringLiteral(" ,ENTRY_ID,ENTRY_DATE,ENTRY_TIME") +
           QStringLiteral(" ,MODIFY_ID,MODIFY_DATE,MODIFY_TIME)") + QStringLiteral(" select ") +
           sqlValue(ebookId) + QStringLiteral(" ,") + QString::number(picId) +
           QStringLiteral(" ,''") + QStringLiteral(" ,") + sqlValue(fileName) +
           QStringLiteral(" ,") + QString::number(sortId) + QStringLiteral(" ,") +
           sqlValue(userID) + QStringLiteral(" ,") + sqlValue(dateStamp(clock)) +
           QStringLiteral(" ,") + sqlValue(timeStamp(clock)) + QStringLiteral(" ,") +
           sqlValue(userID) + QStringLiteral(" ,") + sqlValue(dateStamp(clock)) +
           QStringLiteral(" ,") + sqlValue(timeStamp(clock));
}

QString pictureList(const QString& ebookId) {
    return QStringLiteral(" select PIC_ID,PIC_NM,PIC_FILE") + QStringLiteral(" from EBOOK_T01") +
           QStringLiteral(" where EBOOK_ID=") + sqlValue(ebookId) +
           QStringLiteral(" order by SORT_ID,PIC_ID");
}

QString pictureDelete(const QString& ebookId, const QString& picId) {
    return QStringLiteral(" delete from EBOOK_T01") + QStringLiteral(" where EBOOK_ID=") +
           sqlValue(ebookId) + QStringLiteral(" and PIC_ID=") + numericValue(picId);
}

QString ebookName(const QString& ebookId) {
    return QStringLiteral(" select EBOOK_NM from EBOOK_M02") + QStringLiteral(" where EBOOK_ID=") +
           sqlValue(ebookId);
}

QString pageNumberUpdate(int position, const QString& ebookId, const QString& picId) {
    return QStringLiteral(" update EBOOK_T01") + QStringLiteral(" set SORT_ID=") +
           QString::number(position) + QStringLiteral(" where EBOOK_ID=") + sqlValue(ebookId) +
           QStringLiteral(" and PIC_ID=") + numericValue(picId);
}

}  // namespace sql

}  // namespace qbt
