/*
 * Drives the ebook sounds form through a PublisherTest fixture: each test seeds categories and
 * ebooks, opens the form through the navigator, then checks the sound combo box laid over each
 * shown grid row. open must run before choose, because choose reads the form pointer that open
 * sets. choose sets a box's index and emits activated by hand, because setCurrentIndex alone emits
 * only currentIndexChanged and a user pick is what marks the row. The tests cover one box per
 * shown row, paging, a search with no result, the "V" mark in column 1 for a changed row, and
 * saving and re-reading through the form's two commands.
 */
#include "ebook_filters.h"
#include "frmPublish_EbooksSound.h"
#include "publisher_fixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

using namespace qbt;
using namespace qbt::test;

class SoundWindow : public PublisherTest {
  protected:
    frmPublish_EbooksSound* form = nullptr;
    void open() {
        start();
        // qobject_cast yields null when the navigator returns some other kind of form, and the
        // assertion stops the test there instead of crashing later.
        form = qobject_cast<frmPublish_EbooksSound*>(
            app->navigator().showForm(PublishNavigator::Sounds));
        ASSERT_NE(form, nullptr);
    }
    // gridRow counts rows on the current page (0 to 9 here) and index is the combo item to pick.
    void choose(int gridRow, int index) {
        QComboBox* box = form->soundBox(gridRow);
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
    }
};

TEST_F(SoundWindow, OneBoxPerShownRow) {
    seedCategories(1);
    seedEbooks(14, categoryKey(1));
    // Ebook 3 gets a code that matches none of the box's entries, so its row (row 2) must fall
    // back to index 0.
    seed("update EBOOK_M02 set EBOOK_SOUND='3' where EBOOK_ID='" + ebookKey(2) +
         "';"
         "update EBOOK_M02 set EBOOK_SOUND='77' where EBOOK_ID='" +
         ebookKey(3) + "'");
    open();
    // With 14 ebooks and 10 rows a page, the first page holds 10 boxes and the next page the
    // remaining 4.
    EXPECT_EQ(form->soundBoxCount(), 10);
    EXPECT_EQ(form->soundBox(0)->count(), 5);
    EXPECT_EQ(form->soundBox(0)->currentText(), QStringLiteral("翻頁聲"));
    EXPECT_EQ(form->soundBox(1)->currentText(), QStringLiteral("小木琴"));
    EXPECT_EQ(form->soundBox(2)->currentIndex(), 0);  // an unknown sound shows the first
    for (int r = 0; r < 10; ++r) {
        EXPECT_TRUE(form->soundBox(r)->isVisible());
        // Each box is laid over column 3 of its own row.
        EXPECT_EQ(form->soundBox(r)->geometry().left(), form->grid().cellRect(r, 3).left());
        EXPECT_EQ(cellText(form->grid().grid(), r, 1), QString());  // nothing marked by filling
    }
    form->grid().nextButton()->click();
    EXPECT_EQ(form->soundBoxCount(), 4);
    // The first page's boxes are removed, not just hidden: only 4 children with the cboDataInput_
    // name remain.
    EXPECT_EQ(form->findChildren<QComboBox*>(QRegularExpression("^cboDataInput_")).size(), 4);

    // A name no ebook has empties the result, which leaves no boxes and hides the grid.
    typeText(form->filters().nameBox(), QStringLiteral("沒有這本"));
    form->filters().searchButton()->click();
    EXPECT_EQ(form->soundBoxCount(), 0);
    EXPECT_FALSE(form->grid().grid()->isVisible());
}

TEST_F(SoundWindow, AChosenSoundMarksItsRowAndIsSaved) {
    seedCategories(1);
    seedEbooks(12, categoryKey(1));
    open();
    choose(2, 0);  // the sound it has already: nothing happens
    EXPECT_EQ(cellText(form->grid().grid(), 2, 1), QString());
    choose(2, 1);
    EXPECT_EQ(cellText(form->grid().grid(), 2, 1), QStringLiteral("V"));

    // Paging away and back keeps the choice, unmarked.
    form->grid().nextButton()->click();
    // Paging back rebuilds the boxes with the pick kept but the mark cleared, so the save command
    // finds nothing marked and only shows a message.
    form->grid().prevButton()->click();
    EXPECT_EQ(form->soundBox(2)->currentText(), QStringLiteral("風鈴"));
    EXPECT_EQ(cellText(form->grid().grid(), 2, 1), QString());
    // With no marked row, command(0) does not save and reports through the dialog recorder
    // instead.
    form->command(0)->click();
    EXPECT_EQ(dialogs.records().back().text, QStringLiteral("請先選擇或異動要儲存的資料！"));
    EXPECT_EQ(dialogs.records().back().title, QStringLiteral("儲存聲音效果"));

    choose(2, 3);
    // The queued "Yes" confirms the save prompt; afterwards only ebook 3 differs from code '1',
    // and it holds '4' for index 3, so the stored code here is the index plus one.
    dialogs.addAnswer(QStringLiteral("Yes"));
    form->command(0)->click();
    EXPECT_EQ(value("select group_concat(EBOOK_ID||':'||EBOOK_SOUND) from EBOOK_M02 where "
                    "EBOOK_SOUND<>'1'"),
              ebookKey(3) + QStringLiteral(":4"));
    EXPECT_EQ(form->soundBox(2)->currentText(), QStringLiteral("水滴"));  // re-read

    // Re-reading discards a choice not saved.
    choose(0, 2);
    // command(1) re-reads from the database, so row 0's unsaved pick of index 2 is dropped and its
    // mark cleared.
    form->command(1)->click();
    EXPECT_EQ(form->soundBox(0)->currentText(), QStringLiteral("翻頁聲"));
    EXPECT_EQ(cellText(form->grid().grid(), 0, 1), QString());
}
