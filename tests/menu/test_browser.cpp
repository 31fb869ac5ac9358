#include "book_shelf.h"
#include "menu_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>

using namespace qbt;
using namespace qbt::test;

// The browser of generated e-books over six books: two with a package (one of them with its
// player), one whose folder has gone, two never generated and one without a category.
class Browser : public MenuTest {
  protected:
    QTemporaryDir packages;
    QString withPlayer = packages.filePath("A/"), withoutPlayer = packages.filePath("B/");
    std::unique_ptr<frmEbooks> browser;

    void SetUp() override {
        touch(withPlayer + "eBook");
        QDir().mkpath(withoutPlayer);
        seed(
            "insert into EBOOK_M01 (EBOOK_KIND_ID,EBOOK_KIND_DESC,SORT_ID) values "
            "('K1','動物',2),('K2','四季',1);"
            "insert into EBOOK_M02 (EBOOK_ID,EBOOK_NM,EBOOK_KIND_ID,SORT_ID,EBOOK_PATH) values "
            "('E1','小熊','K1',1,'" +
            withPlayer +
            "'),"
            "('E2','落葉','K2',1,'" +
            withoutPlayer +
            "'),"
            "('E3','搬走了','K1',0,'/no/such/folder/'),"
            "('E4','還沒產生','K1',0,''),"
            "('E5','也還沒','K1',0,NULL),"
            "('E6','沒有分類','K9',0,'" +
            withoutPlayer +
            "');"
            "insert into EBOOK_T01 (EBOOK_ID,PIC_ID,SORT_ID) values ('E1',1,1),('E1',2,2)");
    }
    void open() {
        app = std::make_unique<MenuApp>(options(), dialogs, actions, clock);
        app->context().user = {QStringLiteral("A001"), QStringLiteral("Little Stars")};
        browser = std::make_unique<frmEbooks>(app->context(), nullptr);
        browser->show();
    }
    // The shelf as text: headings in brackets, books by name.
    QStringList shelfShown() {
        QStringList shown;
        ShelfModel* model = browser->shelf()->shelfModel();
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex i = model->index(r);
            const QString text = i.data().toString();
            shown << (i.data(ShelfModel::HeadingRole).toBool() ? u'[' + text + u']' : text);
        }
        return shown;
    }
};

TEST_F(Browser, ListsGeneratedBooksInOrderAndOpensTheirPlayer) {
    open();
    QTableView* table = browser->grid().grid();
    QStringList names;
    for (int r = 0; r < table->model()->rowCount(); ++r) names << cellText(table, r, 0);
    // No category first (it has no sort number), then 四季, then 動物 with E3 before E1.
    EXPECT_EQ(names, (QStringList{"沒有分類", "落葉", "搬走了", "小熊"}));
    EXPECT_TRUE(qobject_cast<QStandardItemModel*>(table->model())->item(3, 0)->font().bold());
    EXPECT_EQ(cellText(table, 3, 1), QStringLiteral("2"));
    EXPECT_EQ(cellText(table, 3, 2), QStringLiteral("動物"));
    // Headed columns that fill the grid exactly, so the last keeps its right border.
    int widths = 0;
    QStringList headings;
    for (int c = 0; c < table->model()->columnCount(); ++c) {
        widths += table->columnWidth(c);
        headings << table->model()->headerData(c, Qt::Horizontal).toString();
    }
    EXPECT_EQ(widths, table->viewport()->width());
    EXPECT_EQ(headings, (QStringList{"電子書名稱", "照片數", "分類", "瀏覽"}));
    EXPECT_FALSE(browser->grid().emptyNote()->isVisible());

    pressCell(table, 3, 0);  // the name does nothing
    EXPECT_TRUE(actions.starts.empty());
    pressCell(table, 3, 3);
    ASSERT_EQ(actions.starts.size(), 1u);
    EXPECT_EQ(actions.starts[0].program, withPlayer + "eBook");
    EXPECT_FALSE(actions.starts[0].waited);
    pressCell(table, 1, 3);  // no player in that package: nothing
    EXPECT_EQ(actions.starts.size(), 1u);
    pressCell(table, 2, 3);
    EXPECT_EQ(lastDialog().text, QStringLiteral("資料夾已不存在！無法開啟此本電子書。"));
    EXPECT_EQ(lastDialog().title, QStringLiteral("瀏覽電子書"));
    EXPECT_EQ(lastDialog().icon, MsgIcon::Critical);
    // 分享 takes the chosen row: a book whose folder has gone cannot be shared.
    EXPECT_EQ(browser->shareButton()->text(), QStringLiteral("分享"));
    table->setCurrentIndex(table->model()->index(2, 0));
    browser->shareButton()->click();
    EXPECT_EQ(lastDialog().text, QStringLiteral("資料夾已不存在！無法分享此本電子書。"));
    EXPECT_EQ(lastDialog().title, QStringLiteral("分享"));
    EXPECT_TRUE(browser->database().isOpen());
    browser->close();
}

TEST_F(Browser, AShelfOfTheSameBooksUnderTheirCategoriesRememberedAndFiltered) {
    // The first book's first page stands for it on the shelf.
    QImage page(2048, 1500, QImage::Format_RGB32);
    page.fill(QColor(200, 60, 40));
    QDir().mkpath(withPlayer + "content/book");
    ASSERT_TRUE(page.save(withPlayer + "content/book/E1-00001.jpg", "JPG"));
    writeFile(withPlayer + "content/PageConfig.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><content><course>"
              "<cover>content/blank.jpg</cover><page><url>content/book/E1-00001.jpg</url>"
              "<mini></mini><pagename>E1-00001.jpg</pagename><pageNumber>01</pageNumber>"
              "</page></course></content>");
    open();
    EXPECT_FALSE(browser->shelf()->isVisible());  // the list first
    browser->shelfToggle()->click();
    ASSERT_TRUE(browser->shelf()->isVisible());
    EXPECT_FALSE(browser->grid().grid()->isVisible());
    EXPECT_EQ(browser->shelfToggle()->text(), QStringLiteral("清單"));
    // The list's order: no category first, then 四季, then 動物 with 搬走了 before 小熊.
    EXPECT_EQ(shelfShown(),
              (QStringList{"[未分類]", "沒有分類", "[四季]", "落葉", "[動物]", "搬走了", "小熊"}));
    ShelfModel* model = browser->shelf()->shelfModel();
    const QModelIndex bear = browser->shelf()->bookIndex(3);
    EXPECT_EQ(bear.data().toString(), QStringLiteral("小熊"));
    const QImage cover = bear.data(Qt::DecorationRole).value<QImage>();
    ASSERT_FALSE(cover.isNull());
    EXPECT_LE(cover.width(), ShelfModel::kCoverWidth);
    EXPECT_GT(qRed(cover.pixel(cover.width() / 2, cover.height() / 2)), 150);
    EXPECT_TRUE(model->index(0).data(Qt::DecorationRole).isNull());  // a heading has no cover

    // Enter opens the current book as its list row's icon does; a click does the same.
    browser->shelf()->setCurrentIndex(bear);
    QTest::keyClick(browser->shelf(), Qt::Key_Return);
    ASSERT_EQ(actions.starts.size(), 1u);
    EXPECT_TRUE(browser->shelf()->isVisible());  // the key went to the book, not to a button
    EXPECT_EQ(actions.starts[0].program, withPlayer + "eBook");
    const QModelIndex gone = browser->shelf()->bookIndex(2);
    QTest::mouseClick(browser->shelf()->viewport(), Qt::LeftButton, {},
                      browser->shelf()->visualRect(gone).center());
    EXPECT_EQ(lastDialog().text, QStringLiteral("資料夾已不存在！無法開啟此本電子書。"));
    // Arrows pass over the headings.
    browser->shelf()->setCurrentIndex(browser->shelf()->bookIndex(0));
    QTest::keyClick(browser->shelf(), Qt::Key_Right);
    EXPECT_EQ(browser->shelf()->currentIndex().data().toString(), QStringLiteral("落葉"));

    typeText(browser->shelfFilter(), QStringLiteral("熊"));
    EXPECT_EQ(shelfShown(), (QStringList{"[動物]", "小熊"}));
    QTest::keyClick(browser->shelfFilter(), Qt::Key_Return);  // opens what was found
    EXPECT_EQ(actions.starts.size(), 2u);
    EXPECT_TRUE(browser->shelf()->isVisible());

    // Remembered: the browser opens on the shelf the next time, and on the list after that.
    browser->close();
    open();
    EXPECT_TRUE(browser->shelf()->isVisible());
    EXPECT_TRUE(browser->shelfFilter()->text().isEmpty());
    browser->shelfToggle()->click();
    EXPECT_TRUE(browser->grid().grid()->isVisible());
    EXPECT_TRUE(browser->grid().pageBar()->isVisible());
    browser->close();
    open();
    EXPECT_FALSE(browser->shelf()->isVisible());
}
