/*
 * Drives the publisher's preview window against a catalog seeded straight into the database of a
 * temporary installation, with a chosen previewer program copied in as QBT_Preview. The fixture
 * seeds books and page rows, optionally creating empty picture files. open() then starts the app
 * with "T01,測試幼兒園" and shows the preview form, and pressing column 5 of a row launches the
 * previewer through RunningActions. The tests check the recorded start, the previewer's own record
 * in preview-seen.txt, the PageConfig.xml written into the book folder, the dialogs shown, and
 * that the form stays busy and disabled until the previewer ends.
 */
#include "ebook_filters.h"
#include "frmPublish_Preview.h"
#include "helpers.h"
#include "pictures.h"
#include "publisher_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardItemModel>

using namespace qbt;
using namespace qbt::test;

// The previewer is a stand-in program that writes down what it was handed.
class PreviewWindow : public ::testing::Test {
  protected:
    // Each test gets its own installation; seed() and seedBook() write into its database file and
    // its books folder.
    TempInstall install;
    ScriptedDialogs dialogs;
    // Records each program start; the tests read starts[i].program and starts[i].argumentText from
    // it.
    RunningActions actions;
    FixedClock clock;
    std::unique_ptr<PublishApp> app;
    // Set by open(); null until then.
    frmPublish_Preview* form = nullptr;

    // Destroys the app first and then delivers pending deferred deletions, so widgets queued with
    // deleteLater are gone before the remaining members are destroyed.
    void TearDown() override {
        app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void seed(const QString& sql) { runSqlDirect(install.databaseFile(), sql); }
    // Twelve-digit book IDs from a fixed prefix and i padded to two digits: book(1) is
    // "202612020001", book(12) is "202612020012".
    QString book(int i) { return QStringLiteral("2026120200%1").arg(i, 2, 10, QLatin1Char('0')); }
    // Adds one book row and pages page rows, but creates only the first present picture files,
    // empty ones; seedBook(1, 3, 1) gives three rows with only page 1 on disk.
    void seedBook(int i, int pages, int present) {
        seed(QStringLiteral("insert into EBOOK_M02 "
                            "(EBOOK_ID,EBOOK_NM,EBOOK_KIND_ID,EBOOK_SOUND,SORT_ID,EBOOK_PATH) "
                            "values ('%1','書 %2','x','3',%2,'')")
                 .arg(book(i))
                 .arg(i));
        const QString folder = install.settings().booksFolder + book(i);
        // The folder is made only when present > 0, so present == 0 leaves the book without a
        // folder.
        if (present > 0) QDir().mkpath(folder);
        for (int k = 1; k <= pages; ++k) {
            const QString file = pictureFileName(book(i), k);
            if (k <= present) {
                QFile f(folder + u'/' + file);
                f.open(QIODevice::WriteOnly);
            }
            // A row is written for every page, present or not, with PIC_ID and SORT_ID both k.
            seed(QStringLiteral("insert into EBOOK_T01 (EBOOK_ID,PIC_ID,PIC_NM,PIC_FILE,SORT_ID) "
                                "values ('%1',%2,'','%3',%2)")
                     .arg(book(i))
                     .arg(k)
                     .arg(file));
        }
    }
    // A failed ASSERT here ends only open() itself, not the calling test.
    void open(const QString& previewer = QStringLiteral("tests/qbt_fake_previewer")) {
        // The app starts whatever program sits at QBT_Preview in the installation, as the first
        // test checks, so copying a built program there chooses which previewer runs.
        ASSERT_TRUE(
            QFile::copy(builtProgram(previewer), install.filePath(QStringLiteral("QBT_Preview"))));
        app = std::make_unique<PublishApp>(install.path(), dialogs, actions, clock);
        // The start text is user ID and user name; the first test expects the ID "T01" at the
        // front of the previewer's argument.
        ASSERT_TRUE(app->start(QStringLiteral("T01,測試幼兒園")));
        form =
            qobject_cast<frmPublish_Preview*>(app->navigator().showForm(PublishNavigator::Preview));
        ASSERT_NE(form, nullptr);
    }
    // Reads what the previewer recorded; an empty string means it wrote nothing or never ran.
    QString seen() {
        QFile f(install.filePath(QStringLiteral("preview-seen.txt")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

TEST_F(PreviewWindow, HandsTheConfigurationToThePreviewerAndWaits) {
    seedBook(1, 12, 12);
    open();
    QTableView* table = form->grid().grid();
    ASSERT_EQ(table->model()->rowCount(), 1);
    // Column 5 carries the preview icon when the book has pictures; column 1 shows the name and
    // column 4 the page-flip sound.
    EXPECT_FALSE(qobject_cast<QStandardItemModel*>(table->model())->item(0, 5)->icon().isNull());
    EXPECT_EQ(cellText(table, 0, 1), QStringLiteral("書 1"));
    EXPECT_EQ(cellText(table, 0, 4), QStringLiteral("小木琴"));
    pressCell(table, 0, 5);
    // The window waits for the previewer without freezing: it paints but takes no input.
    EXPECT_TRUE(form->isBusy());
    EXPECT_FALSE(form->isEnabled());
    // Polls for up to 20 s until the previewer has ended.
    ASSERT_TRUE(waitUntil([&] { return !form->isBusy(); }, 20000));
    EXPECT_TRUE(form->isEnabled());

    const QString folder = install.settings().booksFolder + book(1);
    ASSERT_EQ(actions.starts.size(), 1u);
    EXPECT_EQ(actions.starts[0].program, install.filePath(QStringLiteral("QBT_Preview")));
    // The argument text is "T01," followed by the hand-off name; section(u',', 1) takes everything
    // after the first comma.
    const QString handOff = actions.starts[0].argumentText.section(u',', 1);
    // The hand-off name is twenty upper-case letters or digits, and names a file in the
    // installation, as the check on its removal shows.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Z0-9]{20}$")).match(handOff).hasMatch());
    EXPECT_EQ(actions.starts[0].argumentText, QStringLiteral("T01,") + handOff);
    // The previewer's record: its argument line, then two CRLF-ended lines, the book name and the
    // path of PageConfig.xml in the book folder, then "--".
    EXPECT_EQ(seen(), QStringLiteral("T01,") + handOff + u'\n' + QStringLiteral("書 1\r\n") +
                          folder + QStringLiteral("/PageConfig.xml\r\n--\n"));
    EXPECT_FALSE(QFile::exists(install.filePath(handOff)));  // removed once the previewer ended

    QFile config(folder + QStringLiteral("/PageConfig.xml"));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    const QByteArray bytes = config.readAll();
    // The configuration begins with a UTF-8 byte order mark and an XML declaration, and its lines
    // end in CRLF.
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    const QString text = QString::fromUtf8(bytes);
    // The caption names the user from the start text; the flip sound is the sound folder plus the
    // file for the book's sound '3'.
    EXPECT_TRUE(text.contains(
        QStringLiteral(
            "word=\"測試幼兒園製作。內容版權屬原著作權人所有，非營利之用！\" pageFlipSound=\"") +
        install.settings().soundFolder + QStringLiteral("xylophone.mp3\">\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\t\t<cover>") + install.settings().templateFolder +
                              QStringLiteral("content/blank.jpg</cover>\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\t\t\t<url>") + folder + u'/' +
                              pictureFileName(book(1), 1) + QStringLiteral("</url>\r\n")));
    // Page numbers are padded to the digits of the page count: with 12 pages the first is "01",
    // while the one-page book in the next test gets "1".
    EXPECT_TRUE(text.contains(QStringLiteral("<pageNumber>01</pageNumber>\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("<pageNumber>12</pageNumber>\r\n")));
    // No thumbnails were made, so each of the 12 pages carries an empty mini element.
    EXPECT_EQ(text.count(QStringLiteral("<mini></mini>\r\n")), 12);
    EXPECT_FALSE(form->isBusy());
    EXPECT_FALSE(form->preparing()->isVisible());

    // Again: a fresh hand-off name, the configuration replaced.
    pressCell(table, 0, 5);
    pressCell(table, 0, 5);  // while the previewer shows: nothing more
    ASSERT_TRUE(waitUntil([&] { return !form->isBusy(); }, 20000));
    // Two starts, not three: the press made while the form is busy and disabled starts nothing.
    ASSERT_EQ(actions.starts.size(), 2u);
    // The argument texts differ only in the hand-off name, so each run gets a fresh one.
    EXPECT_NE(actions.starts[1].argumentText, actions.starts[0].argumentText);
    // Neither run showed a message box.
    EXPECT_TRUE(dialogs.records().empty());
}

TEST_F(PreviewWindow, MissingPicturesLeaveGapsAndAMissingFolderIsSaid) {
    seedBook(1, 3, 1);  // pictures 2 and 3 are gone
    seedBook(2, 2, 0);  // its folder is gone
    seedBook(3, 0, 0);  // no pictures at all
    open();
    QTableView* table = form->grid().grid();
    ASSERT_EQ(table->model()->rowCount(), 3);
    EXPECT_TRUE(qobject_cast<QStandardItemModel*>(table->model())
                    ->item(2, 5)
                    ->icon()
                    .isNull());  // no pictures, no preview
    // A book without pictures starts nothing and shows no dialog, as the single dialog record
    // checked next confirms.
    pressCell(table, 2, 5);
    EXPECT_TRUE(actions.starts.empty());

    // Book 2 has page rows but no folder, so a critical message is shown instead of a start.
    pressCell(table, 1, 5);
    ASSERT_EQ(dialogs.records().size(), 1u);
    EXPECT_EQ(dialogs.records()[0].text, QStringLiteral("資料夾已遺失。"));
    EXPECT_EQ(dialogs.records()[0].title, QStringLiteral("預覽電子書"));
    EXPECT_EQ(dialogs.records()[0].icon, MsgIcon::Critical);
    EXPECT_TRUE(actions.starts.empty());

    // Book 1 has three rows but only page 1 on disk.
    pressCell(table, 0, 5);
    ASSERT_TRUE(waitUntil([&] { return !form->isBusy(); }, 20000));
    ASSERT_EQ(actions.starts.size(), 1u);
    QFile config(install.settings().booksFolder + book(1) + QStringLiteral("/PageConfig.xml"));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(config.readAll());
    // Missing pictures are left out rather than given empty pages, so one page remains, numbered
    // "1".
    EXPECT_EQ(text.count(QStringLiteral("<page>")), 1);
    EXPECT_TRUE(text.contains(QStringLiteral("<pageNumber>1</pageNumber>")));
}

TEST_F(PreviewWindow, TheRealPreviewerShowsTheBookAndEndsWhenClosed) {
    seedBook(1, 3, 0);
    const QString folder = install.settings().booksFolder + book(1);
    ASSERT_TRUE(QDir().mkpath(folder));
    for (int k = 1; k <= 3; ++k) {
        // Large JPEG pages in different hues, so the real previewer has actual images to load.
        QImage page(2048, 1500, QImage::Format_RGB32);
        page.fill(QColor::fromHsv(k * 90, 200, 200));
        ASSERT_TRUE(page.save(folder + u'/' + pictureFileName(book(1), k), "JPEG"));
    }
    // The cover file named in the configuration is copied into the installation's
    // ebookObj/content.
    QDir().mkpath(install.filePath(QStringLiteral("ebookObj/content")));
    QFile::copy(sourceFile(QStringLiteral("assets/ebookObj/content/blank.jpg")),
                install.filePath(QStringLiteral("ebookObj/content/blank.jpg")));
    // The previewer reads its keys from the test variables, turns to the end and closes.
    const QString transcript = install.filePath(QStringLiteral("player.jsonl"));
    qputenv("QBT_PLAYER_TRANSCRIPT", transcript.toUtf8());
    qputenv("QBT_PLAYER_KEYS", "End,Esc");
    qputenv("QBT_DIALOG_TRANSCRIPT", install.filePath(QStringLiteral("dialogs.jsonl")).toUtf8());
    open(QStringLiteral("player/QBT_Preview"));
    pressCell(form->grid().grid(), 0, 5);
    ASSERT_TRUE(waitUntil([&] { return !form->isBusy(); }, 30000));
    // The variables are cleared after the wait so later tests do not inherit them.
    qunsetenv("QBT_PLAYER_TRANSCRIPT");
    qunsetenv("QBT_PLAYER_KEYS");
    qunsetenv("QBT_DIALOG_TRANSCRIPT");

    ASSERT_EQ(actions.starts.size(), 1u);
    EXPECT_FALSE(form->isBusy());  // the wait ended with the previewer
    // The hand-off file is removed after the real previewer closes too.
    EXPECT_FALSE(QFile::exists(install.filePath(actions.starts[0].argumentText.section(u',', 1))));
    // No dialog transcript was written, so the previewer showed no dialog.
    EXPECT_EQ(readFile(install.filePath(QStringLiteral("dialogs.jsonl"))), QByteArray("<missing>"));
    const QList<QByteArray> lines = readFile(transcript).trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << readFile(transcript).toStdString();
    const QJsonObject cover = QJsonDocument::fromJson(lines[0]).object();
    const QJsonObject last = QJsonDocument::fromJson(lines[1]).object();
    EXPECT_EQ(cover.value(QStringLiteral("title")).toString(), QStringLiteral("書 1"));
    // Four views: the cover plus the three pages.
    EXPECT_EQ(cover.value(QStringLiteral("views")).toInt(), 4);
    EXPECT_EQ(cover.value(QStringLiteral("label")).toString(), QStringLiteral("封面"));
    EXPECT_FALSE(cover.value(QStringLiteral("placeholder")).toBool());
    // After End the previewer is on view 3, the last page; Esc then closed it, which ended the
    // wait.
    EXPECT_EQ(last.value(QStringLiteral("view")).toInt(), 3);
    EXPECT_EQ(last.value(QStringLiteral("label")).toString(), QStringLiteral("第 3 頁／共 3 頁"));
    EXPECT_FALSE(last.value(QStringLiteral("placeholder")).toBool());
}
