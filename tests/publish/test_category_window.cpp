/*
 * Tests for the category window and its add-category dialog. Each test seeds EBOOK_M01/EBOOK_M02
 * rows, calls start(), then drives the window through its PagedListGrid (paging, the "V" marks in
 * column 1, the shared in-cell editor) and through its numbered commands (0 opens the add dialog,
 * 1 saves, 2 deletes). Results are checked on screen and in the database through value(). Message
 * boxes are recorded in dialogs, and any answer a box needs is queued with dialogs.addAnswer
 * before the click that raises it. The grid's columns are item number, mark, name and sort, as the
 * heading check spells out.
 */
#include "frmPublish_TypeAdd.h"
#include "navigation_bar.h"
#include "publisher_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>

using namespace qbt;
using namespace qbt::test;

namespace {

// Collects every entry text of the page box so a test can compare the whole page list in one
// comparison.
QStringList pageEntries(QComboBox* box) {
    QStringList entries;
    for (int i = 0; i < box->count(); ++i) entries.append(box->itemText(i));
    return entries;
}

// Takes a one-based page and converts it to the box's zero-based index. setCurrentIndex alone
// never emits activated, the signal Qt sends for a user's pick, so it is emitted by hand to act
// like a choice from the list.
void choosePage(QComboBox* box, int page) {
    box->setCurrentIndex(page - 1);
    Q_EMIT box->activated(page - 1);
}

}  // namespace

// Three cases around the ten-row page size: none at all, exactly one full page, and one row too
// many, which makes a second page while page one still shows ten.
TEST(CategoryList, PagingOfEmptyFullAndOverflowingLists) {
    struct Case {
        int rows, pages, shown;
    };
    for (const Case c : {Case{0, 0, 0}, Case{10, 1, 10}, Case{11, 2, 10}}) {
        // A fresh PublisherRun per case, so seeded rows and open windows never carry over from the
        // previous case.
        PublisherRun p;
        p.seedCategories(c.rows);
        p.start();
        PagedListGrid& g = p.typeForm()->grid();
        EXPECT_EQ(g.totalPagesLabel()->text(), QString::number(c.pages)) << c.rows;
        EXPECT_EQ(g.pageChoice()->count(), c.pages) << c.rows;
        // With no rows, both the table and the page bar are hidden rather than shown empty.
        EXPECT_EQ(g.grid()->isVisible(), c.rows > 0) << c.rows;
        EXPECT_EQ(g.pageBar()->isVisible(), c.rows > 0) << c.rows;
        EXPECT_EQ(g.cells()->rowCount(), c.shown) << c.rows;
        // An empty list says what to do first instead of showing a blank page.
        EXPECT_EQ(g.emptyNote()->isVisible(), c.rows == 0) << c.rows;
        // The note's text is checked in every case, even while it is hidden.
        EXPECT_TRUE(g.emptyNote()->text().contains(QStringLiteral("「新增分類」")));
        // An empty list has no visible buttons or rows to check further.
        if (c.rows == 0) continue;
        // The first page is shown at start, so Previous is always off; Next and the page box only
        // work when a second page exists.
        EXPECT_FALSE(g.prevButton()->isEnabled());
        EXPECT_EQ(g.nextButton()->isEnabled(), c.pages > 1);
        EXPECT_EQ(g.pageChoice()->isEnabled(), c.pages > 1);
        // For 10 or 11 rows, 10 are shown: 26 + 10 * 26 + 1 = 287 pixels.
        EXPECT_EQ(g.grid()->height(), 26 + c.shown * 26 + 1);  // headings, rows, border
        QStringList headings;
        for (int col = 0; col < g.cells()->columnCount(); ++col)
            headings.append(g.cells()->headerData(col, Qt::Horizontal).toString());
        EXPECT_EQ(headings, (QStringList{QStringLiteral("項次"), QStringLiteral("選取"),
                                         QStringLiteral("分類名稱"), QStringLiteral("排序")}));
        EXPECT_TRUE(g.grid()->horizontalHeader()->isVisible());
        // The page bar follows the table's bottom edge with a 10-pixel gap, so it moves whenever
        // the table's height changes.
        EXPECT_EQ(g.pageBar()->y(), g.grid()->y() + g.grid()->height() + 10);
        for (int r = 0; r < c.shown; ++r) {
            EXPECT_EQ(g.grid()->rowHeight(r), 26);
            EXPECT_EQ(g.cells()->item(r, 2)->font().pointSize(), 12);
            // Every second row is shaded, starting with the second.
            EXPECT_EQ(g.cells()->item(r, 2)->background().color() == QColor(239, 239, 239),
                      r % 2 == 1)
                << "row " << r;
        }
    }
}

// Shortcuts for the category window; click(n) presses the window's n-th command button.
class CategoryWindow : public PublisherTest {
  protected:
    PagedListGrid& grid() { return typeForm()->grid(); }
    QTableView* table() { return grid().grid(); }
    void click(int command) { typeForm()->command(command)->click(); }
};

// 23 rows make three pages of 10, 10 and 3.
TEST_F(CategoryWindow, PagesNumberOnAndPageListStaysWhole) {
    seedCategories(23);
    start();
    grid().nextButton()->click();
    EXPECT_EQ(grid().currentPage(), 2);
    // Column 0 keeps counting across pages, so page two starts at 11 instead of 1.
    EXPECT_EQ(cellText(table(), 0, 0), QStringLiteral("11"));
    EXPECT_EQ(cellText(table(), 0, 2), QStringLiteral("分類11"));
    choosePage(grid().pageChoice(), 3);  // at once on this window
    EXPECT_EQ(grid().currentPage(), 3);
    // Page three holds 23 - 20 = 3 rows, and its last row, row 2, is item 23.
    EXPECT_EQ(table()->model()->rowCount(), 3);
    EXPECT_EQ(cellText(table(), 2, 0), QStringLiteral("23"));
    EXPECT_FALSE(grid().nextButton()->isEnabled());
    // Two Previous clicks step back 3 -> 2 -> 1.
    grid().prevButton()->click();
    grid().prevButton()->click();
    EXPECT_EQ(grid().currentPage(), 1);
    // The box still lists every page after moving around, and its index follows the page shown
    // (index 0 for page 1).
    EXPECT_EQ(pageEntries(grid().pageChoice()), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(grid().pageChoice()->currentIndex(), 0);

    // Choosing the page already shown rebuilds it: marks go.
    pressCell(table(), 4, 1);
    // A press on column 1 marks the row with "V".
    EXPECT_EQ(cellText(table(), 4, 1), QStringLiteral("V"));
    choosePage(grid().pageChoice(), 1);
    EXPECT_EQ(cellText(table(), 4, 1), QString());
}

// 12 rows: page two holds items 11 and 12, so its row 1 is the twelfth category.
TEST_F(CategoryWindow, EditOnPageTwoSavesPageTwosRow) {
    seedCategories(12);
    start();
    grid().nextButton()->click();
    pressCell(table(), 1, 2);  // 分類12
    QLineEdit* editor = grid().textEditor();
    // Pressing a name cell opens the grid's single line edit over that cell, already filled with
    // the cell's text.
    ASSERT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->text(), QStringLiteral("分類12"));
    retype(editor, QStringLiteral("大班的秋天"));
    QTest::keyClick(editor, Qt::Key_Return);
    // Enter closes the editor, writes the text into the cell and marks the row as changed.
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(cellText(table(), 1, 2), QStringLiteral("大班的秋天"));
    EXPECT_EQ(cellText(table(), 1, 1), QStringLiteral("V"));

    dialogs.addAnswer(QStringLiteral("Yes"));
    click(1);
    // The number in the question is the count of marked rows, one here.
    EXPECT_EQ(lastDialog().text, QStringLiteral("確定要儲存 1 筆異動嗎？"));
    EXPECT_EQ(lastDialog().title, QStringLiteral("儲存分類"));
    EXPECT_EQ(lastDialog().icon, MsgIcon::Question);
    // Only the twelfth category's row is written. Row index 1 on page one belongs to category 2,
    // which must stay unchanged, so the save has to map the page row to the right list row.
    EXPECT_EQ(value("select EBOOK_KIND_DESC from EBOOK_M01 where EBOOK_KIND_ID='" +
                    categoryKey(12) + "'"),
              QStringLiteral("大班的秋天"));
    EXPECT_EQ(
        value("select EBOOK_KIND_DESC from EBOOK_M01 where EBOOK_KIND_ID='" + categoryKey(2) + "'"),
        QStringLiteral("分類02"));
    // The three modify columns are joined and compared with one fixed string.
    EXPECT_EQ(
        value("select MODIFY_ID||MODIFY_DATE||MODIFY_TIME from EBOOK_M01 where EBOOK_KIND_ID='" +
              categoryKey(12) + "'"),
        QStringLiteral("T0120261212141500"));
    EXPECT_EQ(grid().currentPage(), 2);  // re-read, same page, marks gone
    EXPECT_EQ(cellText(table(), 1, 1), QString());
}

TEST_F(CategoryWindow, SaveCommitsAnOpenEditAndEscapeDiscardsOne) {
    seedCategories(3);
    start();
    pressCell(table(), 0, 3);
    QLineEdit* editor = grid().textEditor();
    // The sort column's editor centres its text.
    EXPECT_EQ(editor->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    retype(editor, QStringLiteral("7"));
    // Escape closes the editor and leaves the cell, the backing list and the mark as they were.
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(cellText(table(), 0, 3), QStringLiteral("1"));
    // The backing list is read as at(column, row) with a one-based row; here that is column 3 of
    // the first row, its sort value.
    EXPECT_EQ(grid().list().at(3, 1), QStringLiteral("1"));
    EXPECT_EQ(cellText(table(), 0, 1), QString());

    // Typed but no Enter: the save commits it first.
    pressCell(table(), 2, 3);
    // A sort value with a decimal part is accepted through the grid editor, unlike in the add
    // dialog further down.
    retype(editor, QStringLiteral("12.5"));
    dialogs.addAnswer(QStringLiteral("Yes"));
    click(1);
    EXPECT_EQ(value("select SORT_ID from EBOOK_M01 where EBOOK_KIND_ID='" + categoryKey(3) + "'"),
              QStringLiteral("12.5"));
    // Only the save's confirmation is recorded; committing the open edit raises no box of its own.
    EXPECT_EQ(dialogs.records().size(), 1u);
}

// 11 rows, so the Next button leads to a second page.
TEST_F(CategoryWindow, PressElsewhereCommitsAndPageChangeDropsMarks) {
    seedCategories(11);
    start();
    pressCell(table(), 0, 2);
    retype(grid().textEditor(), QStringLiteral("新名字"));
    pressCell(table(), 3, 0);  // a press elsewhere commits, column 0 closes the editor
    EXPECT_FALSE(grid().textEditor()->isVisible());
    EXPECT_EQ(cellText(table(), 0, 2), QStringLiteral("新名字"));
    EXPECT_EQ(cellText(table(), 0, 1), QStringLiteral("V"));

    // Leaving page one and coming back rebuilds it: the edited text stays in the list, but its
    // mark is dropped.
    grid().nextButton()->click();
    grid().prevButton()->click();
    EXPECT_EQ(cellText(table(), 0, 2), QStringLiteral("新名字"));  // kept in the list, unmarked
    EXPECT_EQ(cellText(table(), 0, 1), QString());
    // With nothing marked, the save only raises an information box, asks no question and writes
    // nothing.
    click(1);
    EXPECT_EQ(lastDialog().text, QStringLiteral("請先選擇或異動要儲存的資料！"));
    EXPECT_EQ(lastDialog().icon, MsgIcon::Information);
    EXPECT_EQ(
        value("select EBOOK_KIND_DESC from EBOOK_M01 where EBOOK_KIND_ID='" + categoryKey(1) + "'"),
        QStringLiteral("分類01"));
    EXPECT_EQ(cellText(table(), 0, 2), QStringLiteral("新名字"));  // nothing re-read
}

// The answer No writes nothing, and the edited row keeps its mark so it can be saved later.
TEST_F(CategoryWindow, SaveAnsweredNoKeepsEditsOnScreen) {
    seedCategories(2);
    start();
    pressCell(table(), 1, 2);
    retype(grid().textEditor(), QStringLiteral("改了"));
    QTest::keyClick(grid().textEditor(), Qt::Key_Return);
    dialogs.addAnswer(QStringLiteral("No"));
    click(1);
    EXPECT_EQ(cellText(table(), 1, 1), QStringLiteral("V"));
    EXPECT_EQ(
        value("select EBOOK_KIND_DESC from EBOOK_M01 where EBOOK_KIND_ID='" + categoryKey(2) + "'"),
        QStringLiteral("分類02"));
}

// 14 rows make pages of 10 and 4. Check-all marks the ten rows shown; after paging the box stays
// checked, but page two's four rows stay unmarked.
TEST_F(CategoryWindow, CheckAllMarksThePageShownOnly) {
    seedCategories(14);
    start();
    typeForm()->checkAll()->click();
    for (int r = 0; r < 10; ++r) EXPECT_EQ(cellText(table(), r, 1), QStringLiteral("V"));
    grid().nextButton()->click();
    EXPECT_TRUE(typeForm()->checkAll()->isChecked());
    for (int r = 0; r < 4; ++r) EXPECT_EQ(cellText(table(), r, 1), QString());
}

// Category 2 has one e-book, so of the three marked categories only 1 and 3 can go.
TEST_F(CategoryWindow, CategoriesInUseAreNamedAndKept) {
    seedCategories(3);
    seedEbooks(1, categoryKey(2));
    start();
    for (int r = 0; r < 3; ++r) pressCell(table(), r, 1);
    // Two answers, in the order the boxes appear: OK for the in-use notice, then Yes for the
    // confirmation.
    dialogs.addAnswer(QStringLiteral("OK"));
    dialogs.addAnswer(QStringLiteral("Yes"));
    click(2);
    ASSERT_EQ(dialogs.records().size(), 2u);
    EXPECT_EQ(dialogs.records()[0].text,
              QStringLiteral("您選擇要刪除的分類中，\r\n有 1 "
                             "個分類、[分類02]已在使用中。\r\n這1個分類將無法刪除！"));
    EXPECT_EQ(dialogs.records()[0].title, QStringLiteral("刪除分類"));
    EXPECT_EQ(dialogs.records()[0].icon, MsgIcon::Information);
    // The confirmation counts only the two deletable categories, not the three marked.
    EXPECT_EQ(dialogs.records()[1].text, QStringLiteral("您是否確認要刪除所選擇的 2 筆資料？"));
    // Only category 2 remains, its e-book is kept, and the re-read grid shows one row.
    EXPECT_EQ(value("select group_concat(EBOOK_KIND_ID) from EBOOK_M01"), categoryKey(2));
    EXPECT_EQ(value("select count(*) from EBOOK_M02"), QStringLiteral("1"));
    EXPECT_EQ(table()->model()->rowCount(), 1);
}

TEST_F(CategoryWindow, OnlyCategoriesInUseMarkedDeletesNothing) {
    seedCategories(2);
    seedEbooks(1, categoryKey(1));
    // The update matches no row because of "where 0"; the insert adds a second e-book filed under
    // category 2, so both categories are in use.
    seed("update EBOOK_M02 set EBOOK_ID='x2', EBOOK_KIND_ID='" + categoryKey(2) +
         "' where 0;"
         "insert into EBOOK_M02 (EBOOK_ID,EBOOK_KIND_ID,EBOOK_PATH) values ('x2','" +
         categoryKey(2) + "','')");
    start();
    pressCell(table(), 0, 1);
    pressCell(table(), 1, 1);
    // No answer is queued: after the notice, nothing deletable is left, so the second box asks for
    // a selection instead of confirming.
    click(2);
    ASSERT_EQ(dialogs.records().size(), 2u);
    EXPECT_TRUE(dialogs.records()[0].text.contains(
        QStringLiteral("有 2 個分類、[分類01]、[分類02]已在使用中。")));
    EXPECT_EQ(dialogs.records()[1].text, QStringLiteral("請先選擇要刪除的資料！"));
    EXPECT_EQ(value("select count(*) from EBOOK_M01"), QStringLiteral("2"));
}

// Deleting the only row on page two leaves 10 rows, so the page count drops to 1 and page one is
// shown with all ten rows.
TEST_F(CategoryWindow, DeletingTheLastPageShowsTheNewLastPage) {
    seedCategories(11);
    start();
    grid().nextButton()->click();
    pressCell(table(), 0, 1);
    dialogs.addAnswer(QStringLiteral("Yes"));
    click(2);
    EXPECT_EQ(grid().currentPage(), 1);
    EXPECT_EQ(grid().totalPages(), 1);
    EXPECT_EQ(table()->model()->rowCount(), 10);
    EXPECT_EQ(value("select count(*) from EBOOK_M01"), QStringLiteral("10"));
}

TEST_F(CategoryWindow, NavigationKeepsTheConnectionUntilExit) {
    start();
    NavigationBar* nav = typeForm()->navigationBar();
    // Entry 0 stands for this window, and entries 1 to 6 are all enabled.
    EXPECT_FALSE(nav->entry(0)->isEnabled());  // the window shown cannot be chosen again
    for (int i = 1; i < 7; ++i) EXPECT_TRUE(nav->entry(i)->isEnabled());

    nav->entry(5)->click();  // no guide installed: said, not a dead end
    // With no guide file present, nothing is opened and one message is recorded.
    EXPECT_TRUE(actions.opened.isEmpty());
    ASSERT_EQ(dialogs.records().size(), 1u);
    EXPECT_EQ(dialogs.records()[0].text, QStringLiteral("找不到教學說明，請重新安裝電子書系統。"));
    // The suite's illustrated guide; the maker's document where a school has one.
    const QString help = install.filePath(QStringLiteral("help/index.html"));
    // Once the HTML guide exists, entry 5 opens it through actions instead of raising a box.
    writeFile(help, "<!DOCTYPE html>");
    nav->entry(5)->click();
    EXPECT_EQ(actions.opened, QStringList{help});
    const QString document = install.filePath(QStringLiteral("教學說明.doc"));
    // With the document present as well, the next click opens the document; the opened list is
    // help first, then document, and no further box is raised.
    writeFile(document, "doc");
    nav->entry(5)->click();
    EXPECT_EQ(actions.opened, (QStringList{help, document}));
    EXPECT_EQ(dialogs.records().size(), 1u);

    // A QPointer watches the category window so the test can see when the window is deleted.
    const QPointer<QWidget> categories = typeForm();
    nav->entry(2)->click();
    // Objects released with deleteLater are freed only when DeferredDelete events run; sending
    // them here lets the pointer become null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(categories.isNull());
    // Entry 2 leads to the Sounds form, while the database connection stays open and the switching
    // flag is cleared again.
    PublishForm* sounds = app->navigator().form(PublishNavigator::Sounds);
    ASSERT_NE(sounds, nullptr);
    EXPECT_EQ(sounds->windowTitle(), QStringLiteral("電子書系統 - 聲音效果(使用者：測試幼兒園)"));
    EXPECT_TRUE(app->context().db.isOpen());
    EXPECT_FALSE(app->context().switchingForm);

    // Entry 6 on the new form ends the program: exit is requested, the connection closes, and
    // after the deferred deletes no top-level window is still visible.
    sounds->navigationBar()->entry(6)->click();
    EXPECT_TRUE(app->context().exitRequested);
    EXPECT_FALSE(app->context().db.isOpen());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
}

// ---- the add-category dialog ----

class AddCategory : public PublisherTest {
  protected:
    // Opens the dialog from the window's command, runs steps in it, and returns after it closed.
    void withDialog(const std::function<void(frmPublish_TypeAdd*)>& steps) {
        // The callback has to be registered before the click because the dialog is modal. If the
        // steps leave the dialog open, it is rejected so that the click can return.
        whenModalShows<frmPublish_TypeAdd>([steps](frmPublish_TypeAdd* d) {
            steps(d);
            if (d->isVisible()) d->reject();
        });
        typeForm()->command(0)->click();
    }
};

// The seeded row ends in 0003, and the two new rows take 0004 and 0005 in box order, row 0 before
// row 5.
TEST_F(AddCategory, RowsAreInsertedInOrderWithConsecutiveKeys) {
    seed(
        "insert into EBOOK_M01 (EBOOK_KIND_ID,EBOOK_KIND_DESC,SORT_ID) values "
        "('202612120003','已有',9)");
    start();
    dialogs.addAnswer(QStringLiteral("Yes"));
    bool closedByYes = false;
    withDialog([&](frmPublish_TypeAdd* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("電子書系統 - 新增分類(使用者：測試幼兒園)"));
        typeText(d->nameBox(0), QStringLiteral("春天"));
        typeText(d->nameBox(5), QStringLiteral("夏天"));
        typeText(d->sortBox(5), QStringLiteral(" 12 "));
        // Empty rows between filled ones are skipped, and so is a sort value whose row has no
        // name, even one that is not a number.
        typeText(d->sortBox(3), QStringLiteral("abc"));  // no name in that row: ignored
        d->saveButton()->click();
        // The save trims the sort text in its box as well as for storage.
        EXPECT_EQ(d->sortBox(5)->text(), QStringLiteral("12"));
        // Yes closes the dialog, so visibility is read here, before withDialog would reject it.
        closedByYes = !d->isVisible();
    });
    EXPECT_TRUE(closedByYes);
    EXPECT_EQ(lastDialog().text,
              QStringLiteral("新增完成！\r\n離開請按[是]，繼續新增分類請按[否]。"));
    EXPECT_EQ(lastDialog().icon, MsgIcon::Information);
    EXPECT_EQ(lastDialog().buttons, MsgButtons::YesNo);
    // A named row with an empty sort box is stored with sort 0.
    EXPECT_EQ(value("select EBOOK_KIND_DESC||':'||SORT_ID from EBOOK_M01 where "
                    "EBOOK_KIND_ID='202612120004'"),
              QStringLiteral("春天:0"));
    EXPECT_EQ(value("select EBOOK_KIND_DESC||':'||SORT_ID from EBOOK_M01 where "
                    "EBOOK_KIND_ID='202612120005'"),
              QStringLiteral("夏天:12"));
    EXPECT_EQ(value("select ENTRY_ID||ENTRY_DATE||ENTRY_TIME||MODIFY_ID from EBOOK_M01 where "
                    "EBOOK_KIND_ID='202612120005'"),
              QStringLiteral("T0120261212141500T01"));
    // The list is re-read after the dialog: 1 seeded + 2 added = 3 rows.
    EXPECT_EQ(typeForm()->grid().list().rowCount(), 3);  // the list was re-read
}

// Rows 0 to 3 are filled and row 3 gets a bad sort value; the whole save is refused, so not even
// the valid rows 0 to 2 are inserted.
TEST_F(AddCategory, BadSortNumbersStopTheWholeSave) {
    start();
    for (const char* bad : {"-1", "1.5", "abc"}) {
        // The record list grows across the loop, so each pass counts from its own starting size.
        const size_t before = dialogs.records().size();
        withDialog([&](frmPublish_TypeAdd* d) {
            for (int i = 0; i < 4; ++i) typeText(d->nameBox(i), QStringLiteral("分類%1").arg(i));
            typeText(d->sortBox(3), QString::fromLatin1(bad));
            d->saveButton()->click();
            // The offending box gets the focus and its whole text is selected, ready to be
            // retyped.
            EXPECT_EQ(d->sortBox(3)->window()->focusWidget(), d->sortBox(3)) << bad;
            EXPECT_EQ(d->sortBox(3)->selectedText(), QString::fromLatin1(bad));
            EXPECT_EQ(value("select count(*) from EBOOK_M01"), QStringLiteral("0")) << bad;
            // Corrected, one save inserts all four.
            retype(d->sortBox(3), QStringLiteral("4"));
            dialogs.addAnswer(QStringLiteral("Yes"));
            d->saveButton()->click();
        });
        // Each pass adds two boxes: the field warning and the completion question.
        ASSERT_EQ(dialogs.records().size(), before + 2);
        EXPECT_EQ(dialogs.records()[before].text, QStringLiteral("排序欄位僅能輸入正整數！"));
        EXPECT_EQ(dialogs.records()[before].title, QStringLiteral("請修正欄位"));
        EXPECT_EQ(value("select count(*) from EBOOK_M01"), QStringLiteral("4")) << bad;
        // Emptied between passes so each pass's count starts again from 0.
        seed("delete from EBOOK_M01");
    }
}

// A sort value without a name, and a name of spaces only, both count as no data, so the dialog
// stays open.
TEST_F(AddCategory, NothingToSaveAndContinueAdding) {
    start();
    withDialog([&](frmPublish_TypeAdd* d) {
        typeText(d->sortBox(0), QStringLiteral("3"));
        typeText(d->nameBox(1), QStringLiteral("   "));
        d->saveButton()->click();
        EXPECT_EQ(lastDialog().text, QStringLiteral("存檔前請先輸入資料，若要離開請按[取消]！"));
        EXPECT_EQ(lastDialog().title, QStringLiteral("新增分類"));
        EXPECT_TRUE(d->isVisible());

        typeText(d->nameBox(1), QStringLiteral("秋天"));
        // No continues adding: every box of all kRows rows is cleared and the focus returns to the
        // first name box.
        dialogs.addAnswer(QStringLiteral("No"));  // keep adding: the fields empty
        d->saveButton()->click();
        EXPECT_TRUE(d->isVisible());
        for (int i = 0; i < frmPublish_TypeAdd::kRows; ++i) {
            EXPECT_TRUE(d->nameBox(i)->text().isEmpty());
            EXPECT_TRUE(d->sortBox(i)->text().isEmpty());
        }
        EXPECT_EQ(d->nameBox(0)->window()->focusWidget(), d->nameBox(0));
    });
    // The single row added with No answered is still written to the table.
    EXPECT_EQ(value("select EBOOK_KIND_DESC from EBOOK_M01"), QStringLiteral("秋天"));
}

// What a teacher types comes back exactly, through the add dialog and the in-grid editor.
TEST_F(AddCategory, TypedValuesComeBackExactly) {
    // The values hold quote marks, a backslash path, percent and underscore signs, a
    // statement-like fragment and a 200-character name; each must come back unchanged.
    const QStringList values{
        QStringLiteral("老師's 最愛"),
        QStringLiteral("\"引號\" 班"),
        QStringLiteral("100% 快樂"),
        QStringLiteral("C:\\路徑\\班級"),
        QStringLiteral("'); drop table x;--"),
        QString(200, QChar(u'長')),
        QStringLiteral("小_班%"),
    };
    start();
    dialogs.addAnswer(QStringLiteral("Yes"));
    withDialog([&](frmPublish_TypeAdd* d) {
        // The seven values go into name boxes 0 to 6, with no sort values.
        for (int i = 0; i < values.size(); ++i) typeText(d->nameBox(i), values[i]);
        d->saveButton()->click();
    });
    PagedListGrid& g = typeForm()->grid();
    QStringList shown;
    for (int r = 0; r < g.cells()->rowCount(); ++r) shown.append(cellText(g.grid(), r, 2));
    // Sorting both lists compares them regardless of the order the grid shows.
    std::sort(shown.begin(), shown.end());
    QStringList expected = values;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shown, expected);

    // Each value typed again through the grid's editor onto another row.
    for (int r = 0; r < values.size(); ++r) {
        pressCell(g.grid(), r, 2);
        retype(g.textEditor(), values[(r + 1) % values.size()]);
        QTest::keyClick(g.textEditor(), Qt::Key_Return);
    }
    dialogs.addAnswer(QStringLiteral("Yes"));
    typeForm()->command(1)->click();
    // For each list row, the name stored under its key (column 1) must equal the list's name
    // (column 2).
    for (int r = 1; r <= g.list().rowCount(); ++r) {
        const QString key = g.list().at(1, r);
        EXPECT_EQ(value("select EBOOK_KIND_DESC from EBOOK_M01 where EBOOK_KIND_ID='" + key + "'"),
                  g.list().at(2, r));
    }
    // The edits update rows and never add any, so there are still seven.
    EXPECT_EQ(value("select count(*) from EBOOK_M01"), QString::number(values.size()));
}
