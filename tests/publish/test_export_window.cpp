#include "ebook_filters.h"
#include "frmPublish_EbooksExport.h"
#include "frmPublish_ExportMsg.h"
#include "helpers.h"
#include "package.h"
#include "pictures.h"
#include "publisher_fixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>

using namespace qbt;
using namespace qbt::test;

// The fixture keeps the window under test and an empty output folder for each test.
class ExportWindow : public PublisherTest {
  protected:
    // Stays null until open() runs, so every helper that touches the form needs open() called
    // first.
    frmPublish_EbooksExport* form = nullptr;
    // The output folder the tests answer with; a test that cancels checks that it is still empty.
    QTemporaryDir target;

    // Each file's content names the file, so a copied sound can be identified by reading it back.
    // The tests show that sound code n picks the nth entry of this list: code 2 gives
    // wind_chime.mp3, and code 5 needs little_bell.mp3.
    void SetUp() override {
        // The parent folders are made first because QFile does not create them. An ASSERT inside
        // the lambda returns only from the lambda, not from SetUp.
        auto write = [&](const QString& path, const QByteArray& bytes) {
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        };
        write(install.filePath("ebookObj/eBook"), "player");
        write(install.filePath("ebookObj/content/blank.jpg"), "cover");
        write(install.filePath("ebookObj/content/file/toolsound/chagPage.mp3"), "default");
        for (const char* sound : {"page_turn.mp3", "wind_chime.mp3", "xylophone.mp3",
                                  "water_drop.mp3", "little_bell.mp3"})
            write(install.filePath(QStringLiteral("Sound/") + sound), QByteArray("sound ") + sound);
        seedCategories(2);
    }
    // E-book i with n pages whose files are in its picture folder.
    void seedBook(int i, int pages, const QString& category = categoryKey(1)) {
        // The single %2 fills both the two-digit name and SORT_ID: for i = 3 the name is 書03 and
        // SORT_ID is 03, which is 3. An empty EBOOK_PATH is what the tests read as "not
        // generated".
        seed(QStringLiteral(
                 "insert into EBOOK_M02 "
                 "(EBOOK_ID,EBOOK_NM,EBOOK_PIC_NUM,EBOOK_KIND_ID,EBOOK_SOUND,SORT_ID,EBOOK_PATH) "
                 "values ('%1','書%2',0,'%3','2',%2,'')")
                 .arg(ebookKey(i))
                 .arg(i, 2, 10, QLatin1Char('0'))
                 .arg(category));
        const QString folder = install.settings().booksFolder + ebookKey(i);
        QDir().mkpath(folder);
        // With pages == 0 the folder stays empty and no page rows exist, which is the case the
        // no-pictures test relies on.
        for (int k = 1; k <= pages; ++k) {
            const QString file = pictureFileName(ebookKey(i), k);
            QFile page(folder + u'/' + file);
            page.open(QIODevice::WriteOnly);
            page.write("page");
            QFile thumb(folder + u'/' + thumbFileName(file));
            thumb.open(QIODevice::WriteOnly);
            thumb.write("thumb");
            // PIC_ID and SORT_ID are both k, so the pages keep their file order.
            seed(QStringLiteral("insert into EBOOK_T01 (EBOOK_ID,PIC_ID,PIC_NM,PIC_FILE,SORT_ID) "
                                "values ('%1',%2,'','%3',%2)")
                     .arg(ebookKey(i))
                     .arg(k)
                     .arg(file));
        }
    }
    void open() {
        start();
        // The cast yields null if the navigator returns some other form, and the ASSERT stops the
        // test there.
        form = qobject_cast<frmPublish_EbooksExport*>(
            app->navigator().showForm(PublishNavigator::Generate));
        ASSERT_NE(form, nullptr);
    }
    void markAll() { form->checkAll()->click(); }
    // Answers the reminder with its start button.
    void confirmReminder(bool start = true) {
        // The handler must be registered before the generate click, because the reminder shows
        // modally inside that click.
        whenModalShows<frmPublish_ExportMsg>([start](frmPublish_ExportMsg* m) {
            (start ? m->startButton() : m->waitButton())->click();
        });
    }
    // The packages are written as a job: waits for its end.
    void clickGenerate() {
        // 120000 ms covers the whole background job. The test fails, rather than hangs, if
        // isExporting never clears.
        form->command()->click();
        EXPECT_TRUE(QTest::qWaitFor([this] { return !form->isExporting(); }, 120000));
    }
    void answers(const QStringList& list) {
        // Answers are queued in order. The "folder:" and "input:" prefixes feed the choose-folder
        // and input dialogs; plain words answer message boxes.
        for (const QString& a : list) dialogs.addAnswer(a);
    }
    QString path(int i) {
        // The key is spliced straight into the SQL. An empty result means the book was never
        // generated.
        return value("select EBOOK_PATH from EBOOK_M02 where EBOOK_ID='" + ebookKey(i) + "'");
    }
    QString texts() {
        QStringList t;
        for (const DialogRecord& r : dialogs.records()) t << r.text;
        // Joins every recorded dialog text so a failed size check can print the whole
        // conversation.
        return t.join(QStringLiteral(" || "));
    }
};

TEST_F(ExportWindow, ThreeBooksWithTheSameSource) {
    for (int i = 1; i <= 3; ++i) seedBook(i, 2);
    open();
    markAll();
    // Yes confirms the count, then come the folder and the source, Yes accepts the source text,
    // and Yes reuses that source for the other two books. The sixth dialog, the completion notice,
    // needs no queued answer.
    answers({"Yes", "folder:" + target.path(), "input:小星星出版社", "Yes", "Yes"});
    confirmReminder();
    // The click is made directly, not through clickGenerate, so the state can be checked while the
    // job is still running.
    form->command()->click();
    // The questions are over and the packages are being written: the window is free meanwhile.
    EXPECT_TRUE(form->isExporting());
    EXPECT_TRUE(form->preparing()->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([this] { return !form->isExporting(); }, 120000));
    EXPECT_FALSE(form->preparing()->isVisible());

    const auto& r = dialogs.records();
    ASSERT_EQ(r.size(), 6u) << texts().toStdString();
    EXPECT_EQ(r[0].text, QStringLiteral("確定要產生 3 本電子書嗎？"));
    EXPECT_EQ(r[1].kind, QStringLiteral("chooseFolder"));
    EXPECT_EQ(r[1].title, QStringLiteral("選擇電子書存放位置..."));
    EXPECT_EQ(r[2].kind, QStringLiteral("input"));
    EXPECT_EQ(r[2].text, QStringLiteral("請填寫內容出處：\r\n\r\n您必須填寫內容出處才能繼續！"));
    EXPECT_EQ(r[2].title, QStringLiteral("書01"));
    EXPECT_EQ(r[2].extra, QStringLiteral("測試幼兒園"));  // no stored source: the user's name
    EXPECT_EQ(r[3].text,
              QStringLiteral("以下這段文字將出現在您的電子書頁面上，請再次確認其正確性\r\n\r\n"
                             "測試幼兒園製作，著作權來自小星星出版社，非營利之用"));
    EXPECT_EQ(r[3].buttons, MsgButtons::YesNoCancel);
    EXPECT_EQ(r[4].text, QStringLiteral("其他的2本電子書是否要使用相同的出處？"));
    EXPECT_EQ(r[4].title, QStringLiteral("內容出處一樣嗎？"));
    EXPECT_EQ(r[5].text, QStringLiteral("3本電子書已經產生完畢。"));
    // The books just made can be shared at once.
    EXPECT_TRUE(form->shareButton()->isVisible());
    EXPECT_EQ(form->generatedFolders().size(), 3);
    for (int i = 1; i <= 3; ++i) {
        // The layout is the category folder, then name(key) with a trailing slash. For book 2 this
        // gives target/分類01/書02(key)/.
        const QString expected =
            target.path() +
            QStringLiteral("/分類01/書%1(%2)/").arg(i, 2, 10, QLatin1Char('0')).arg(ebookKey(i));
        EXPECT_EQ(path(i), expected);
        EXPECT_TRUE(QFileInfo(expected + "content/PageConfig.xml").isFile());
        EXPECT_EQ(value("select COPYRIGHT from EBOOK_M02 where EBOOK_ID='" + ebookKey(i) + "'"),
                  QStringLiteral("小星星出版社"));
    }
    // EBOOK_SOUND '2' is expected to replace the default page sound with wind_chime.mp3.
    QFile sound(path(1) + "content/file/toolsound/chagPage.mp3");
    ASSERT_TRUE(sound.open(QIODevice::ReadOnly));
    EXPECT_EQ(sound.readAll(), QByteArray("sound wind_chime.mp3"));
    EXPECT_EQ(form->grid().list().rowCount(), 0);  // generated books leave the list
}

TEST_F(ExportWindow, ABookWithoutPicturesIsNotedAndTheOtherGenerated) {
    seedBook(1, 0);
    seedBook(2, 1);
    open();
    markAll();
    // Book 1 is skipped, so only book 2 asks for a source. The same-source question is never asked
    // and the trailing "No" is left unused.
    answers({"Yes", "folder:" + target.path(), "input:老師自己", "Yes", "No"});
    confirmReminder();
    clickGenerate();
    const auto& r = dialogs.records();
    ASSERT_GE(r.size(), 2u);
    // The second-to-last dialog numbers the skipped book as 001 and gives the reason.
    EXPECT_EQ(r[r.size() - 2].text, QStringLiteral("001.略過[書01]。沒有圖檔"));
    EXPECT_EQ(r.back().text, QStringLiteral("2本電子書已經產生完畢。"));
    EXPECT_EQ(r.back().title, QStringLiteral("產生電子書"));
    EXPECT_EQ(r[r.size() - 2].title, QStringLiteral("產生電子書"));
    EXPECT_TRUE(path(1).isEmpty());
    EXPECT_FALSE(path(2).isEmpty());
    EXPECT_FALSE(texts().contains(QStringLiteral("其他的")));  // only one book was waiting
}

TEST_F(ExportWindow, NoReturnsToTheInputWithTheLastAnswerAndCancelStops) {
    seedBook(1, 1);
    seed("update EBOOK_M02 set COPYRIGHT='舊的出處'");
    open();
    markAll();
    // The trace runs: input with padding, then No, which returns to the input prefilled with
    // "第一次". An empty input brings the empty-source warning, and Yes re-opens the input with an
    // empty default. A second answer is given, and Cancel at its confirmation stops the run, for 8
    // dialogs in all.
    answers({"Yes", "folder:" + target.path(), "input:  第一次  ", "No", "input:", "Yes",
             "input:第二次", "Cancel"});
    confirmReminder();
    clickGenerate();
    const auto& r = dialogs.records();
    ASSERT_EQ(r.size(), 8u) << texts().toStdString();
    EXPECT_EQ(r[2].extra, QStringLiteral("舊的出處"));
    EXPECT_EQ(r[4].extra, QStringLiteral("第一次"));  // the last answer, trimmed
    EXPECT_EQ(
        r[5].text,
        QStringLiteral("內容出處未填寫！若要修正請按[是]重新填寫，按[否]離開產生電子書程序。"));
    EXPECT_EQ(r[5].title, QStringLiteral("書01"));
    EXPECT_EQ(r[6].extra, QString());
    EXPECT_TRUE(path(1).isEmpty());
    EXPECT_EQ(form->grid().list().rowCount(), 1);
    EXPECT_EQ(form->grid().markedGridRows().size(), 1);  // the list is left as it was
    // Cancelling before any package is written leaves the chosen folder untouched.
    EXPECT_TRUE(QDir(target.path()).isEmpty());
}

TEST_F(ExportWindow, AnExistingPackageIsReplacedOnlyAfterTheSourceIsConfirmed) {
    seedBook(1, 1);
    const QString old =
        target.path() + QStringLiteral("/分類01/書01(") + ebookKey(1) + QStringLiteral(")/");
    // A stale package already sits where book 1 will be written.
    QDir().mkpath(old);
    QFile keep(old + "earlier.txt");
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    open();
    markAll();
    // Stopped at the source: the earlier package is still there.
    answers({"Yes", "folder:" + target.path(), "input:出處", "Cancel"});
    confirmReminder();
    clickGenerate();
    EXPECT_TRUE(QFile::exists(old + "earlier.txt"));
    // Confirmed: replaced whole.
    answers({"Yes", "folder:" + target.path(), "input:出處", "Yes"});
    confirmReminder();
    clickGenerate();
    EXPECT_FALSE(QFile::exists(old + "earlier.txt"));
    // Page pictures are copied under content/book/ in the new package.
    EXPECT_TRUE(QFile::exists(old + "content/book/" + pictureFileName(ebookKey(1), 1)));
    EXPECT_EQ(path(1), old);
}

TEST_F(ExportWindow, HostileNamesStayInsideTheChosenFolder) {
    // Both the category description and the book name contain parent-directory components.
    seed("update EBOOK_M01 set EBOOK_KIND_DESC='../../victim' where EBOOK_KIND_ID='" +
         categoryKey(1) + "'");
    seedBook(1, 1);
    seed("update EBOOK_M02 set EBOOK_NM='..' where EBOOK_ID='" + ebookKey(1) + "'");
    QTemporaryDir outside;
    QFile sentinel(outside.filePath("keep.txt"));
    ASSERT_TRUE(sentinel.open(QIODevice::WriteOnly));
    sentinel.close();
    const QString chosen = target.filePath("books");
    QDir().mkpath(chosen);
    open();
    markAll();
    answers({"Yes", "folder:" + chosen, "input:出處", "Yes"});
    confirmReminder();
    clickGenerate();
    // The stored path must lie under the chosen folder even though the names try to climb out.
    EXPECT_TRUE(path(1).startsWith(chosen + u'/')) << path(1).toStdString();
    EXPECT_TRUE(liesInside(path(1), chosen));
    EXPECT_TRUE(QFile::exists(outside.filePath("keep.txt")));
    // Only the chosen "books" folder may exist in target; nothing is written beside it.
    EXPECT_EQ(QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"books"});
}

TEST_F(ExportWindow, AFailingBookIsNamedLeftUnfinishedAndTheRunGoesOn) {
    seedBook(1, 1);
    seedBook(2, 1);
    // Sound code 5 points at the file removed below, so only book 2 fails.
    seed("update EBOOK_M02 set EBOOK_SOUND='5' where EBOOK_ID='" + ebookKey(2) + "'");
    QFile::remove(install.filePath("Sound/little_bell.mp3"));
    open();
    markAll();
    answers({"Yes", "folder:" + target.path(), "input:出處", "Yes", "Yes"});
    confirmReminder();
    clickGenerate();
    const auto& r = dialogs.records();
    // The failure message names the book and the missing file, and book 1 is still generated.
    EXPECT_TRUE(r[r.size() - 2].text.startsWith(QStringLiteral("001.略過[書02]。")));
    EXPECT_TRUE(r[r.size() - 2].text.contains(QStringLiteral("little_bell.mp3")));
    EXPECT_FALSE(path(1).isEmpty());
    EXPECT_TRUE(path(2).isEmpty());
    // The failed book stays in the list, unlike generated ones.
    EXPECT_EQ(form->grid().list().rowCount(), 1);
}

TEST_F(ExportWindow, NothingMarkedNoFolderOrWaitStopsEarly) {
    seedBook(1, 1);
    open();
    // With no book marked, the click ends at the notice and no questions are asked.
    clickGenerate();
    EXPECT_EQ(dialogs.records().back().text, QStringLiteral("請先選擇要產生的電子書！"));
    EXPECT_EQ(dialogs.records().back().title, QStringLiteral("產生電子書"));

    markAll();
    answers({"Yes"});
    // Waiting at the reminder ends the run right after the count question.
    confirmReminder(false);
    clickGenerate();
    EXPECT_EQ(dialogs.records().back().text, QStringLiteral("確定要產生 1 本電子書嗎？"));

    // Yes to the count, Cancel in the folder chooser, then No to the retry prompt ends without
    // generating.
    answers({"Yes", "Cancel", "No"});
    confirmReminder();
    clickGenerate();
    EXPECT_EQ(
        dialogs.records().back().text,
        QStringLiteral("尚未選擇電子書存放位置，\r\n請按[是]重新選擇電子書存放位置，按[否]離開。"));
    EXPECT_TRUE(path(1).isEmpty());
}

TEST_F(ExportWindow, TheReminderNamesTheUserAndOpensTheLawPage) {
    open();
    // Built directly so its title and note can be read without running an export.
    frmPublish_ExportMsg reminder(app->context(), form);
    EXPECT_EQ(reminder.windowTitle(), QStringLiteral("電子書系統 - 小提醒(使用者：測試幼兒園)"));
    EXPECT_TRUE(reminder.findChild<QLabel*>("lblNote")->text().endsWith(
        QStringLiteral("\r\n\r\n測試幼兒園製作，應尊重相關著作權法。")));
    reminder.lawButton()->click();
    // The law button is expected to open exactly the page constant through the recorded actions.
    EXPECT_EQ(actions.opened,
              QStringList{QString::fromLatin1(frmPublish_ExportMsg::kCopyrightLawPage)});
}

// Chosen, an EPUB and a PDF are written beside each package from what the package holds, page
// texts included; a package they cannot be made of is still generated, the teacher told why.
TEST_F(ExportWindow, EpubAndPdfBesideEachPackageWhenChosen) {
    seedBook(1, 2);
    // Book 2's page files hold plain text, so no EPUB or PDF can be made from it.
    seedBook(2, 1);  // its page files are no pictures
    for (int k = 1; k <= 2; ++k) {
        // Book 1's pages are overwritten with real JPEGs so the EPUB and PDF have pictures to
        // embed.
        QImage page(2048, 1500, QImage::Format_RGB32);
        page.fill(QColor::fromHsv(k * 90, 200, 220));
        ASSERT_TRUE(page.save(
            install.settings().booksFolder + ebookKey(1) + u'/' + pictureFileName(ebookKey(1), k),
            "JPEG", 85));
    }
    open();
    seed(QStringLiteral("insert into EBOOK_T01_TEXT (EBOOK_ID,PIC_ID,PAGE_TEXT,PIC_DESC) values "
                        "('%1',2,'小熊回家了','熊走在路上')")
             .arg(ebookKey(1)));
    form->epubChoice()->click();
    form->pdfChoice()->click();
    markAll();
    answers({"Yes", "folder:" + target.path(), "input:出處", "Yes", "Yes"});
    confirmReminder();
    clickGenerate();

    // cleanPath drops the trailing slash, so ".epub" and ".pdf" land beside the package folder,
    // not inside it.
    const QString one = QDir::cleanPath(path(1));
    QFile epub(one + QStringLiteral(".epub"));
    ASSERT_TRUE(epub.open(QIODevice::ReadOnly));
    // A ZIP local header is 30 bytes, followed by the name "mimetype" (8 bytes) and its stored
    // content "application/epub+zip" (20 bytes). Bytes 30 to 57 are therefore those 28 bytes, the
    // standard EPUB opening.
    EXPECT_EQ(epub.read(58).mid(30), QByteArray("mimetypeapplication/epub+zip"));
    QProcess text;
    // Only PDF page 3 is extracted; the text seeded for picture 2 is expected there.
    text.start(QStringLiteral("pdftotext"),
               {QStringLiteral("-f"), QStringLiteral("3"), QStringLiteral("-l"),
                QStringLiteral("3"), one + QStringLiteral(".pdf"), QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(60000));
    EXPECT_TRUE(QString::fromUtf8(text.readAllStandardOutput()).contains(u"小熊回家了"_qs));

    const QString two = QDir::cleanPath(path(2));
    // The package itself is still generated although both extra formats failed.
    EXPECT_TRUE(QFileInfo(two + QStringLiteral("/content/PageConfig.xml")).isFile());
    EXPECT_FALSE(QFileInfo::exists(two + QStringLiteral(".epub")));
    EXPECT_FALSE(QFileInfo::exists(two + QStringLiteral(".pdf")));
    EXPECT_TRUE(texts().contains(QStringLiteral("[書02]的 EPUB 沒有產生：")))
        << texts().toStdString();
    EXPECT_TRUE(texts().contains(QStringLiteral("[書02]的 PDF 沒有產生：")))
        << texts().toStdString();
}
