/*
 * Tests import photos into a book's picture folder through the built picture worker program.
 * withView seeds the book row, starts the app, points the worker setting at the built program,
 * selects the book and shows the files view on the stack before running the test's steps. Imports
 * run asynchronously, so each test waits on isImporting. It then checks the EBOOK_T01 rows, the
 * page and thumbnail sizes, pixel colours, dialog records and the files left in the folder. The
 * last test drives PictureWorkerPool on its own to check how jobs are scheduled under a shared
 * memory budget.
 */
#include "corpus_table.h"
#include "frmPublish_EbooksFiles.h"
#include "helpers.h"
#include "memory_estimate.h"
#include "picture_header.h"
#include "picture_import.h"
#include "pictures.h"
#include "publisher_fixture.h"
#include "scripted_dialogs.h"
#include "thumbnail_grid.h"

#include <QDataStream>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>

#include <algorithm>
#include <map>
#include <vector>

using namespace qbt;
using namespace qbt::test;

namespace {

// The one book id that every test imports into.
const QString kBook = QStringLiteral("202612020001");

QSize imageSize(const QString& path) {
    // QImageReader reads only the header for the size and returns an invalid QSize if the file
    // cannot be read.
    return QImageReader(path).size();
}

}  // namespace

// Photos imported through the real worker program into a real picture folder.
class PictureImportView : public PublisherTest {
  protected:
    QTemporaryDir photos;

    QString folder() const { return install.settings().booksFolder + kBook; }
    // The colour is one solid fill, so pixels sampled from a page show where the photo landed.
    // EXPECT rather than ASSERT lets the path be returned even when saving fails.
    QString photo(const QString& name, int w, int h, QColor colour = QColor(200, 40, 40)) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = photos.filePath(name);
        EXPECT_TRUE(image.save(path, "JPG", 90));
        return path;
    }
    // The content is not an image even though the name may end in .jpg, so the import must reject
    // it by content.
    QString textFile(const QString& name) {
        QFile f(photos.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("these are not the photos you are looking for\n");
        return f.fileName();
    }
    // The view lives on the stack and is destroyed when steps returns, so all checks must run
    // inside steps. The worker setting is changed after start() and before the view is built, so
    // the view uses the built worker.
    void withView(const std::function<void(frmPublish_EbooksFiles*)>& steps) {
        seed(QStringLiteral(
                 "insert into EBOOK_M02 (EBOOK_ID,EBOOK_NM,EBOOK_KIND_ID,SORT_ID,EBOOK_PATH) "
                 "values ('%1','小熊的一天','x',0,'')")
                 .arg(kBook));
        start();
        app->context().settings.pictureWorker =
            builtProgram(QStringLiteral("worker/QBT_PictureWorker"));
        app->context().currentEbookID = kBook;
        frmPublish_EbooksFiles view(app->context(), app->navigator(), nullptr);
        view.show();
        steps(&view);
    }
    QString rows() {
        // Gives "PIC_ID:SORT_ID:PIC_FILE" per row, space separated, in SORT_ID order, for example
        // "1:1:a 2:2:b".
        return value(
            "select group_concat(PIC_ID||':'||SORT_ID||':'||PIC_FILE, ' ') from "
            "(select * from EBOOK_T01 order by SORT_ID)");
    }
    static void waitForImport(frmPublish_EbooksFiles* view) {
        // Up to 300000 ms, because the corpus test decodes many large files.
        EXPECT_TRUE(QTest::qWaitFor([view] { return !view->isImporting(); }, 300000));
    }
    QStringList filesInFolder() {
        // Hidden files are counted too, so a leftover temporary file would break the size checks.
        return QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

TEST_F(PictureImportView, PhotosAreNumberedAfterTheExistingPagesAndTheBrokenOneIsNamed) {
    QDir().mkpath(folder());
    // Highest PIC_ID 4 and SORT_ID 9 before the run.
    for (int k : {3, 4}) {
        const QString file = pictureFileName(kBook, k);
        QImage(20, 20, QImage::Format_RGB32).save(folder() + u'/' + file, "JPG");
        QImage(20, 20, QImage::Format_RGB32).save(folder() + u'/' + thumbFileName(file), "JPG");
        seed(QStringLiteral("insert into EBOOK_T01 (EBOOK_ID,PIC_ID,PIC_NM,PIC_FILE,SORT_ID) "
                            "values ('%1',%2,'','%3',%4)")
                 .arg(kBook)
                 .arg(k)
                 .arg(file)
                 .arg(k == 4 ? 9 : 8));
    }
    const QString wide = photo(QStringLiteral("寬的 照片.jpg"), 2400, 1800);
    const QString broken = textFile(QStringLiteral("broken.jpg"));
    const QString small = photo(QStringLiteral("small.jpg"), 1000, 800, QColor(30, 60, 200));
    // One chooser answer lists all three files, separated by '|'.
    dialogs.addAnswer(QStringLiteral("files:") + QStringList{wide, broken, small}.join(u'|'));
    withView([&](frmPublish_EbooksFiles* view) {
        view->command(0)->click();
        waitForImport(view);
        const DialogRecord& chooser = dialogs.records()[0];
        EXPECT_EQ(chooser.kind, QStringLiteral("openFiles"));
        EXPECT_EQ(chooser.title, QStringLiteral("選取您要加入的照片"));
        EXPECT_TRUE(chooser.extra.startsWith(QStringLiteral("相片檔案(JPG,JPEG,BMP,PNG,GIF,")));
        for (const char* pattern :
             {"*.jpg", "*.webp", "*.tif", "*.tiff", "*.heic", "*.HEIC", "*.avif", "*.WEBP"})
            EXPECT_TRUE(chooser.extra.contains(QLatin1String(pattern))) << pattern;
        // The first chooser opens at the default picker folder; after the import the context
        // remembers the photos' folder.
        EXPECT_EQ(chooser.text, photoPickerFolder(QString()));  // not the program's folder
        EXPECT_EQ(app->context().lastPictureFolder, photos.path());

        const QString five = pictureFileName(kBook, 5), six = pictureFileName(kBook, 6);
        // The broken file uses no number: the good photos take PIC_ID 5 and 6 and SORT_ID 10 and
        // 11.
        EXPECT_EQ(rows(),
                  QStringLiteral("3:8:%1 4:9:%2 5:10:%3 6:11:%4")
                      .arg(pictureFileName(kBook, 3), pictureFileName(kBook, 4), five, six));
        // A 2400x1800 photo scaled to the 1500 height becomes 2000 wide, leaving 24-pixel black
        // bars at each side of the 2048 page.
        EXPECT_EQ(imageSize(folder() + u'/' + five), QSize(2048, 1500));
        EXPECT_EQ(imageSize(folder() + u'/' + thumbFileName(five)), QSize(120, 88));
        EXPECT_EQ(imageSize(folder() + u'/' + six), QSize(2048, 1500));
        // The small photo is not enlarged: black around it, its blue in the middle.
        const QImage page(folder() + u'/' + six);
        EXPECT_LT(qGray(page.pixel(100, 100)), 16);
        EXPECT_GT(qBlue(page.pixel(1024, 750)), 150);
        EXPECT_LT(qRed(page.pixel(1024, 750)), 80);
        // The wide photo fills the height, with bars left and right.
        const QImage widePage(folder() + u'/' + five);
        EXPECT_LT(qGray(widePage.pixel(10, 750)), 16);
        EXPECT_GT(qRed(widePage.pixel(1024, 10)), 150);

        ASSERT_EQ(dialogs.records().size(), 2u);
        const DialogRecord& skipped = dialogs.records()[1];
        EXPECT_EQ(skipped.title, QStringLiteral("加入照片"));
        // One summary dialog names the rejected file only.
        EXPECT_TRUE(skipped.text.contains(QStringLiteral("broken.jpg")));
        EXPECT_FALSE(skipped.text.contains(QStringLiteral("small.jpg")));
        EXPECT_FALSE(view->progressFrame()->isVisible());
        EXPECT_EQ(view->progressBar()->maximum(), 9);
        EXPECT_EQ(view->progressLabel()->text(), QStringLiteral("讀取 3/3..."));
        EXPECT_EQ(view->grid()->count(), 4);
        // No file without its row, no leftover of the run.
        EXPECT_EQ(filesInFolder().size(), 8);
    });
}

TEST_F(PictureImportView, FirstPhotosOfAnEmptyBookStartAtOne) {
    const QString a = photo(QStringLiteral("a.jpg"), 640, 480);
    const QString b = photo(QStringLiteral("b.jpg"), 480, 640);
    dialogs.addAnswer(QStringLiteral("files:") + a + u'|' + b);
    withView([&](frmPublish_EbooksFiles* view) {
        view->importPictures();
        waitForImport(view);
        EXPECT_EQ(rows(), QStringLiteral("1:1:%1 2:2:%2")
                              .arg(pictureFileName(kBook, 1), pictureFileName(kBook, 2)));
        EXPECT_EQ(dialogs.records().size(), 1u);  // only the chooser
        // Only the audit columns of a new row are read back here.
        EXPECT_EQ(value("select ENTRY_ID||MODIFY_ID||ENTRY_DATE from EBOOK_T01 where PIC_ID=1"),
                  QStringLiteral("T01T0120261212"));
        // The chooser opens again in the folder of the last photos.
        view->importPictures();
        waitForImport(view);
        // The chooser now opens in the photos' folder that was remembered from the first import.
        EXPECT_EQ(dialogs.records().back().text, photos.path());
    });
}

TEST_F(PictureImportView, ACrashingWorkerCostsOnePhoto) {
    const QString a = photo(QStringLiteral("a.jpg"), 640, 480);
    const QString crash = photo(QStringLiteral("crash-me.jpg"), 640, 480);
    const QString c = photo(QStringLiteral("c.jpg"), 640, 480);
    // Set before the view starts the worker so the child process inherits it. It is also unset
    // after withView so it does not leak into later tests.
    qputenv("QBT_WORKER_CRASH_ON", "crash-me");
    dialogs.addAnswer(QStringLiteral("files:") + QStringList{a, crash, c}.join(u'|'));
    withView([&](frmPublish_EbooksFiles* view) {
        view->importPictures();
        waitForImport(view);
        qunsetenv("QBT_WORKER_CRASH_ON");
        // The surviving photos are numbered without a gap, 1 and 2.
        EXPECT_EQ(rows(), QStringLiteral("1:1:%1 2:2:%2")
                              .arg(pictureFileName(kBook, 1), pictureFileName(kBook, 2)));
        EXPECT_TRUE(dialogs.records().back().text.contains(QStringLiteral("crash-me.jpg")));
        EXPECT_EQ(view->grid()->count(), 2);
    });
    qunsetenv("QBT_WORKER_CRASH_ON");
}

TEST_F(PictureImportView, NothingIsWrittenWhenTheNumbersCannotBeRead) {
    dialogs.addAnswer(QStringLiteral("files:") + photo(QStringLiteral("a.jpg"), 64, 48));
    withView([&](frmPublish_EbooksFiles* view) {
        // The table is renamed after the view opens, so only the import's read of the current
        // numbers fails.
        seed("ALTER TABLE EBOOK_T01 RENAME TO EBOOK_T01_AWAY");
        view->importPictures();
        waitForImport(view);
        // The table is renamed back before the assertions, which query it.
        seed("ALTER TABLE EBOOK_T01_AWAY RENAME TO EBOOK_T01");
        EXPECT_EQ(dialogs.records()[1].title, QStringLiteral("QBT_Publish  執行資料庫錯誤"));
        EXPECT_EQ(dialogs.records()[2].text,
                  QStringLiteral("無法讀取這本電子書目前的頁碼，照片沒有加入。"));
        EXPECT_EQ(dialogs.records()[2].icon, MsgIcon::Critical);
        // The failure is caught before any file is written or row inserted.
        EXPECT_TRUE(filesInFolder().isEmpty());
        EXPECT_EQ(value("select count(*) from EBOOK_T01"), QStringLiteral("0"));
    });
}

TEST_F(PictureImportView, AFolderThatCannotBeMadeStopsTheImport) {
    QDir().mkpath(install.settings().booksFolder);
    QDir().rmdir(install.settings().booksFolder);
    // A plain file at this path blocks the directory the import must create.
    QFile blocker(install.filePath(QStringLiteral("MyBooks")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    withView([&](frmPublish_EbooksFiles* view) {
        view->importPictures();
        waitForImport(view);
        // Only the failure notice is recorded: the chooser is never shown, so the folder is made
        // before photos are asked for.
        ASSERT_EQ(dialogs.records().size(), 1u);
        EXPECT_EQ(dialogs.records()[0].text,
                  QStringLiteral(
                      "暫存目錄建立失敗，請確定您的電腦使用者權限或聯絡資訊人員為您處理！\r\n"));
        EXPECT_EQ(dialogs.records()[0].title, QStringLiteral("無法新增檔案"));
        EXPECT_EQ(dialogs.records()[0].icon, MsgIcon::Critical);
    });
}

TEST_F(PictureImportView, DroppedPhotosAreImportedAndASecondImportWaits) {
    const QString a = photo(QStringLiteral("a.jpg"), 640, 480);
    const QString b = photo(QStringLiteral("b.png"), 300, 300);
    // b.png is rewritten as a PNG so the drop carries one PNG besides the JPEG.
    QImage(300, 300, QImage::Format_ARGB32).save(b, "PNG");
    withView([&](frmPublish_EbooksFiles* view) {
        bool nestedIgnored = false;
        bool closeRefused = false;
        auto* label = view->progressLabel();
        // Runs during the import. It tries a second import and a close; an unchanged dialog count
        // and a still-visible view show that both were refused.
        QObject::connect(view->progressBar(), &QProgressBar::valueChanged, view, [&](int) {
            if (!view->isImporting()) return;
            const size_t before = dialogs.records().size();
            view->importPictures();
            nestedIgnored = dialogs.records().size() == before;
            view->close();
            closeRefused = view->isVisible();
        });
        auto* mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
        QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(view, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(300, 300), Qt::CopyAction, mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(view, &drop);
        // The events do not own the mime data, so it is freed here after both have been sent.
        delete mime;
        waitForImport(view);
        Q_UNUSED(label);
        EXPECT_TRUE(nestedIgnored);
        EXPECT_TRUE(closeRefused);
        EXPECT_EQ(rows(), QStringLiteral("1:1:%1 2:2:%2")
                              .arg(pictureFileName(kBook, 1), pictureFileName(kBook, 2)));
        // A transparent PNG lands on black.
        const QImage page(folder() + u'/' + pictureFileName(kBook, 2));
        EXPECT_LT(qGray(page.pixel(1024, 750)), 16);
    });
}

// Every file of the picture corpus through the publisher: good ones become pages in the order
// chosen, bad ones are named, and every row has its two files.
TEST_F(PictureImportView, TheWholeCorpus) {
    using namespace qbt::picture::test;
    const QString corpus = QStringLiteral(QBT_PICTURE_CORPUS);
    // Every good file comes first, then every bad one, so good files get numbers 1..good in order.
    QStringList chosen, bad;
    for (const GoodPicture& p : goodPictures())
        chosen << corpus + u'/' + QString::fromStdString(p.name);
    for (const BadPicture& p : badPictures()) {
        chosen << corpus + u'/' + QString::fromStdString(p.name);
        bad << QString::fromStdString(p.name);
    }
    dialogs.addAnswer(QStringLiteral("files:") + chosen.join(u'|'));
    withView([&](frmPublish_EbooksFiles* view) {
        view->importPictures();
        waitForImport(view);
        const int good = static_cast<int>(goodPictures().size());
        EXPECT_EQ(value("select count(*) from EBOOK_T01"), QString::number(good));
        // Equal maxima of good for both columns show the numbering had no gaps.
        EXPECT_EQ(value("select max(PIC_ID)||':'||max(SORT_ID) from EBOOK_T01"),
                  QStringLiteral("%1:%1").arg(good));
        ASSERT_EQ(dialogs.records().size(), 2u);
        const QString message = dialogs.records()[1].text;
        // Every bad file is named in a single summary after the chooser.
        EXPECT_TRUE(message.startsWith(QStringLiteral("下列 %1 張照片沒有加入：").arg(bad.size())));
        for (const QString& name : bad) EXPECT_TRUE(message.contains(name)) << name.toStdString();
        for (int k = 1; k <= good; ++k) {
            const QString file = folder() + u'/' + pictureFileName(kBook, k);
            EXPECT_EQ(imageSize(file), QSize(2048, 1500)) << k;
            EXPECT_EQ(imageSize(folder() + u'/' + thumbFileName(pictureFileName(kBook, k))),
                      QSize(120, 88))
                << k;
        }
        // Each row has exactly one page and one thumbnail, and no other files remain.
        EXPECT_EQ(filesInFolder().size(), 2 * good);  // nothing else left behind
        EXPECT_EQ(view->grid()->count(), good);
    });
}

// The workers share one memory budget: photos are handed out in order while the estimates of
// those being decoded fit in it, so a large one waits and runs alone, small ones still run side
// by side, and one that would not fit even alone is refused without being read.
TEST(PictureWorkerBudget, LargePhotosRunAloneAndOneBeyondTheBudgetIsRefusedUnread) {
    QTemporaryDir dir;
    QImage image(800, 600, QImage::Format_RGB32);
    image.fill(QColor(30, 160, 90));
    const QString small = dir.filePath(QStringLiteral("small.jpg"));
    ASSERT_TRUE(image.save(small, "JPG", 90));
    // The large photo comes from the corpus; its estimate must exceed the small one's.
    const QString large = QStringLiteral(QBT_PICTURE_CORPUS "/photo-4000x3000.jpg");
    // A bitmap that declares 10000 x 10000 pixels (within the pixel limit) and holds none.
    const QString beyond = dir.filePath(QStringLiteral("beyond.bmp"));
    {
        QFile f(beyond);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QDataStream out(&f);
        out.setByteOrder(QDataStream::LittleEndian);
        out.writeRawData("BM", 2);
        // The file header (2 + 4 + 4 + 4 = 14 bytes) and the info header (4 + 4 + 4 + 2 + 2 + 24 =
        // 40 bytes) total 54 bytes, matching the pixel offset. It declares 24-bit pixels and holds
        // none.
        out << quint32(54) << quint32(0) << quint32(54) << quint32(40) << qint32(10000)
            << qint32(10000) << quint16(1) << quint16(24);
        for (int i = 0; i < 6; ++i) out << quint32(0);
    }
    const auto estimate = [](const QString& path) {
        return picture::decodeMemoryBytes(picture::readPictureHeader(path.toStdString()));
    };
    // large + small − 1 means a large photo cannot run beside even one small one. Because large >
    // small, two small ones fit together.
    const qint64 budget = estimate(large) + estimate(small) - 1;
    ASSERT_GT(estimate(large), estimate(small));  // so two small ones fit together
    ASSERT_GT(estimate(beyond), budget);

    PictureWorkerPool::Options options;
    options.program = builtProgram(QStringLiteral("worker/QBT_PictureWorker"));
    options.workers = 2;
    options.memoryBudget = budget;
    PictureWorkerPool pool(options);
    std::vector<PictureJob> jobs;
    // Index 5 is the beyond bitmap, and the two large photos sit at 2 and 6.
    const QStringList sources = {small, small, large, small, small, beyond, large, small, small};
    for (int i = 0; i < sources.size(); ++i)
        jobs.push_back({sources[i], dir.filePath(QStringLiteral("p%1.jpg").arg(i)),
                        dir.filePath(QStringLiteral("t%1.jpg").arg(i))});

    std::map<int, qint64> inFlight;
    std::vector<int> started;
    std::map<int, PictureOutcome> outcomes;
    std::size_t mostAtOnce = 0;
    bool finished = false;
    // At every start, the estimates of the jobs in flight must stay within the budget, and a large
    // photo must be the only job running.
    QObject::connect(&pool, &PictureWorkerPool::jobStarted, [&](int i) {
        inFlight[i] = estimate(sources[i]);
        started.push_back(i);
        mostAtOnce = std::max(mostAtOnce, inFlight.size());
        qint64 sum = 0;
        for (const auto& [job, memory] : inFlight) sum += memory;
        EXPECT_LE(sum, budget) << "photo " << i << " started beside " << inFlight.size() - 1;
        if (sources[i] == large) {
            EXPECT_EQ(inFlight.size(), 1u) << "photo " << i;
        }
    });
    QObject::connect(&pool, &PictureWorkerPool::jobDone, [&](int i, const PictureOutcome& o) {
        inFlight.erase(i);
        outcomes[i] = o;
    });
    QObject::connect(&pool, &PictureWorkerPool::finished, [&] { finished = true; });
    pool.start(jobs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 120000));

    // Jobs start in list order, and index 5 never starts.
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4, 6, 7, 8}));  // in order, 5 never
    EXPECT_EQ(mostAtOnce, 2u);
    ASSERT_EQ(outcomes.size(), jobs.size());
    for (const auto& [i, o] : outcomes) {
        if (i == 5) {
            EXPECT_EQ(o.code, QStringLiteral("toomuchmemory"));
            EXPECT_EQ(PictureImport::reasonText(o.code),
                      QStringLiteral("照片太大，這台電腦的記憶體不足以讀取"));
            // A refused job leaves no page file, showing that it was never decoded.
            EXPECT_FALSE(QFile::exists(jobs[5].pagePath));
        } else {
            EXPECT_TRUE(o.ok) << i << " " << o.code.toStdString();
        }
    }
}
