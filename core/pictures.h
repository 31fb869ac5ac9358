#pragma once

#include "clock.h"

#include <QString>
#include <QStringList>
#include <vector>

// The pages of an e-book: file names, the thumbnail grid's arithmetic, re-ordering, statements.
namespace qbt {

// "<ebookId>-00007.jpg": the number with at least five digits.
QString pictureFileName(const QString& ebookId, int number);

// A picture's file name shortened for a grid cell: more than 10 characters become the first six,
// "~" and the last five before the extension with the extension ("202612~00012.jpg").
QString shortCaption(const QString& fileName);

// Where the photo picker opens: the folder of the last choice while it still exists, else the
// user's Pictures folder, else the home folder.
QString photoPickerFolder(const QString& lastPictureFolder);

// Moves the selected positions (1 … n, any order) in front of the picture at position drop,
// keeping their order; returns the new order as old positions.
std::vector<int> movePictures(int count, int drop, std::vector<int> selected);

// The thumbnail grid of the picture views, in pixels unless named twips.
struct ThumbGridGeometry {
    int columns = 6;
    int cellWidth = 0;
    int imageBox = 0;
    int cellHeight = 0;
    int rowPitch = 0;
    int rows = 0;
    int canvasHeightTwips = 0;
    bool scrollEnabled = false;
    int scrollMax = 0;
    // Where cell k (from 1) lies on the canvas.
    int cellLeft(int k) const;
    int cellTop(int k) const;
};
ThumbGridGeometry thumbGridGeometry(int pictures, int columns, int viewportWidthTwips,
                                    int viewportHeightTwips, int checkBoxHeightTwips);

// A thumbnail of w × h pixels in an image box of box pixels: its shown size and place inside its
// cell, in twips. Only a thumbnail larger than the box both ways is shrunk.
struct ThumbPlacement {
    int width = 0, height = 0, left = 0, top = 0;
};
ThumbPlacement thumbPlacement(int w, int h, int box);

namespace sql {
QString highestPictureNumber(const QString& ebookId);  // max PIC_ID, 0 when none
QString highestPageNumber(const QString& ebookId);     // max SORT_ID, 0 when none
QString pictureInsert(const QString& ebookId, qint64 picId, const QString& fileName, qint64 sortId,
                      const QString& userID, const Clock& clock);
QString pictureList(const QString& ebookId);  // PIC_ID, PIC_NM, PIC_FILE in page order
QString pictureDelete(const QString& ebookId, const QString& picId);
QString ebookName(const QString& ebookId);
QString pageNumberUpdate(int position, const QString& ebookId, const QString& picId);
}  // namespace sql

}  // namespace qbt
