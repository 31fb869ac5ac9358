/*
 * Tests for the unfinished e-book list window and its add-e-book dialog. EbookWindow starts the
 * app and keeps the list form, whose grid columns are item, mark, pictures icon, name, picture
 * count, category, sort and folder. Commands are 0 save, 1 add and 2 delete, plus a category
 * filter, a name filter and a search button. Some tests check rules that differ from the category
 * window: the save ignores an uncommitted edit, and a page picked in the box appears only when the
 * page timer fires. The picture view is reached through the context's currentEbookID and
 * returnPage, which the list reads back on return.
 */
#include "frmPublish_EbooksAdd.h"
#include "frmPublish_EbooksFiles.h"
#include "navigation_bar.h"
#include "publisher_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>

using namespace qbt;
using namespace qbt::test;

class EbookWindow : public PublisherTest {
  protected:
    // Null until open() runs, and grid() and table() go through it, so every test calls open()
    // first.
    frmPublish_Ebooks* form = nullptr;
    void open() {
        start();
        form = ebooksForm();
    }
    PagedListGrid& grid() { return form->grid(); }
    QTableView* table() { return grid().grid(); }
    // Reads one column of e-book i, found by its key.
    QString ebookValue(const QString& column, int i) {
        return value("select " + column + " from EBOOK_M02 where EBOOK_ID='" + ebookKey(i) + "'");
    }
    // The user reaches the category editor and picks entry index.
    void chooseCategory(int index) {
        // The form's category editor is given the focus, and waitUntil runs events until the form
        // reports that editor active. Only then is the entry picked, emitting activated by hand
        // because setCurrentIndex does not.
        QComboBox* editor = form->categoryEditor();
        editor->setFocus();
        EXPECT_TRUE(waitUntil([&] { return form->comboEditorActive(); }));
        editor->setCurrentIndex(index);
        Q_EMIT editor->activated(index);
    }
};

TEST_F(EbookWindow, ListsUnfinishedBooksWithTheirCounts) {
    seedCategories(2);
    seedEbooks(2, categoryKey(1));
    // One added book has a path (the finished one); the other points to a category key with no row
    // and has a NULL path. Book 2 gets two pictures.
    seed(
        "insert into EBOOK_M02 (EBOOK_ID,EBOOK_NM,EBOOK_KIND_ID,SORT_ID,EBOOK_PATH) values "
        "('202612020099','做好了','" +
        categoryKey(1) +
        "',0,'/books/done/'),"
        "('202612020098','沒有分類','202601019999',5,NULL);"
        "insert into EBOOK_T01 (EBOOK_ID,PIC_ID,SORT_ID) values ('" +
        ebookKey(2) + "',1,1),('" + ebookKey(2) + "',2,2)");
    // Only book 2 gets a folder on disk, so only its row shows the folder icon.
    QDir().mkpath(install.settings().booksFolder + ebookKey(2));
    open();
    EXPECT_EQ(form->windowTitle(),
              QStringLiteral("電子書系統 - 未完成電子書清單(使用者：測試幼兒園)"));
    EXPECT_FALSE(form->navigationBar()->entry(1)->isEnabled());
    ASSERT_EQ(table()->model()->rowCount(), 3);  // the generated one is not listed
    EXPECT_EQ(cellText(table(), 0, 3), QStringLiteral("書01"));
    EXPECT_EQ(cellText(table(), 1, 3), QStringLiteral("書02"));
    // Book 2's count, 2, comes from its two EBOOK_T01 rows.
    EXPECT_EQ(cellText(table(), 1, 4), QStringLiteral("2"));
    EXPECT_EQ(cellText(table(), 1, 5), QStringLiteral("分類01"));
    EXPECT_EQ(cellText(table(), 2, 3), QStringLiteral("沒有分類"));
    EXPECT_EQ(cellText(table(), 2, 5), QString());              // its category row is missing
    EXPECT_FALSE(grid().cells()->item(0, 2)->icon().isNull());  // pictures icon on every row
    EXPECT_TRUE(grid().cells()->item(0, 7)->icon().isNull());   // no folder yet
    EXPECT_FALSE(grid().cells()->item(1, 7)->icon().isNull());  // folder icon
    // The filter lists an entry for all categories plus the two categories; the editor lists only
    // the two.
    EXPECT_EQ(form->categoryFilter()->itemText(0), QStringLiteral("全部"));
    EXPECT_EQ(form->categoryFilter()->count(), 3);
    EXPECT_EQ(form->categoryEditor()->count(), 2);

    // The folder column opens only an existing folder, and never through a command line.
    pressCell(table(), 0, 7);
    // Book 1 has no folder, so its press opens nothing; book 2's press opens its folder path
    // through actions.
    EXPECT_TRUE(actions.opened.isEmpty());
    pressCell(table(), 1, 7);
    EXPECT_EQ(actions.opened, QStringList{install.settings().booksFolder + ebookKey(2)});
}

// 12 books: page two's row 1 is the twelfth book.
TEST_F(EbookWindow, CategoryChangeOnPageTwoIsSavedForThatBookOnly) {
    seedCategories(2);
    seedEbooks(12, categoryKey(1));
    open();
    grid().nextButton()->click();
    pressCell(table(), 1, 5);  // 書12
    QComboBox* editor = form->categoryEditor();
    ASSERT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->currentIndex(), 0);           // its own category, preselected
    EXPECT_EQ(cellText(table(), 1, 1), QString());  // the preselection is no choice
    // Picking the second entry closes the editor, writes its name into the cell and marks the row.
    chooseCategory(1);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(cellText(table(), 1, 5), QStringLiteral("分類02"));
    EXPECT_EQ(cellText(table(), 1, 1), QStringLiteral("V"));

    dialogs.addAnswer(QStringLiteral("Yes"));
    form->command(0)->click();
    EXPECT_EQ(dialogs.records().back().title, QStringLiteral("儲存電子書"));
    EXPECT_EQ(ebookValue("EBOOK_KIND_ID", 12), categoryKey(2));
    // Book 2 is on the same row index of page one and keeps category 1; exactly one book ends up
    // in category 2.
    EXPECT_EQ(ebookValue("EBOOK_KIND_ID", 2), categoryKey(1));
    EXPECT_EQ(value("select count(*) from EBOOK_M02 where EBOOK_KIND_ID='" + categoryKey(2) + "'"),
              QStringLiteral("1"));
    // After the save, the list is shown again on the page that was open.
    EXPECT_EQ(grid().currentPage(), 2);
}

TEST_F(EbookWindow, EditorsCloseWithoutChanges) {
    seedCategories(2);
    seedEbooks(1, categoryKey(1));
    seed(
        "insert into EBOOK_M02 (EBOOK_ID,EBOOK_NM,EBOOK_KIND_ID,SORT_ID,EBOOK_PATH) values "
        "('202612029999','孤兒書','202601019999',-1,'')");
    open();
    // The book without its category row: the first category is preselected, nothing marked.
    pressCell(table(), 0, 5);
    EXPECT_EQ(form->categoryEditor()->currentIndex(), 0);
    // A press on column 0 closes the category editor without a change: its index goes back to -1,
    // the cell stays empty and nothing is marked.
    pressCell(table(), 0, 0);
    EXPECT_FALSE(form->categoryEditor()->isVisible());
    EXPECT_EQ(form->categoryEditor()->currentIndex(), -1);
    EXPECT_EQ(cellText(table(), 0, 1), QString());
    EXPECT_EQ(cellText(table(), 0, 5), QString());

    // Opening the text editor closes the category editor, and the other way round.
    pressCell(table(), 1, 5);
    // The two editors are never open at once: opening either one closes the other.
    pressCell(table(), 1, 3);
    EXPECT_FALSE(form->categoryEditor()->isVisible());
    EXPECT_TRUE(grid().textEditor()->isVisible());
    EXPECT_EQ(grid().textEditor()->text(), QStringLiteral("書01"));
    pressCell(table(), 1, 5);
    EXPECT_FALSE(grid().textEditor()->isVisible());
    pressCell(table(), 1, 4);  // the picture count closes both
    EXPECT_FALSE(form->categoryEditor()->isVisible());
}

TEST_F(EbookWindow, SaveDoesNotCommitAnOpenEdit) {
    seedCategories(1);
    seedEbooks(1, categoryKey(1));
    open();
    pressCell(table(), 0, 3);
    retype(grid().textEditor(), QStringLiteral("沒按Enter"));
    // The name was retyped but Enter was never pressed, so the row is unmarked and the save only
    // reports that there is nothing to save.
    form->command(0)->click();
    EXPECT_EQ(dialogs.records().back().text, QStringLiteral("請先選擇或異動要儲存的資料！"));
    EXPECT_EQ(ebookValue("EBOOK_NM", 1), QStringLiteral("書01"));

    // With Enter it is saved, sort number in its plain decimal form.
    QTest::keyClick(grid().textEditor(), Qt::Key_Return);
    pressCell(table(), 0, 6);
    EXPECT_EQ(grid().textEditor()->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    // The typed "5 本" is stored as 5.
    retype(grid().textEditor(), QStringLiteral("5 本"));
    QTest::keyClick(grid().textEditor(), Qt::Key_Return);
    dialogs.addAnswer(QStringLiteral("Yes"));
    form->command(0)->click();
    // The name committed by Enter earlier is saved together with the sort edit in one save.
    EXPECT_EQ(ebookValue("EBOOK_NM", 1), QStringLiteral("沒按Enter"));
    EXPECT_EQ(ebookValue("SORT_ID", 1), QStringLiteral("5"));
}

TEST_F(EbookWindow, DeleteRemovesBooksAndPicturesButKeepsFolders) {
    seedCategories(1);
    seedEbooks(3, categoryKey(1));
    seed("insert into EBOOK_T01 (EBOOK_ID,PIC_ID,SORT_ID) values ('" + ebookKey(1) + "',1,1),('" +
         ebookKey(1) + "',2,2),('" + ebookKey(3) + "',1,1),('" + ebookKey(2) + "',1,1)");
    const QString folder = install.settings().booksFolder + ebookKey(1);
    QDir().mkpath(folder);
    open();
    // Books 1 and 3 are marked; book 2 and its picture must survive.
    pressCell(table(), 0, 1);
    pressCell(table(), 2, 1);
    dialogs.addAnswer(QStringLiteral("Yes"));
    form->command(2)->click();
    EXPECT_EQ(dialogs.records().back().text, QStringLiteral("您是否確認要刪除所選擇的 2 筆資料？"));
    EXPECT_EQ(dialogs.records().back().title, QStringLiteral("刪除電子書"));
    EXPECT_EQ(value("select group_concat(EBOOK_ID) from EBOOK_M02"), ebookKey(2));
    EXPECT_EQ(value("select group_concat(EBOOK_ID) from EBOOK_T01"), ebookKey(2));
    // The deleted book's folder is left on disk.
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(table()->model()->rowCount(), 1);

    form->command(2)->click();  // nothing marked
    EXPECT_EQ(dialogs.records().back().text, QStringLiteral("請先選擇要刪除的資料！"));
}

TEST_F(EbookWindow, FiltersByCategoryAndByNameWithAnApostrophe) {
    seedCategories(2);
    seedEbooks(3, categoryKey(1));
    // The doubled apostrophe in the SQL literal stores one apostrophe. The two books differ only
    // by that apostrophe, so the name filter must tell them apart.
    seed(
        "insert into EBOOK_M02 (EBOOK_ID,EBOOK_NM,EBOOK_KIND_ID,SORT_ID,EBOOK_PATH) values "
        "('202612030001','Tom''s 秋天','" +
        categoryKey(2) +
        "',1,''),"
        "('202612030002','Toms 冬天','" +
        categoryKey(2) + "',2,'')");
    open();
    EXPECT_EQ(table()->model()->rowCount(), 5);
    // Index 0 is the all-categories entry, so index 2 is the second category, with two books.
    form->categoryFilter()->setCurrentIndex(2);
    form->searchButton()->click();
    EXPECT_EQ(table()->model()->rowCount(), 2);
    typeText(form->nameFilter(), QStringLiteral("  m's "));
    form->searchButton()->click();
    // The filter text is trimmed in its box, and "m's" matches only the name with the apostrophe.
    EXPECT_EQ(form->nameFilter()->text(), QStringLiteral("m's"));
    ASSERT_EQ(table()->model()->rowCount(), 1);
    EXPECT_EQ(cellText(table(), 0, 3), QStringLiteral("Tom's 秋天"));
    form->categoryFilter()->setCurrentIndex(1);
    form->searchButton()->click();
    // The second category's book with that name combined with the first category gives no rows:
    // the table hides, and no box is raised.
    EXPECT_EQ(table()->model()->rowCount(), 0);
    EXPECT_FALSE(grid().grid()->isVisible());
    EXPECT_TRUE(dialogs.records().empty());
}

TEST_F(EbookWindow, PageChosenInTheBoxIsShownOnTheTimerTick) {
    seedCategories(1);
    // 25 books make three pages.
    seedEbooks(25, categoryKey(1));
    open();
    QComboBox* box = grid().pageChoice();
    box->setCurrentIndex(2);
    Q_EMIT box->activated(2);
    // Here, activating the box only starts the page timer; the page changes on its tick.
    EXPECT_EQ(grid().currentPage(), 1);  // not inside the box's own click
    EXPECT_TRUE(grid().pageTimer()->isActive());
    EXPECT_TRUE(waitUntil([&] { return grid().currentPage() == 3; }));
    EXPECT_FALSE(grid().pageTimer()->isActive());
    // Page three starts at item 21, and the box still lists all three pages.
    EXPECT_EQ(cellText(table(), 0, 0), QStringLiteral("21"));
    EXPECT_EQ(box->count(), 3);
}

TEST_F(EbookWindow, PictureViewReturnsToTheSamePageWithNewCounts) {
    seedCategories(1);
    seedEbooks(25, categoryKey(1));
    open();
    // Two Next clicks reach page three, which holds books 21 to 25.
    grid().nextButton()->click();
    grid().nextButton()->click();
    QString seenId;
    int seenPage = -1;
    // While the picture view is open, the context holds the chosen book and the page to return to;
    // a picture is added before the view closes.
    whenModalShows<frmPublish_EbooksFiles>([&](frmPublish_EbooksFiles* view) {
        EXPECT_EQ(view->windowTitle(), QStringLiteral("電子書系統 - 圖檔維護(使用者：測試幼兒園)"));
        seenId = app->context().currentEbookID;
        seenPage = app->context().returnPage;
        seed("insert into EBOOK_T01 (EBOOK_ID,PIC_ID,SORT_ID) values ('" + ebookKey(22) + "',1,1)");
        view->close();
    });
    pressCell(table(), 1, 2);  // 書22
    EXPECT_EQ(seenId, ebookKey(22));
    EXPECT_EQ(seenPage, 3);
    EXPECT_EQ(grid().currentPage(), 3);
    // On return, page three is shown again and the new picture count, 1, is read.
    EXPECT_EQ(cellText(table(), 1, 4), QStringLiteral("1"));
    // Both context values are cleared once the view has closed.
    EXPECT_TRUE(app->context().currentEbookID.isEmpty());
    EXPECT_EQ(app->context().returnPage, 0);
}

TEST_F(EbookWindow, ExitChosenWhileThePictureViewIsOpenEndsWithoutTouchingTheList) {
    seedCategories(1);
    seedEbooks(3, categoryKey(1));
    open();
    // The list form is deleted during this test, so it is watched through a QPointer.
    QPointer<frmPublish_Ebooks> list(form);
    whenModalShows<frmPublish_EbooksFiles>([&](frmPublish_EbooksFiles* view) {
        view->close();
        // Exit is requested from inside the picture view's modal run, before the click on the list
        // returns.
        app->navigator().goToPublishFunction(form, PublishNavigator::Exit);
    });
    pressCell(table(), 0, 2);
    EXPECT_TRUE(app->context().exitRequested);
    EXPECT_FALSE(app->context().db.isOpen());
    // No box was recorded, so the list ran no query on the closed connection when the view
    // returned.
    EXPECT_TRUE(dialogs.records().empty());  // no query ran on the closed connection
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(list.isNull());
}

// ---- the add-e-book dialog ----

class AddEbook : public EbookWindow {
  protected:
    // Same pattern as the category dialog: register the steps, reject the dialog if it is still
    // open, then press command 1.
    void withDialog(const std::function<void(frmPublish_EbooksAdd*)>& steps) {
        whenModalShows<frmPublish_EbooksAdd>([steps](frmPublish_EbooksAdd* d) {
            steps(d);
            if (d->isVisible()) d->reject();
        });
        form->command(1)->click();
    }
};

TEST_F(AddEbook, NamedRowsBecomeEmptyUnfinishedBooks) {
    seedCategories(2);
    open();
    dialogs.addAnswer(QStringLiteral("Yes"));
    withDialog([&](frmPublish_EbooksAdd* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("電子書系統 - 新增電子書(使用者：測試幼兒園)"));
        // The dialog opens with the focus in the first name box and no category picked in any row.
        EXPECT_EQ(d->nameBox(0)->window()->focusWidget(), d->nameBox(0));
        EXPECT_EQ(d->categoryBox(0)->count(), 2);
        EXPECT_EQ(d->categoryBox(0)->currentIndex(), -1);
        typeText(d->nameBox(2), QStringLiteral("小熊's 一天"));
        d->categoryBox(2)->setCurrentIndex(1);
        typeText(d->nameBox(6), QStringLiteral("下雨了"));
        d->categoryBox(6)->setCurrentIndex(0);
        // Rows 4 and 5 each have a category but no usable name, so only rows 2 and 6 are saved.
        d->categoryBox(4)->setCurrentIndex(0);  // a category without a name is ignored
        typeText(d->nameBox(5), QStringLiteral("   "));
        d->categoryBox(5)->setCurrentIndex(0);
        d->saveButton()->click();
    });
    EXPECT_EQ(dialogs.records().back().text,
              QStringLiteral("新增完成！\r\n離開請按[是]，繼續新增電子書請按[否]。"));
    // Keys are numbered in row order, 0001 for row 2 and 0002 for row 6. Category index 1 stores
    // the second category's key. Each new book gets picture count 0, EBOOK_SOUND 1, sort 0 and an
    // empty path.
    EXPECT_EQ(
        value("select "
              "group_concat(EBOOK_ID||':'||EBOOK_NM||':'||EBOOK_KIND_ID||':'||EBOOK_PIC_NUM||':'||"
              "EBOOK_SOUND||':'||SORT_ID||':'||EBOOK_PATH||':'||ENTRY_ID||MODIFY_ID, '|') from "
              "(select * from EBOOK_M02 order by EBOOK_ID)"),
        "202612120001:小熊's 一天:" + categoryKey(2) +
            ":0:1:0::T01T01|202612120002:下雨了:" + categoryKey(1) + ":0:1:0::T01T01");
    EXPECT_EQ(value("select count(*) from EBOOK_M02 where COPYRIGHT is null and EBOOK_PATH=''"),
              QStringLiteral("2"));
    ASSERT_EQ(table()->model()->rowCount(), 2);  // both listed once the dialog has closed
}

TEST_F(AddEbook, ANamedRowWithoutCategoryStopsTheSave) {
    seedCategories(1);
    open();
    withDialog([&](frmPublish_EbooksAdd* d) {
        typeText(d->nameBox(0), QStringLiteral("一"));
        d->categoryBox(0)->setCurrentIndex(0);
        typeText(d->nameBox(1), QStringLiteral("二"));
        d->categoryBox(1)->setCurrentIndex(0);
        // A trimmed name with no category stops the whole save; the message names it without
        // spaces, and rows 0 and 1 are not inserted either.
        typeText(d->nameBox(3), QStringLiteral(" 三 "));
        d->saveButton()->click();
        EXPECT_TRUE(d->isVisible());
    });
    EXPECT_EQ(dialogs.records().back().text, QStringLiteral("請為電子書[三]選擇一個分類！"));
    EXPECT_EQ(dialogs.records().back().title, QStringLiteral("新增電子書"));
    EXPECT_EQ(dialogs.records().back().icon, MsgIcon::Information);
    EXPECT_EQ(value("select count(*) from EBOOK_M02"), QStringLiteral("0"));
}

TEST_F(AddEbook, NothingToSaveThenContinueAdding) {
    seedCategories(1);
    open();
    withDialog([&](frmPublish_EbooksAdd* d) {
        // An empty save raises the reminder, needs no answer and keeps the dialog open.
        d->saveButton()->click();
        EXPECT_EQ(dialogs.records().back().text,
                  QStringLiteral("存檔前請先輸入資料，若要離開請按[取消]！"));
        typeText(d->nameBox(0), QStringLiteral("第一本"));
        d->categoryBox(0)->setCurrentIndex(0);
        // No continues adding: the row is cleared, its category goes back to none and the focus
        // returns to the first name box.
        dialogs.addAnswer(QStringLiteral("No"));
        d->saveButton()->click();
        EXPECT_TRUE(d->isVisible());
        EXPECT_TRUE(d->nameBox(0)->text().isEmpty());
        EXPECT_EQ(d->categoryBox(0)->currentIndex(), -1);
        EXPECT_EQ(d->nameBox(0)->window()->focusWidget(), d->nameBox(0));
    });
    EXPECT_EQ(value("select EBOOK_NM from EBOOK_M02"), QStringLiteral("第一本"));
}

TEST_F(AddEbook, TypedNamesComeBackExactly) {
    const QStringList names{
        QStringLiteral("老師's 最愛"),
        QStringLiteral("\"引號\" 書"),
        QStringLiteral("100% 快樂"),
        QStringLiteral("C:\\路徑\\書"),
        QStringLiteral("'); drop table x;--"),
        QString(200, QChar(u'書')),
        QStringLiteral("小_班%"),
    };
    seedCategories(1);
    open();
    dialogs.addAnswer(QStringLiteral("Yes"));
    withDialog([&](frmPublish_EbooksAdd* d) {
        for (int i = 0; i < names.size(); ++i) {
            typeText(d->nameBox(i), names[i]);
            d->categoryBox(i)->setCurrentIndex(0);
        }
        d->saveButton()->click();
    });
    // The re-read list holds exactly the seven new books.
    ASSERT_EQ(grid().list().rowCount(), names.size());
    for (int r = 1; r <= names.size(); ++r) {
        const QString key = grid().list().at(1, r);
        const QString stored = value("select EBOOK_NM from EBOOK_M02 where EBOOK_ID='" + key + "'");
        // Each stored name must be one of the typed ones and match what the list shows for that
        // key.
        EXPECT_TRUE(names.contains(stored)) << stored.toStdString();
        EXPECT_EQ(grid().list().at(2, r), stored);
    }
    // Each name is found again by the name filter.
    for (const QString& name : names) {
        // retype replaces the previous filter text before each search.
        retype(form->nameFilter(), name);
        form->searchButton()->click();
        bool found = false;
        // The name counts as found only if some listed name equals it exactly.
        for (int r = 1; r <= grid().list().rowCount(); ++r) found |= grid().list().at(2, r) == name;
        EXPECT_TRUE(found) << name.toStdString();
    }
    // No recorded box carries the database-error title, so every insert and filtered search ran
    // without a database error.
    EXPECT_TRUE(
        std::none_of(dialogs.records().begin(), dialogs.records().end(),
                     [](const DialogRecord& r) { return r.title.contains(u"執行資料庫錯誤"); }));
}
