/*
 * GoogleTest cases drive the e-book picture maintenance view and its quick-sort dialog through
 * real widgets, mouse and keyboard events and the accessibility interface, then check the database
 * rows and files on disk. The PictureViews fixture first seeds one book with pages, each a JPG
 * page, a thumbnail and an EBOOK_T01 row. withView then starts the application, points it at the
 * built picture worker and shows the view, and only then runs a test's steps. QuickSort reuses
 * that seeding and opens the sort dialog the same way. Seeding must come before opening, because
 * the view checks files and repairs them while it opens; several tests expect those dialogs to be
 * recorded already when their steps start. Voice tests write synthetic WAV tones, run the voice
 * worker, and measure its output with ffmpeg and sox.
 */
#include "frmPublish_EbooksFiles.h"
#include "frmPublish_EbooksFilesSort.h"
#include "helpers.h"
#include "navigation_bar.h"
#include "page_voices.h"
#include "pictures.h"
#include "publisher_fixture.h"
#include "sound_server.h"
#include "thumbnail_grid.h"
#include "thumbnail_model.h"
#include "voice_making.h"
#include "widget_support.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>

#include <cmath>
#include <memory>

using namespace qbt;
using namespace qbt::test;

namespace {

// The one e-book id used by every seeded row, the folder name and every page file name in these
// tests.
const QString kBook = QStringLiteral("202612020001");

// Click and drop point used for cells, check boxes and thumbnails; the rects come from the grid in
// viewport coordinates.
QPoint centre(const QRect& r) {
    return r.center();
}

}  // namespace

// Fixture over the publisher test base: it seeds one book's pages and opens the maintenance view
// on it, and its helpers read the outcome back from the database.
class PictureViews : public PublisherTest {
  protected:
    // The book id is appended to booksFolder with no separator, so this path relies on booksFolder
    // already ending in one.
    QString folder() const { return install.settings().booksFolder + kBook; }

    // n pages with their files; page k's thumbnail has a colour of its own.
    void seedPages(int n, int firstSort = 1) {
        // The folder is made even when n is 0, so a book without pages still has its folder.
        QDir().mkpath(folder());
        // All statements are gathered into one script and run by a single seed call at the end;
        // the book row gets sort 0 and an empty path.
        QString sql =
            QStringLiteral(
                "insert into EBOOK_M02 (EBOOK_ID,EBOOK_NM,EBOOK_KIND_ID,SORT_ID,EBOOK_PATH) "
                "values ('%1','小熊的一天','x',0,'');")
                .arg(kBook);
        for (int k = 1; k <= n; ++k) {
            const QString file = pictureFileName(kBook, k);
            // Hue is (k*40)%360, so colours repeat every nine pages: k=1 gives 40, while k=9 and
            // k=18 both give 0.
            QImage page(64, 47, QImage::Format_RGB32);
            page.fill(QColor::fromHsv((k * 40) % 360, 200, 220));
            page.save(folder() + u'/' + file, "JPG");
            // Thumbnails are 120x88; the repair test expects a regenerated thumbnail of the same
            // size.
            page.scaled(120, 88).save(folder() + u'/' + thumbFileName(file), "JPG");
            // SORT_ID runs from firstSort upward: seedPages(4, 10) gives 10, 11, 12, 13, which the
            // save test later sees renumbered to 1..4.
            sql += QStringLiteral(
                       "insert into EBOOK_T01 (EBOOK_ID,PIC_ID,PIC_NM,PIC_FILE,SORT_ID) "
                       "values ('%1',%2,'','%3',%4);")
                       .arg(kBook)
                       .arg(k)
                       .arg(file)
                       .arg(firstSort + k - 1);
        }
        seed(sql);
    }

    // Opens the maintenance view as the e-book list does, runs steps in it, closes it.
    void withView(const std::function<void(frmPublish_EbooksFiles*)>& steps) {
        // The application starts here, after the test's seeding, so the view reads the seeded rows
        // and files.
        start();
        // The worker must be set before the view is built, because thumbnail repair starts while
        // the view opens.
        app->context().settings.pictureWorker =
            builtProgram(QStringLiteral("worker/QBT_PictureWorker"));
        // The book is chosen through the shared context, as the e-book list does before it opens
        // this view.
        app->context().currentEbookID = kBook;
        // The view lives on the stack and is destroyed when withView returns, so steps must not
        // keep the pointer; the pages are already loaded when steps run.
        frmPublish_EbooksFiles view(app->context(), app->navigator(), nullptr);
        view.show();
        steps(&view);
    }

    // Cells are numbered from 1 here, matching checkedCells() and cellRect(); the click lands in
    // the middle of cell k's check box.
    static void clickCheckBox(ThumbnailGrid* grid, int k) {
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centre(grid->checkBoxRect(k)));
    }
    // Every PIC_ID in EBOOK_T01, in page order (SORT_ID, then PIC_ID), joined by commas; it has no
    // book filter and relies on only one book being seeded.
    QString pages() {
        return value(
            "select group_concat(PIC_ID, ',') from (select PIC_ID from EBOOK_T01 "
            "order by SORT_ID, PIC_ID)");
    }
};

TEST_F(PictureViews, ShowsThePagesInOrderWithTheirCaptions) {
    seedPages(7);
    // Sort 0 puts page 7 ahead of pages 1..6, which sort 1..6.
    seed("update EBOOK_T01 set SORT_ID=0 where PIC_ID=7");
    withView([&](frmPublish_EbooksFiles* view) {
        EXPECT_EQ(view->windowTitle(), QStringLiteral("電子書系統 - 圖檔維護(使用者：測試幼兒園)"));
        EXPECT_EQ(view->ebookName()->text(), QStringLiteral("小熊的一天"));
        // Navigation entry 1 is disabled while this view is shown.
        EXPECT_FALSE(view->navigationBar()->entry(1)->isEnabled());
        EXPECT_FALSE(view->progressFrame()->isVisible());
        // Seven pages: neither the empty-book note nor the progress frame shows.
        EXPECT_FALSE(view->emptyNote()->isVisible());
        ThumbnailGrid* grid = view->grid();
        ASSERT_EQ(grid->count(), 7);
        // The first cell holds page 7, the one moved to the front above.
        EXPECT_EQ(grid->pictures()[0].picId, QStringLiteral("7"));  // page order
        EXPECT_EQ(grid->geometry().cellWidth, 118);
        EXPECT_EQ(grid->geometry().cellHeight, 140);
        // Rows hold six cells (Down moves from 3 to 9 in the keyboard test), so cell 7 opens the
        // second row, 145 pixels below the first: rows start at y 5, 150 and 295.
        EXPECT_EQ(grid->cellRect(7).topLeft(), QPoint(5, 150));
        // Two rows fit in the viewport, so the grid does not scroll.
        EXPECT_FALSE(grid->verticalScrollBar()->isEnabled());
        EXPECT_EQ(shortCaption(grid->pictures()[0].file), QStringLiteral("202612~00007.jpg"));
        EXPECT_TRUE(dialogs.records().empty());

        // Cell 2 holds page 1, because page 7 was moved first, so double-clicking its thumbnail
        // opens page 1's file.
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, centre(grid->thumbnailRect(2)));
        EXPECT_EQ(actions.opened, QStringList{folder() + u'/' + pictureFileName(kBook, 1)});
    });
}

TEST_F(PictureViews, ABookWithoutPagesSaysHowToAddThem) {
    // Only the book row is seeded here; it has no pages and no files.
    seedPages(0);
    withView([&](frmPublish_EbooksFiles* view) {
        EXPECT_TRUE(view->emptyNote()->isVisible());
        // The note names the add-picture command, so the empty book tells the user how to add
        // pages.
        EXPECT_TRUE(view->emptyNote()->text().contains(QStringLiteral("「加入照片」")));
        EXPECT_TRUE(dialogs.records().empty());
    });
}

TEST_F(PictureViews, ManyPagesScrollByRows) {
    // At six cells a row, 18 pages make three rows, more than the viewport shows.
    seedPages(18);
    withView([&](frmPublish_EbooksFiles* view) {
        QScrollBar* bar = view->grid()->verticalScrollBar();
        EXPECT_TRUE(bar->isEnabled());
        EXPECT_EQ(bar->maximum(), 3);
        // Setting the bar to its maximum scrolls to the end of the grid.
        bar->setValue(3);  // the last row at the bottom of the viewport
        // Unscrolled, row 3 starts at 295, so its bottom is 295+140-1 = 434; at the maximum
        // everything shifts up by the content's 445 pixels less the viewport's 404, 41 pixels,
        // giving 393.
        EXPECT_EQ(view->grid()->cellRect(18).bottom(), 295 + 140 - 1 - (445 - 404));
    });
}

TEST_F(PictureViews, MissingFilesAreRepairedWithAMessage) {
    seedPages(3);
    // Page 2's picture is gone while its row and thumbnail remain.
    QFile::remove(folder() + u'/' + pictureFileName(kBook, 2));
    withView([&](frmPublish_EbooksFiles* view) {
        // Exactly one information box, raised while the view opens, counts the missing files.
        ASSERT_EQ(dialogs.records().size(), 1u);
        EXPECT_EQ(dialogs.records()[0].text,
                  QStringLiteral("檢查到有 1 檔案遺失，該筆資料將從電子書中移除。"));
        EXPECT_EQ(dialogs.records()[0].title, QStringLiteral("圖檔遺失"));
        EXPECT_EQ(dialogs.records()[0].icon, MsgIcon::Information);
        // Repair takes the orphaned thumbnail away with the row.
        EXPECT_FALSE(QFile::exists(folder() + u'/' + thumbFileName(pictureFileName(kBook, 2))));
        EXPECT_EQ(view->grid()->count(), 2);
        // The row of the missing page is deleted, leaving pages 1 and 3.
        EXPECT_EQ(pages(), QStringLiteral("1,3"));
    });
}

TEST_F(PictureViews, AMissingThumbnailIsMadeAgainFromItsPage) {
    seedPages(3);
    const QString page = folder() + u'/' + pictureFileName(kBook, 2);
    const QString thumb = folder() + u'/' + thumbFileName(pictureFileName(kBook, 2));
    // The page bytes are kept to prove the repair only reads the page.
    const QByteArray pageBytes = readFile(page);
    QFile::remove(thumb);
    // A page that no decoder reads, without its thumbnail: it stays as it is.
    QFile::remove(folder() + u'/' + thumbFileName(pictureFileName(kBook, 3)));
    // Page 3 is made unreadable and loses its thumbnail, so the repair cannot remake it; the page
    // must stay listed and must not count as lost.
    writeFile(folder() + u'/' + pictureFileName(kBook, 3), "not a picture");
    withView([&](frmPublish_EbooksFiles* view) {
        EXPECT_EQ(view->grid()->count(), 3);
        // Repair runs in the background after the view opens; command 0 stays disabled until it
        // ends.
        EXPECT_TRUE(view->isRepairingThumbnails());
        EXPECT_FALSE(view->command(0)->isEnabled());
        ThumbnailModel* model = view->grid()->pictureModel();
        // Row 1 of the model is page 2; until repair ends it has no thumbnail image.
        EXPECT_TRUE(model->data(model->index(1), Qt::DecorationRole).value<QPixmap>().isNull());
        // Wait up to 30 seconds for the worker to finish the repair.
        ASSERT_TRUE(waitUntil([&] { return !view->isRepairingThumbnails(); }, 30000));
        EXPECT_TRUE(dialogs.records().empty());  // nothing was lost: nothing to say
        // The remade thumbnail has the same 120x88 size the seeding used.
        EXPECT_EQ(QImage(thumb).size(), QSize(120, 88));
        EXPECT_EQ(readFile(page), pageBytes);
        EXPECT_EQ(pages(), QStringLiteral("1,2,3"));
        EXPECT_EQ(model->data(model->index(1), Qt::DecorationRole).value<QPixmap>().size(),
                  QSize(120, 88));  // the cell shows it
        EXPECT_TRUE(view->command(0)->isEnabled());
        // No hidden working file whose name contains "import" is left in the book folder after the
        // repair.
        EXPECT_TRUE(QDir(folder())
                        .entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden)
                        .filter(QStringLiteral("import"))
                        .isEmpty());
        // Reopened lists are not tried again and again.
        view->reloadPictures();
        // Page 3 still has no thumbnail, but reloading does not start a second repair for it.
        EXPECT_FALSE(view->isRepairingThumbnails());
    });
}

TEST_F(PictureViews, ARowThatCannotBeRemovedIsReportedOnce) {
    seedPages(2);
    QFile::remove(folder() + u'/' + pictureFileName(kBook, 2));
    // This trigger aborts any delete of page 2's row, so the repair cannot remove the row of the
    // page whose file was deleted.
    seed(
        "CREATE TRIGGER keep BEFORE DELETE ON EBOOK_T01 WHEN OLD.PIC_ID=2 "
        "BEGIN SELECT RAISE(ABORT,'kept'); END;");
    withView([&](frmPublish_EbooksFiles* view) {
        // Three boxes in order: the database error, the repair notice, and a last one naming the
        // page whose row stayed.
        ASSERT_EQ(dialogs.records().size(), 3u);  // the database's box, the repair, the leftover
        EXPECT_TRUE(dialogs.records()[0].title.endsWith(QStringLiteral("執行資料庫錯誤")));
        EXPECT_TRUE(dialogs.records()[2].text.contains(pictureFileName(kBook, 2)));
        // The grid shows only page 1 even though page 2's row is still in the table.
        EXPECT_EQ(view->grid()->count(), 1);
    });
}

TEST_F(PictureViews, DeleteCheckedPicturesAndTheirFiles) {
    seedPages(4);
    // Pages 1 and 2 have voices: a page's voice goes with it.
    for (int k : {1, 2})
        ASSERT_TRUE(writeUtf8File(folder() + u'/' + voiceFileName(pictureFileName(kBook, k)),
                                  QStringLiteral("ID3")));
    withView([&](frmPublish_EbooksFiles* view) {
        // Command 1 deletes checked pages; with nothing checked it only warns.
        view->command(1)->click();
        EXPECT_EQ(dialogs.records().back().text, QStringLiteral("請先選擇要刪除的圖檔！"));
        EXPECT_EQ(dialogs.records().back().title, QStringLiteral("刪除圖檔"));

        clickCheckBox(view->grid(), 1);
        clickCheckBox(view->grid(), 3);
        // Checked cells are listed by 1-based position: cells 1 and 3 hold pages 1 and 3.
        EXPECT_EQ(view->grid()->checkedCells(), (std::vector<int>{1, 3}));
        // The answer is queued before the click, because the question is asked inside the click.
        dialogs.addAnswer(QStringLiteral("Yes"));
        view->command(1)->click();
        EXPECT_EQ(dialogs.records().back().text, QStringLiteral("確定要刪除選擇的 2 張圖檔?"));
        // Pages 1 and 3 are gone from the table, and their pictures, thumbnails and voice with
        // them.
        EXPECT_EQ(pages(), QStringLiteral("2,4"));
        EXPECT_FALSE(QFile::exists(folder() + u'/' + pictureFileName(kBook, 1)));
        EXPECT_FALSE(QFile::exists(folder() + u'/' + thumbFileName(pictureFileName(kBook, 3))));
        EXPECT_FALSE(QFile::exists(folder() + u'/' + voiceFileName(pictureFileName(kBook, 1))));
        EXPECT_TRUE(QFile::exists(folder() + u'/' + voiceFileName(pictureFileName(kBook, 2))));
        EXPECT_EQ(view->grid()->count(), 2);
        // Page 4 keeps sort 4: deleting pages does not renumber the rest.
        EXPECT_EQ(value("select SORT_ID from EBOOK_T01 where PIC_ID=4"),
                  QStringLiteral("4"));  // gaps stay

        // Select all, then No: nothing deleted, every box cleared.
        view->selectAll()->click();
        EXPECT_EQ(view->grid()->checkedCells().size(), 2u);
        dialogs.addAnswer(QStringLiteral("No"));
        view->command(1)->click();
        EXPECT_EQ(pages(), QStringLiteral("2,4"));
        // Answering No after select-all also unchecks the select-all box and clears every check.
        EXPECT_FALSE(view->selectAll()->isChecked());
        EXPECT_TRUE(view->grid()->checkedCells().empty());

        // Without select-all a No keeps the boxes as they were.
        clickCheckBox(view->grid(), 2);
        dialogs.addAnswer(QStringLiteral("No"));
        // A No to a plain check leaves cell 2 checked.
        view->command(1)->click();
        EXPECT_EQ(view->grid()->checkedCells(), std::vector<int>{2});
    });
}

TEST_F(PictureViews, APictureThatCannotBeDeletedIsNamedAndTheOthersGo) {
    seedPages(3);
    // A page that is in use elsewhere: here a folder in its place, which no file removal takes.
    const QString stuck = folder() + u'/' + pictureFileName(kBook, 2);
    QFile::remove(stuck);
    // mkpath also creates the missing folder named after the page file, so the path exists but is
    // not a file.
    QDir().mkpath(stuck + QStringLiteral("/in-use"));
    withView([&](frmPublish_EbooksFiles* view) {
        view->selectAll()->click();
        dialogs.addAnswer(QStringLiteral("Yes"));
        view->command(1)->click();
        // Pages 1 and 3 are deleted; page 2's row stays because its file could not go.
        EXPECT_EQ(pages(), QStringLiteral("2"));
        // A critical box names the page that stayed.
        EXPECT_EQ(dialogs.records().back().icon, MsgIcon::Critical);
        EXPECT_TRUE(dialogs.records().back().text.contains(pictureFileName(kBook, 2)));
    });
}

// A delete cut off by a crash: page 2 was set aside while its row stayed, page 3's row went but
// its set-aside files did not. Opening the view puts page 2 back and removes page 3's files,
// without any page counted as missing; half-made voices go too.
TEST_F(PictureViews, WhatACutOffDeleteLeftIsSettledWhenTheViewOpens) {
    // Pages 2 and 3 get voices below, so their set-aside voice files can be checked as well.
    seedPages(3);
    for (int k : {2, 3}) {
        const QString file = pictureFileName(kBook, k);
        ASSERT_TRUE(writeUtf8File(folder() + u'/' + voiceFileName(file), QStringLiteral("ID3")));
        // Page, thumbnail and voice are each renamed with the ".deleting-" prefix, leaving them as
        // an unfinished delete would.
        for (const QString& name : {file, thumbFileName(file), voiceFileName(file)})
            ASSERT_TRUE(QFile::rename(folder() + u'/' + name,
                                      folder() + QStringLiteral("/.deleting-") + name));
    }
    // What a publisher ended while making a voice left.
    ASSERT_TRUE(writeUtf8File(folder() + QStringLiteral("/.voice-ABCD1234.mp3"), u"ID3"_qs));
    ASSERT_TRUE(writeUtf8File(folder() + QStringLiteral("/.record-ABCD1234.wav"), u"RIFF"_qs));
    // Page 3's row is gone while its set-aside files remain; page 2's row stays, so its files must
    // be restored.
    seed(QStringLiteral("delete from EBOOK_T01 where PIC_ID=3;"));
    withView([&](frmPublish_EbooksFiles* view) {
        // Settling the interrupted delete shows no message and reports no page as missing.
        EXPECT_TRUE(dialogs.records().empty());
        EXPECT_EQ(view->grid()->count(), 2);
    });
    // Checked after withView returns, once the view is closed: page 3's row is still gone and page
    // 2's row remains.
    EXPECT_EQ(pages(), QStringLiteral("1,2"));
    QStringList expected;
    for (int k : {1, 2})
        expected << pictureFileName(kBook, k) << thumbFileName(pictureFileName(kBook, k));
    expected << voiceFileName(pictureFileName(kBook, 2));
    expected.sort();
    // The only files left are pages 1 and 2 with their thumbnails and page 2's restored voice; the
    // set-aside files of page 3 and the hidden leftovers are gone.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
}

// Everything a mouse does in the view, the keyboard does too; a screen reader hears each page.
TEST_F(PictureViews, TheKeyboardReachesEveryPageAndAScreenReaderNamesThem) {
    seedPages(14);
    withView([&](frmPublish_EbooksFiles* view) {
        ThumbnailGrid* grid = view->grid();
        grid->setFocus();
        // Sends one key, with optional modifiers, to the focused grid.
        auto key = [&](int k, Qt::KeyboardModifiers mods = {}) {
            QTest::keyClick(grid, static_cast<Qt::Key>(k), mods);
        };
        // Home moves to cell 1.
        key(Qt::Key_Home);
        EXPECT_EQ(grid->currentCell(), 1);
        key(Qt::Key_Right);
        key(Qt::Key_Right);
        EXPECT_EQ(grid->currentCell(), 3);
        key(Qt::Key_Down);
        // Down moves one row of six cells: from 3 to 9.
        EXPECT_EQ(grid->currentCell(), 9);
        // Cell 15 does not exist among 14 pages, so Down from 9 stays put.
        key(Qt::Key_Down);  // no page below: stays
        EXPECT_EQ(grid->currentCell(), 9);
        key(Qt::Key_End);
        EXPECT_EQ(grid->currentCell(), 14);
        // End scrolls the grid so the last cell is in view.
        EXPECT_EQ(grid->cellRect(14).bottom() <= grid->viewport()->height(), true);  // in view

        // Space toggles the check on the current cell.
        key(Qt::Key_Space);
        EXPECT_EQ(grid->checkedCells(), std::vector<int>{14});
        key(Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(grid->checkedCells().size(), 14u);
        // Ctrl+A checks all cells; pressed when all are already checked, it clears them all.
        key(Qt::Key_A, Qt::ControlModifier);  // all were checked: none now
        EXPECT_TRUE(grid->checkedCells().empty());

        // Return opens the current page, here 14, as a double-click would.
        key(Qt::Key_Return);
        EXPECT_EQ(actions.opened.last(), folder() + u'/' + pictureFileName(kBook, 14));

        // The grid's accessible interface must report one table row for each page, with a name
        // saying the page number, the file and the check state.
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(grid);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("電子書的頁面"));
        QAccessibleTableInterface* table = list->tableInterface();
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->rowCount(), 14);  // one row a page for the reader
        key(Qt::Key_Home);
        key(Qt::Key_Space);
        // Home then Space checks page 1, so its accessible name must end with the checked wording.
        QAccessibleInterface* first = table->cellAt(0, 0);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(
            first->text(QAccessible::Name),
            QStringLiteral("第 1 頁，") + pictureFileName(kBook, 1) + QStringLiteral("，已勾選"));

        dialogs.addAnswer(QStringLiteral("Yes"));
        // Delete acts like the delete command: it asks first and, with Yes queued, removes the
        // checked page.
        key(Qt::Key_Delete);  // the checked page goes after the question
        EXPECT_EQ(dialogs.records().back().text, QStringLiteral("確定要刪除選擇的 1 張圖檔?"));
        EXPECT_EQ(grid->count(), 13);
    });
}

// The e-book list opens the view as a modal dialog; clicking navigation entry 0 from inside it has
// to close the view and then switch away from the list.
TEST_F(PictureViews, NavigationLeavesTheViewThenSwitchesFromTheList) {
    seedPages(1);
    start();
    frmPublish_Ebooks* list = ebooksForm();
    // QPointer becomes null when the list is deleted, which shows the switch unloaded it.
    QPointer<frmPublish_Ebooks> guard(list);
    // The callback runs once the modal view shows, because pressCell does not return until the
    // modal closes.
    whenModalShows<frmPublish_EbooksFiles>([](frmPublish_EbooksFiles* view) {
        EXPECT_EQ(view->grid()->count(), 1);
        view->navigationBar()->entry(0)->click();
    });
    pressCell(list->grid().grid(), 0, 2);
    // Deferred deletes only run when their posted events are delivered, so they are flushed here
    // before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());  // the e-book list was unloaded by the switch
    ASSERT_NE(app->typeForm(), nullptr);
    EXPECT_TRUE(app->typeForm()->isVisible());
    // Switching forms leaves the shared database connection open.
    EXPECT_TRUE(app->context().db.isOpen());
}

// ---- quick sort ----

class QuickSort : public PictureViews {
  protected:
    // Opens the sort dialog on kBook; unlike withView it sets no picture worker. The dialog is
    // destroyed when this returns.
    void withSort(const std::function<void(frmPublish_EbooksFilesSort*)>& steps) {
        start();
        app->context().currentEbookID = kBook;
        frmPublish_EbooksFilesSort sort(app->context(), nullptr);
        sort.show();
        steps(&sort);
    }
    // One press at the centre of cell `from`, one move and a release at `to`, which is enough for
    // the grid to treat it as a drag.
    static void drag(ThumbnailGrid* grid, int from, const QPoint& to,
                     Qt::KeyboardModifiers mods = {}) {
        QTest::mousePress(grid->viewport(), Qt::LeftButton, mods, centre(grid->cellRect(from)));
        QTest::mouseMove(grid->viewport(), to);
        QTest::mouseRelease(grid->viewport(), Qt::LeftButton, mods, to);
    }
    // The unsaved order the dialog holds, as PIC_IDs joined by commas; the table is not read.
    static QString order(frmPublish_EbooksFilesSort* sort) {
        return sort->workingOrder().join(u',');
    }
};

// Six pages begin in order 1..6; each drag below is traced from the previous result.
TEST_F(QuickSort, DragsMoveThePicturesInFrontOfTheDrop) {
    seedPages(6);
    withSort([&](frmPublish_EbooksFilesSort* sort) {
        ThumbnailGrid* grid = sort->grid();
        EXPECT_EQ(sort->windowTitle(), QStringLiteral("電子書系統 - 快速排序(使用者：測試幼兒園)"));
        // The sort grid uses smaller cells than the maintenance view (117x122 against 118x140).
        EXPECT_EQ(grid->geometry().cellWidth, 117);
        EXPECT_EQ(grid->geometry().cellHeight, 122);

        // While dragging, the marker stands at the left edge of the cell under the mouse.
        QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, centre(grid->cellRect(5)));
        // Pressing a cell selects it at once, before any move.
        EXPECT_TRUE(grid->isSelected(5));
        QTest::mouseMove(grid->viewport(), centre(grid->cellRect(2)));
        EXPECT_EQ(grid->markerCell(), 2);
        QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, centre(grid->cellRect(2)));
        EXPECT_FALSE(grid->markerVisible());
        // Picture 5 is dropped on cell 2 and lands in front of picture 2: 1,5,2,3,4,6. The
        // selection clears after a drop.
        EXPECT_EQ(order(sort), QStringLiteral("1,5,2,3,4,6"));
        EXPECT_TRUE(grid->selectedCells().empty());

        // Cell 3 holds picture 2; dropped on cell 6 it goes in front of picture 6, never to the
        // end.
        drag(grid, 3, centre(grid->cellRect(6)));  // picture 2 onto the last: never after it
        EXPECT_EQ(order(sort), QStringLiteral("1,5,3,4,2,6"));

        // Released between two cells: still selected for the next drop.
        const QRect a = grid->cellRect(1);
        // Released three pixels right of cell 1, in the gap between cells: no drop happens and the
        // pressed cell stays selected.
        drag(grid, 2, QPoint(a.right() + 3, a.center().y()));
        EXPECT_TRUE(grid->isSelected(2));
        EXPECT_EQ(order(sort), QStringLiteral("1,5,3,4,2,6"));
        // Cells 2 and 4 (pictures 5 and 4) are dropped on cell 4, one of the moved pictures; they
        // land in front of picture 2, the next unmoved one: 1,3,5,4,2,6.
        drag(grid, 4, centre(grid->cellRect(4)));  // 5 and 4 in front of 4
        EXPECT_EQ(order(sort), QStringLiteral("1,3,5,4,2,6"));

        // Ctrl+click selects without dropping.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          centre(grid->cellRect(6)));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          centre(grid->cellRect(1)));
        // Ctrl-clicks add cells 6 and 1, holding pictures 6 and 1, to the selection.
        EXPECT_EQ(grid->selectedCells(), (std::vector<int>{1, 6}));
        // Pictures 1, 5 and 6 are dropped on cell 3, which holds picture 5; they land in front of
        // picture 4, the next unselected one, keeping their order: 3,1,5,6,4,2.
        drag(grid, 3, centre(grid->cellRect(3)));  // cells 1, 3 and 6 in front of cell 3
        EXPECT_EQ(order(sort), QStringLiteral("3,1,5,6,4,2"));

        // The cell shows the picture now at its place.
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, centre(grid->thumbnailRect(3)));
        // Cell 3 now shows picture 5, so double-clicking it opens picture 5's file.
        EXPECT_EQ(actions.opened.last(), folder() + u'/' + pictureFileName(kBook, 5));
        // Drags change only the working order; the table keeps 1..6 until Save.
        EXPECT_EQ(pages(), QStringLiteral("1,2,3,4,5,6"));  // nothing saved yet
    });
}

TEST_F(QuickSort, CtrlArrowsMoveTheCurrentPicture) {
    seedPages(8);
    withSort([&](frmPublish_EbooksFilesSort* sort) {
        ThumbnailGrid* grid = sort->grid();
        grid->setFocus();
        auto key = [&](int k, Qt::KeyboardModifiers mods = {}) {
            QTest::keyClick(grid, static_cast<Qt::Key>(k), mods);
        };
        // Home then Right makes cell 2, picture 2, the current cell.
        key(Qt::Key_Home);
        key(Qt::Key_Right);
        // Ctrl+Right swaps picture 2 with picture 3, and the current cell follows it to cell 3.
        key(Qt::Key_Right, Qt::ControlModifier);
        EXPECT_EQ(order(sort), QStringLiteral("1,3,2,4,5,6,7,8"));
        EXPECT_EQ(grid->currentCell(), 3);       // the picture keeps the keyboard
        // Six cells further from cell 3 is cell 9, past the eighth and last, so nothing moves.
        key(Qt::Key_Down, Qt::ControlModifier);  // no place six further on
        EXPECT_EQ(order(sort), QStringLiteral("1,3,2,4,5,6,7,8"));
        key(Qt::Key_End);
        // From cell 8, a row up is cell 2, so picture 8 moves in front of the picture at cell 2.
        key(Qt::Key_Up, Qt::ControlModifier);  // a row up: in front of the second
        EXPECT_EQ(order(sort), QStringLiteral("1,8,3,2,4,5,6,7"));
        key(Qt::Key_Left, Qt::ControlModifier);
        EXPECT_EQ(order(sort), QStringLiteral("8,1,3,2,4,5,6,7"));
        EXPECT_EQ(grid->currentCell(), 1);
        // Picture 8 is already at cell 1, so Ctrl+Left changes nothing.
        key(Qt::Key_Left, Qt::ControlModifier);  // already first
        EXPECT_EQ(order(sort), QStringLiteral("8,1,3,2,4,5,6,7"));
        EXPECT_TRUE(sort->orderChanged());

        key(Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(grid->selectedCells().size(), 8u);
    });
}

TEST_F(QuickSort, SaveRenumbersAndLeavingAsksOnlyAfterChanges) {
    // Sorts start at 10, so the save must renumber from 1 rather than keep the old values.
    seedPages(4, 10);
    withSort([&](frmPublish_EbooksFilesSort* sort) {
        // Cancel with no changes closes without asking anything.
        sort->cancelButton()->click();  // nothing changed: closes at once
        EXPECT_FALSE(sort->isVisible());
        EXPECT_TRUE(dialogs.records().empty());
        sort->show();

        // Picture 4 is dropped on cell 1: 4,1,2,3.
        drag(sort->grid(), 4, centre(sort->grid()->cellRect(1)));
        sort->saveButton()->click();
        EXPECT_EQ(dialogs.records().back().text, QStringLiteral("儲存完成！"));
        EXPECT_EQ(dialogs.records().back().title, QStringLiteral("儲存"));
        EXPECT_EQ(value("select group_concat(PIC_ID||':'||SORT_ID, ',') from (select * from "
                        "EBOOK_T01 order by SORT_ID)"),
                  QStringLiteral("4:1,1:2,2:3,3:4"));
        EXPECT_FALSE(sort->orderChanged());

        // A single click changes nothing but still counts as a change.
        drag(sort->grid(), 2, centre(sort->grid()->cellRect(2)));
        EXPECT_TRUE(sort->orderChanged());
        // No to the leave question keeps the dialog open; Yes closes it without saving.
        dialogs.addAnswer(QStringLiteral("No"));
        sort->cancelButton()->click();
        EXPECT_EQ(dialogs.records().back().text,
                  QStringLiteral("您的檔案順序已異動過，確定不要儲存本次結果？"));
        EXPECT_EQ(dialogs.records().back().title, QStringLiteral("離開"));
        EXPECT_TRUE(sort->isVisible());
        dialogs.addAnswer(QStringLiteral("Yes"));
        sort->cancelButton()->click();
        EXPECT_FALSE(sort->isVisible());
    });
}

TEST_F(QuickSort, AFailedSaveChangesNoPage) {
    seedPages(3);
    // The trigger aborts any update of page 3's row, so a save that touches it fails.
    seed(
        "CREATE TRIGGER keep BEFORE UPDATE ON EBOOK_T01 WHEN OLD.PIC_ID=3 "
        "BEGIN SELECT RAISE(ABORT,'locked'); END;");
    withSort([&](frmPublish_EbooksFilesSort* sort) {
        // The working order becomes 3,1,2, so saving must update page 3's row.
        drag(sort->grid(), 3, centre(sort->grid()->cellRect(1)));
        sort->saveButton()->click();
        EXPECT_TRUE(dialogs.records().back().title.endsWith(QStringLiteral("執行資料庫錯誤")));
        for (const DialogRecord& r : dialogs.records())
            EXPECT_NE(r.text, QStringLiteral("儲存完成！"));
        // Pages 1 and 2 are not left renumbered either: the table order stays 1,2,3, so no part of
        // the failed save remains.
        EXPECT_EQ(pages(), QStringLiteral("1,2,3"));
        // The unsaved order is still marked as changed after the failure.
        EXPECT_TRUE(sort->orderChanged());
    });
}

TEST_F(QuickSort, ClosingTheSortReloadsTheMaintenanceView) {
    seedPages(3);
    withView([&](frmPublish_EbooksFiles* view) {
        // Inside the modal sort dialog, press on cell 3 and release on cell 1 with no move
        // between, then save and close.
        whenModalShows<frmPublish_EbooksFilesSort>([](frmPublish_EbooksFilesSort* sort) {
            QTest::mousePress(sort->grid()->viewport(), Qt::LeftButton, {},
                              sort->grid()->cellRect(3).center());
            QTest::mouseRelease(sort->grid()->viewport(), Qt::LeftButton, {},
                                sort->grid()->cellRect(1).center());
            sort->saveButton()->click();
            sort->close();
        });
        // Command 3 opens the sort dialog; after it closes the view reloads, so page 3 comes
        // first.
        view->command(3)->click();
        EXPECT_EQ(view->grid()->pictures()[0].picId, QStringLiteral("3"));
    });
}

// The current page's text and description are typed under the grid (as an input method types
// them), keep up with the selection, are saved by their button, and leaving with edits asks:
// Cancel stays, No gives them up, Yes saves them.
TEST_F(PictureViews, PageTextsAreTypedUnderTheGridAndNeverLostUnasked) {
    seedPages(3);
    // One page's row in EBOOK_T01_TEXT as text|description|decorative.
    const auto textOf = [this](int picId) {
        return value(QStringLiteral("select PAGE_TEXT||'|'||PIC_DESC||'|'||DECORATIVE from "
                                    "EBOOK_T01_TEXT where PIC_ID=%1")
                         .arg(picId));
    };
    withView([&](frmPublish_EbooksFiles* view) {
        ThumbnailGrid* grid = view->grid();
        // The text fields stay disabled until a page is the current cell.
        EXPECT_FALSE(view->pageTextField()->isEnabled());  // no page chosen yet
        // Row 1 of the model is page 2; the caption names the page by number.
        grid->setCurrentIndex(grid->model()->index(1, 0));
        EXPECT_TRUE(view->pageTextField()->isEnabled());
        EXPECT_EQ(view->pageTextCaption()->text(), QStringLiteral("第 2 頁的文字："));
        // The text includes brackets, an ampersand and angle brackets, which must reach the table
        // unchanged.
        typeText(view->pageTextField(), QStringLiteral("小熊在草地上「玩」&<跳>"));
        typeText(view->descriptionField(), QStringLiteral("一隻棕色的熊"));
        // Typing marks the texts unsaved and enables their save button.
        EXPECT_TRUE(view->hasUnsavedTexts());
        EXPECT_TRUE(view->saveTextsButton()->isEnabled());

        // Page 3, marked decorative, and back: the fields follow the selection.
        grid->setCurrentIndex(grid->model()->index(2, 0));
        // Page 3 has no text, so the field empties when the selection moves to it.
        EXPECT_EQ(view->pageTextField()->toPlainText(), QString());
        // Marking a page decorative disables its description field.
        view->decorativeBox()->click();
        EXPECT_FALSE(view->descriptionField()->isEnabled());
        // Moving back shows page 2's unsaved edits again, so the edits are kept per page rather
        // than in the field.
        grid->setCurrentIndex(grid->model()->index(1, 0));
        EXPECT_EQ(view->pageTextField()->toPlainText(), QStringLiteral("小熊在草地上「玩」&<跳>"));
        EXPECT_EQ(view->descriptionField()->text(), QStringLiteral("一隻棕色的熊"));

        // One save writes every page edited so far: page 2's texts and page 3's decorative flag.
        view->saveTextsButton()->click();
        EXPECT_FALSE(view->hasUnsavedTexts());
        EXPECT_EQ(textOf(2), QStringLiteral("小熊在草地上「玩」&<跳>|一隻棕色的熊|0"));
        EXPECT_EQ(textOf(3), QStringLiteral("||1"));

        // Edits left behind: Cancel keeps the view open, No leaves them unsaved.
        typeText(view->pageTextField(), QStringLiteral("！"));
        // Cancel keeps the view open, with the edits still unsaved.
        dialogs.addAnswer(QStringLiteral("Cancel"));
        view->command(2)->click();
        EXPECT_TRUE(view->isVisible());
        EXPECT_EQ(dialogs.records().back().text,
                  QStringLiteral("頁面文字或圖片描述還沒有儲存，要儲存嗎？"));
        // No closes the view and gives up the added character; the saved text stays as it was.
        dialogs.addAnswer(QStringLiteral("No"));
        view->command(2)->click();
        EXPECT_FALSE(view->isVisible());
        EXPECT_EQ(textOf(2), QStringLiteral("小熊在草地上「玩」&<跳>|一隻棕色的熊|0"));
    });
    // Opened again: the saved texts are there; Yes saves what was typed.
    withView([&](frmPublish_EbooksFiles* view) {
        view->grid()->setCurrentIndex(view->grid()->model()->index(1, 0));
        EXPECT_EQ(view->pageTextField()->toPlainText(), QStringLiteral("小熊在草地上「玩」&<跳>"));
        view->grid()->setCurrentIndex(view->grid()->model()->index(0, 0));
        typeText(view->pageTextField(), QStringLiteral("第一頁"));
        // Yes to the question on close saves page 1's new text before the view goes.
        dialogs.addAnswer(QStringLiteral("Yes"));
        view->close();
        EXPECT_EQ(textOf(1), QStringLiteral("第一頁||0"));
    });
}

// A sound file becomes the current page's voice through the voice worker (recorded in the
// catalog, beside the page); it is listened to with the system's player and deleted on request.
namespace {

// The sound libraries' allocations at the voice worker's exit are no leak of the worker's.
struct QuietSoundLibraries {
    // Writes a LeakSanitizer suppression file to the temp folder and sets LSAN_OPTIONS, which
    // processes started afterwards (the voice worker) inherit; it replaces any value already set.
    QuietSoundLibraries() {
        const QString suppressions = QDir::temp().filePath(QStringLiteral("qbt-voice-lsan.txt"));
        QFile quiet(suppressions);
        // A failed write is not reported; the variable is set anyway.
        if (quiet.open(QIODevice::WriteOnly))
            quiet.write("leak:libglib\nleak:libgobject\nleak:libgst\nleak:libpulse\n");
        qputenv("LSAN_OPTIONS", (QStringLiteral("suppressions=") + suppressions).toLocal8Bit());
    }
    // Unsetting on destruction keeps the setting to the test that made this object.
    ~QuietSoundLibraries() { qunsetenv("LSAN_OPTIONS"); }
};

// A tone as a 16-bit mono WAV file, with `silence` seconds of silence after it.
bool writeTone(const QString& path, double hz, double seconds, double silence = 0) {
    // Sample rate, used both for the samples and for the header.
    constexpr int kRate = 22050;
    QByteArray pcm;
    // Sample count of the tone: 2 seconds at 22050 Hz is 44100 samples; the silence adds
    // silence*22050 zero samples.
    const int sounding = static_cast<int>(seconds * kRate);
    for (int i = 0; i < sounding + static_cast<int>(silence * kRate); ++i) {
        const auto v =
            static_cast<qint16>(i < sounding ? 12000 * std::sin(2 * M_PI * hz * i / kRate) : 0.0);
        // Each sample is written low byte first, as WAV data expects.
        pcm.append(static_cast<char>(v & 0xFF)).append(static_cast<char>((v >> 8) & 0xFF));
    }
    QByteArray wav("RIFF");
    // These helpers copy the integer's bytes in host order.
    const auto u32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
    // A 44-byte PCM header: RIFF size 36 plus data, a 16-byte fmt chunk, format 1, one channel,
    // the rate, 2*rate bytes a second, 2-byte blocks, 16 bits. For 2 seconds the data is 88200
    // bytes and the RIFF size is 88236.
    wav += u32(36 + static_cast<quint32>(pcm.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) +
           u32(kRate) + u32(2 * kRate) + u16(2) + u16(16) + "data" +
           u32(static_cast<quint32>(pcm.size())) + pcm;
    QFile file(path);
    // Succeeds only when the file opens and every byte is written.
    return file.open(QIODevice::WriteOnly) && file.write(wav) == wav.size();
}

// The frequency and length of a sound file, as sox measures them (decoded by ffmpeg first).
bool measureTone(const QString& file, double& hz, double& seconds) {
    // The decoded copy lives in a temporary folder removed when the function returns.
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("m.wav"));
    QProcess decode;
    // ffmpeg turns any input into mono WAV so that sox reads a single channel.
    decode.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"), file,
                  QStringLiteral("-ac"), QStringLiteral("1"), wav});
    // A decode that times out after 60 seconds or fails gives false, leaving hz and seconds
    // untouched.
    if (!decode.waitForFinished(60000) || decode.exitCode() != 0) return false;
    QProcess sox;
    // sox's "stat" effect writes its figures to standard error, not to standard output.
    sox.start(QStringLiteral("sox"), {wav, QStringLiteral("-n"), QStringLiteral("stat")});
    if (!sox.waitForFinished(60000)) return false;
    const QString out = QString::fromUtf8(sox.readAllStandardError());
    const auto number = [&out](const char* name) {
        const QRegularExpression re(QString::fromLatin1(name) + QStringLiteral(":\\s*([-0-9.]+)"));
        return re.match(out).captured(1).toDouble();
    };
    hz = number("Rough\\s+frequency");
    seconds = number("Length \\(seconds\\)");
    // A length of 0 means no usable measurement; the sox exit code is not checked, only this.
    return seconds > 0;
}

}  // namespace

TEST_F(PictureViews, APageGetsAVoiceFromASoundFileAndLosesItOnRequest) {
    seedPages(2);
    // Set before the voice worker can start, so the worker inherits the suppressions.
    const QuietSoundLibraries quiet;
    QTemporaryDir sounds;
    const QString sound = sounds.filePath(QStringLiteral("老師唸的.wav"));
    // A 2-second 330 Hz tone as the sound file to import.
    ASSERT_TRUE(writeTone(sound, 330, 2));

    withView([&](frmPublish_EbooksFiles* view) {
        // The voice worker is set inside the steps, after the view is built.
        app->context().settings.voiceWorker = builtProgram(QStringLiteral("voice/QBT_VoiceWorker"));
        EXPECT_FALSE(view->addVoiceButton()->isEnabled());  // no page chosen
        view->grid()->setCurrentIndex(view->grid()->model()->index(1, 0));
        EXPECT_EQ(view->voiceLabel()->text(), QStringLiteral("朗讀聲音：還沒有"));
        EXPECT_FALSE(view->playVoiceButton()->isEnabled());
        // The queued "files:" answer supplies the sound file when the add button asks for one.
        dialogs.addAnswer(QStringLiteral("files:") + sound);
        view->addVoiceButton()->click();
        // Making the voice runs in the background; wait up to two minutes.
        EXPECT_TRUE(QTest::qWaitFor([view] { return !view->isMakingVoice(); }, 120000));
        const QString voice = folder() + u'/' + voiceFileName(pictureFileName(kBook, 2));
        EXPECT_TRUE(QFileInfo(voice).isFile());
        EXPECT_EQ(value(QStringLiteral("select PIC_ID||':'||VOICE_FILE from EBOOK_T01_VOICE")),
                  QStringLiteral("2:") + voiceFileName(pictureFileName(kBook, 2)));
        EXPECT_TRUE(view->voiceLabel()->text().endsWith(QStringLiteral(" 秒")))
            << view->voiceLabel()->text().toStdString();
        // The voice's bytes are kept so the failed replacement below can be shown to leave them
        // unchanged.
        QFile kept(voice);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        const QByteArray keptBytes = kept.readAll();
        kept.close();

        // A damaged sound file is refused with a message; the page keeps the voice it had.
        const QString damaged = sounds.filePath(QStringLiteral("壞掉的.m4a"));
        // An m4a name with text content stands for a damaged sound file.
        ASSERT_TRUE(writeUtf8File(damaged, QStringLiteral("ftypM4A 這不是聲音")));
        dialogs.addAnswer(QStringLiteral("files:") + damaged);
        view->addVoiceButton()->click();
        EXPECT_TRUE(QTest::qWaitFor([view] { return !view->isMakingVoice(); }, 120000));
        ASSERT_FALSE(dialogs.records().empty());
        // The refusal uses the message the voice-making code gives for the "unreadable" reason.
        EXPECT_EQ(dialogs.records().back().text, VoiceMaking::reasonText(u"unreadable"_qs));
        EXPECT_EQ(dialogs.records().back().icon, MsgIcon::Critical);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), keptBytes);
        kept.close();
        EXPECT_EQ(value(QStringLiteral("select count(*) from EBOOK_T01_VOICE")), u"1"_qs);
        // The failed attempt leaves no hidden ".voice-" working file in the folder.
        EXPECT_EQ(QDir(folder()).entryList({u".voice-*"_qs}, QDir::Hidden | QDir::Files).size(), 0);

        // Playing hands the voice file to the system's player through the same open action used
        // for pages.
        view->playVoiceButton()->click();
        EXPECT_EQ(actions.opened.last(), voice);

        dialogs.addAnswer(QStringLiteral("Yes"));
        // With Yes queued, deleting removes both the file and the catalog row.
        view->deleteVoiceButton()->click();
        EXPECT_FALSE(QFileInfo::exists(voice));
        EXPECT_EQ(value(QStringLiteral("select count(*) from EBOOK_T01_VOICE")),
                  QStringLiteral("0"));
        EXPECT_EQ(view->voiceLabel()->text(), QStringLiteral("朗讀聲音：還沒有"));
    });
}

// The teacher records page 2 while a 2-second 440 Hz tone plays into the microphone of a sound
// server of the test's own: the page's voice is that tone, trimmed of the silence around it.
// A press that was too quick is refused with a hint.
TEST_F(PictureViews, RecordsAPageVoiceFromTheMicrophone) {
    seedPages(2);
    const QuietSoundLibraries quiet;
    // The sound server belongs to this test; the recording hears whatever it plays.
    SoundServer server;
    ASSERT_TRUE(server.ready()) << "no sound server (scripts/setup tests installs pulseaudio)";
    QTemporaryDir sounds;
    const QString tone = sounds.filePath(QStringLiteral("tone.wav"));
    // A 2-second 440 Hz tone, played into the microphone later.
    ASSERT_TRUE(writeTone(tone, 440, 2));

    withView([&](frmPublish_EbooksFiles* view) {
        app->context().settings.voiceWorker = builtProgram(QStringLiteral("voice/QBT_VoiceWorker"));
        view->grid()->setCurrentIndex(view->grid()->model()->index(1, 0));
        QPushButton* record = view->recordVoiceButton();
        ASSERT_TRUE(record->isEnabled());

        // The first press only prepares the microphone; the button stays disabled until it is
        // open.
        record->click();
        EXPECT_EQ(view->voiceLabel()->text(), QStringLiteral("準備錄音…"));
        EXPECT_FALSE(record->isEnabled());  // until the microphone is open
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->voiceLevelMeter()->isVisible(); }, 30000));
        // Stopping right after the level meter appears records too little, so the voice is refused
        // with the "tooshort" reason and no row is added.
        record->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isMakingVoice(); }, 30000));
        ASSERT_FALSE(dialogs.records().empty());
        EXPECT_EQ(dialogs.records().back().text, VoiceMaking::reasonText(u"tooshort"_qs));
        EXPECT_EQ(value(QStringLiteral("select count(*) from EBOOK_T01_VOICE")), u"0"_qs);

        record->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->voiceLevelMeter()->isVisible(); }, 30000));
        EXPECT_EQ(record->text(), QStringLiteral("停止錄音"));
        std::unique_ptr<QProcess> player(server.play(tone));
        // A level above 50 shows the tone is reaching the recording.
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->voiceLevelMeter()->value() > 50; }, 10000))
            << "the meter stayed at " << view->voiceLevelMeter()->value();
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return player->state() == QProcess::NotRunning; }, 20000));
        EXPECT_TRUE(view->voiceLabel()->text().startsWith(QStringLiteral("錄音中：")));
        // Silence before the stop, which the trimming is expected to cut.
        QTest::qWait(600);  // a moment of silence before the stop
        record->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isMakingVoice(); }, 120000));

        const QString voice = folder() + u'/' + voiceFileName(pictureFileName(kBook, 2));
        EXPECT_EQ(value(QStringLiteral("select PIC_ID||':'||VOICE_FILE from EBOOK_T01_VOICE")),
                  QStringLiteral("2:") + voiceFileName(pictureFileName(kBook, 2)));
        double hz = 0, seconds = 0;
        ASSERT_TRUE(measureTone(voice, hz, seconds));
        // Within 3% of 440 Hz, about 13 Hz either way.
        EXPECT_NEAR(hz, 440, 440 * 0.03);
        // The tone and the room the trimming keeps around a voice (0.1 s before, 0.2 s after).
        EXPECT_NEAR(seconds, 2.3, 2.3 * 0.1);
        // Neither the ".record-" recording nor the ".voice-" working file is left behind.
        EXPECT_EQ(QDir(folder()).entryList({u".record-*"_qs, u".voice-*"_qs}, QDir::Hidden).size(),
                  0);
        EXPECT_EQ(record->text(), QStringLiteral("錄音"));
    });
}

// Without a microphone the record button says so and offers a sound file instead.
TEST_F(PictureViews, WithoutAMicrophoneRecordingOffersASoundFile) {
    seedPages(1);
    const QuietSoundLibraries quiet;
    QTemporaryDir sounds;
    const QString sound = sounds.filePath(QStringLiteral("voice.wav"));
    ASSERT_TRUE(writeTone(sound, 330, 1.5));
    // No sound server answers there.
    qputenv("PULSE_SERVER", ("unix:" + sounds.filePath(u"none"_qs)).toLocal8Bit());
    withView([&](frmPublish_EbooksFiles* view) {
        app->context().settings.voiceWorker = builtProgram(QStringLiteral("voice/QBT_VoiceWorker"));
        view->grid()->setCurrentIndex(view->grid()->model()->index(0, 0));
        // No to switching to a sound file leaves the page without a voice, and the button then
        // says there is no microphone.
        dialogs.addAnswer(QStringLiteral("No"));
        view->recordVoiceButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isMakingVoice(); }, 30000));
        ASSERT_FALSE(dialogs.records().empty());
        EXPECT_EQ(dialogs.records().back().text,
                  QStringLiteral("這台電腦找不到麥克風。要改為加入聲音檔嗎？"));
        EXPECT_EQ(view->recordVoiceButton()->text(), QStringLiteral("沒有麥克風"));

        // The button asks at once now, and a yes takes a sound file to the page.
        dialogs.addAnswer(QStringLiteral("Yes"));
        dialogs.addAnswer(QStringLiteral("files:") + sound);
        view->recordVoiceButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isMakingVoice(); }, 120000));
        EXPECT_EQ(value(QStringLiteral("select count(*) from EBOOK_T01_VOICE")), u"1"_qs);
    });
    // Unset after withView returns; a failed ASSERT inside the steps only leaves the lambda, so
    // this line still runs.
    qunsetenv("PULSE_SERVER");
}
