// Shows the windows of the suite over a small demo catalog and saves a picture of each, to look
// at the suite as a teacher sees it: qbt_screenshots OUTPUT_FOLDER
#include "book_config.h"
#include "book_view.h"
#include "frmEbooks.h"
#include "frmLogin.h"
#include "frmMenu.h"
#include "frmPublish_Ebooks.h"
#include "frmPublish_EbooksAdd.h"
#include "frmPublish_EbooksExport.h"
#include "frmPublish_EbooksFiles.h"
#include "frmPublish_EbooksFilesSort.h"
#include "frmPublish_EbooksSound.h"
#include "frmPublish_ExportMsg.h"
#include "frmPublish_Preview.h"
#include "frmPublish_Type.h"
#include "frmPublish_TypeAdd.h"
#include "helpers.h"
#include "menu_app.h"
#include "navigator.h"
#include "package.h"
#include "pictures.h"
#include "player_window.h"
#include "publish_app.h"
#include "qt_dialogs.h"
#include "scripted_dialogs.h"
#include "style.h"
#include "system_actions.h"

#include <sqlite3.h>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <cstdio>

namespace {

// Runs the text through sqlite3_exec, which executes every statement in it one after another, so a
// whole schema file can be passed at once; the result code and any error message are discarded.
void exec(sqlite3* db, const QString& sql) {
    sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
}

// The result of open is not checked, so a file that cannot be read yields an empty string, which
// exec then runs as no statements at all.
QString readText(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

// A drawn picture-book page: a sky, a sun or a ball, a meadow.
QImage drawnPage(int hue, int k) {
    // Each page k turns the sky hue by 37 degrees and gives the ball the opposite hue. For
    // example, hue 0 and k 2 give a sky at 74 and a ball at 254, with the ball's centre 80 pixels
    // further right for each page.
    QImage page(2048, 1500, QImage::Format_RGB32);
    page.fill(QColor::fromHsv((hue + k * 37) % 360, 90, 235));
    QPainter p(&page);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor::fromHsv((hue + k * 37 + 180) % 360, 160, 200));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(600 + 80 * k, 700), 380, 380);
    // The meadow fills the band from y 1150 to the bottom edge, since 1150 plus 350 is the page
    // height of 1500.
    p.setBrush(QColor(0x7F, 0xB0, 0x69));
    p.drawRect(0, 1150, 2048, 350);
    return page;
}

// The Database folder is made first because sqlite3_open creates only the file, not missing
// folders. The schema and delivered rows are loaded before the demo rows that depend on them.
void demoCatalog(const QString& root) {
    QDir(root).mkpath(QStringLiteral("Database"));
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(root + QStringLiteral("/Database/QBDATA.db")).constData(), &db);
    exec(db, readText(QStringLiteral(QBT_SOURCE_DIR "/database/schema.sql")));
    exec(db, readText(QStringLiteral(QBT_SOURCE_DIR "/database/delivered_rows.sql")));
    const QStringList categories{"動物朋友", "四季",     "節日活動", "戶外教學",
                                 "生活常規", "繪本故事", "美勞作品", "運動會",
                                 "畢業典禮", "校外參觀", "親子活動", "科學小實驗"};
    // Category keys are the prefix plus a two-digit number, so i 0 gives 202612010001 with sort
    // order 1; the books below refer to categories by this same pattern.
    for (int i = 0; i < categories.size(); ++i)
        exec(db, QStringLiteral("insert into EBOOK_M01 (EBOOK_KIND_ID,EBOOK_KIND_DESC,SORT_ID) "
                                "values ('2026120100%1','%2',%3)")
                     .arg(i + 1, 2, 10, QLatin1Char('0'))
                     .arg(categories[i])
                     .arg(i + 1));
    const QStringList books{"小熊的一天", "秋天的落葉",     "我們去動物園",   "聖誕節快樂",
                            "下雨了",     "我會自己穿衣服", "好餓的毛毛蟲",   "運動會加油",
                            "春天來了",   "種豆子",         "Tom's 生日派對", "彩虹魚"};
    // Each book's key is 2026120200 plus two digits. Single quotes in a title are doubled so that
    // Tom's stays one SQL string. The category cycles through the first five, so i 7 gives
    // category 03.
    for (int i = 0; i < books.size(); ++i) {
        const QString key = QStringLiteral("2026120200%1").arg(i + 1, 2, 10, QLatin1Char('0'));
        exec(db, QStringLiteral("insert into EBOOK_M02 (EBOOK_ID,EBOOK_NM,EBOOK_PIC_NUM,"
                                "EBOOK_KIND_ID,EBOOK_SOUND,SORT_ID,EBOOK_PATH) values "
                                "('%1','%2',0,'2026120100%3',1,%4,'')")
                     .arg(key, QString(books[i]).replace(u'\'', QStringLiteral("''")))
                     .arg(i % 5 + 1, 2, 10, QLatin1Char('0'))
                     .arg(i + 1));
        // These page rows have no picture file, so the books show varied page counts: (i*7)%13
        // gives 0 for i 0, 7 for i 1 and 1 for i 2.
        for (int p = 1; p <= (i * 7) % 13; ++p)
            exec(db, QStringLiteral(
                         "insert into EBOOK_T01 (EBOOK_ID,PIC_ID,SORT_ID) values ('%1',%2,%2)")
                         .arg(key)
                         .arg(p));
        // Only every third book, i 0, 3, 6 and 9, gets a picture folder.
        if (i % 3 == 0) QDir(root).mkpath(QStringLiteral("MyBooks/") + key);
    }
    // Pages of the first book: simple drawn scenes in the colours of a picture book.
    const QString book = QStringLiteral("202612020001");
    // This key is the book with i 0, which the loop gave no page rows, so its pages are exactly
    // the nine rows inserted below.
    QDir(root).mkpath(QStringLiteral("MyBooks/") + book);
    for (int k = 1; k <= 9; ++k) {
        const QImage page = drawnPage(0, k);
        const QString file = qbt::pictureFileName(book, k);
        const QString folder = root + QStringLiteral("/MyBooks/") + book + u'/';
        page.save(folder + file, "JPG", 85);
        // The thumbnail is stretched to 120 by 88 whatever the page's proportions, and is saved
        // under the name thumbFileName derives from the page file.
        page.scaled(120, 88, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .save(folder + qbt::thumbFileName(file), "JPG", 70);
        exec(db, QStringLiteral("insert into EBOOK_T01 (EBOOK_ID,PIC_ID,PIC_NM,PIC_FILE,SORT_ID) "
                                "values ('%1',%2,'','%3',%2)")
                     .arg(book)
                     .arg(k)
                     .arg(file));
    }
    sqlite3_close(db);
}

// Books that were generated already, each a real package, for the menu's browser and shelf.
void generatedBooks(const QString& root) {
    // Must run after demoCatalog, which created the database and the categories whose keys
    // 2026120100NN these books point to.
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(root + QStringLiteral("/Database/QBDATA.db")).constData(), &db);
    const struct {
        const char* name;
        int category;
        int hue;
    } books[] = {{"春天的花園", 2, 80},   {"夏天玩水", 2, 170},       {"校外教學：動物園", 4, 20},
                 {"中秋節做月餅", 3, 30}, {"聖誕節交換禮物", 3, 330}, {"我們的運動會", 8, 200},
                 {"小小科學家", 12, 260}};
    int n = 0;
    for (const auto& b : books) {
        // n is incremented inside the arg call, so the keys run 2026121000 01 to 07 and the same n
        // is the sort order.
        const QString key = QStringLiteral("2026121000%1").arg(++n, 2, 10, QLatin1Char('0'));
        const QString pictures = root + QStringLiteral("/MyBooks/") + key;
        QDir().mkpath(pictures);
        QStringList files;
        for (int k = 1; k <= 3; ++k) {
            const QString file = qbt::pictureFileName(key, k);
            drawnPage(b.hue, k).save(pictures + u'/' + file, "JPG", 85);
            files << file;
        }
        const QString name = QString::fromUtf8(b.name);
        // Each package goes into out, named by the book's name followed by its key in parentheses,
        // and that path is stored as EBOOK_PATH.
        const QString package =
            root + QStringLiteral("/out/") + name + u'(' + key + QStringLiteral(")/");
        // The package result is not checked here, unlike the one built for the player at the end
        // of main.
        qbt::writePackage(
            {QStringLiteral(QBT_SOURCE_DIR "/assets/ebookObj"),
             QStringLiteral(QBT_SOURCE_DIR "/assets/Sound/wind_chime.mp3"),
             pictures,
             files,
             qbt::packageNotice(QStringLiteral("示範幼兒園"), QStringLiteral("大班小朋友的作品")),
             package,
             name,
             QString(),
             {},
             name,
             QStringLiteral("示範幼兒園"),
             {}});
        exec(db, QStringLiteral("insert into EBOOK_M02 (EBOOK_ID,EBOOK_NM,EBOOK_PIC_NUM,"
                                "EBOOK_KIND_ID,EBOOK_SOUND,SORT_ID,EBOOK_PATH) values "
                                "('%1','%2',0,'2026120100%3',1,%4,'%5')")
                     .arg(key, name)
                     .arg(b.category, 2, 10, QLatin1Char('0'))
                     .arg(n)
                     .arg(package));
        for (int k = 1; k <= 3; ++k)
            exec(db, QStringLiteral("insert into EBOOK_T01 (EBOOK_ID,PIC_ID,PIC_FILE,SORT_ID) "
                                    "values ('%1',%2,'%3',%2)")
                         .arg(key)
                         .arg(k)
                         .arg(files[k - 1]));
    }
    sqlite3_close(db);
    // The programs the menu starts, so that its entries look as in a full installation.
    for (const char* program :
         {"QBT_Publish", "venroSupport", "PhotoDesk", "FilmDesk", "NoteDesk"}) {
        // Each program is an empty file given owner execute permission, under the name
        // programFileName returns for it.
        QFile f(root + u'/' + qbt::programFileName(QString::fromLatin1(program)));
        f.open(QIODevice::WriteOnly);
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    }
}

// The 300 ms wait lets the event loop lay out and paint the window before grab renders it. A line
// saying saved or FAILED with the path is printed for every picture.
bool save(QWidget* window, const QString& folder, const char* name) {
    window->show();
    window->raise();
    window->activateWindow();
    QTest::qWait(300);
    const QString path = folder + u'/' + QString::fromLatin1(name) + QStringLiteral(".png");
    const bool ok = window->grab().save(path);
    std::printf("%s %s\n", ok ? "saved" : "FAILED", path.toUtf8().constData());
    return ok;
}

}  // namespace

// QApplication must exist before any style or widget is made. The exit code is 2 without an output
// folder, and 1 when setup fails or any picture is not saved.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    qbt::style::applySuiteStyle(app);
    if (argc < 2) {
        std::fprintf(stderr, "usage: qbt_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    // A relative folder argument is made absolute against the current directory.
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);
    // The demo installation lives in a temporary folder that is removed when main returns.
    QTemporaryDir install;
    demoCatalog(install.path());
    qbt::ScriptedDialogs dialogs;
    qbt::InertActions actions;
    qbt::PublishApp publisher(install.path(), dialogs, actions);
    // The publisher starts on the demo catalog; if start fails, no pictures are taken and the exit
    // code is 1.
    if (!publisher.start(QStringLiteral("demo,示範幼兒園"))) return 1;
    // Each save result is combined with &=, so one failed picture does not stop the rest but still
    // makes the exit code 1.
    bool ok = true;

    auto* types = publisher.typeForm();
    types->grid().grid()->selectRow(-1);
    types->grid().openTextEditor(2, 2);
    ok &= save(types, out, "frmPublish_Type");
    // The grid's editor is closed after its picture so later windows do not capture it open.
    types->grid().closeTextEditor();

    // Each added form is hidden after its picture, so it does not sit over later windows.
    qbt::frmPublish_TypeAdd typeAdd(publisher.context(), types);
    typeAdd.nameBox(0)->setText(QStringLiteral("音樂律動"));
    typeAdd.sortBox(0)->setText(QStringLiteral("13"));
    typeAdd.nameBox(1)->setText(QStringLiteral("小廚師"));
    ok &= save(&typeAdd, out, "frmPublish_TypeAdd");
    typeAdd.hide();

    auto* ebooks = qobject_cast<qbt::frmPublish_Ebooks*>(
        publisher.navigator().showForm(qbt::PublishNavigator::Ebooks));
    ebooks->grid().setMark(1, true);
    ok &= save(ebooks, out, "frmPublish_Ebooks");

    qbt::frmPublish_EbooksAdd ebookAdd(publisher.context(), ebooks);
    ebookAdd.nameBox(0)->setText(QStringLiteral("我的好朋友"));
    ebookAdd.categoryBox(0)->setCurrentIndex(0);
    ebookAdd.nameBox(1)->setText(QStringLiteral("校外教學去"));
    ebookAdd.categoryBox(1)->setCurrentIndex(9);
    ok &= save(&ebookAdd, out, "frmPublish_EbooksAdd");
    ebookAdd.hide();

    // Qt's own photo picker, as the publisher opens it: in the suite's language, over a folder of
    // a class trip's photos (a fixed name, so that the picture shows no temporary name).
    const QString trip = QDir::tempPath() + QStringLiteral("/校外教學的照片");
    QDir().mkpath(trip);
    for (int k = 1; k <= 8; ++k)
        drawnPage(120, k).scaled(1024, 750).save(trip + QStringLiteral("/IMG_%1.jpg").arg(2040 + k),
                                                 "JPG", 80);
    QFileDialog picker(
        ebooks, QStringLiteral("選取您要加入的照片"), trip,
        QStringLiteral(
            "相片檔案(JPG,JPEG,BMP,PNG,GIF,WEBP,TIF,TIFF,HEIC,HEIF,AVIF) (*.jpg *.jpeg *.bmp "
            "*.png *.gif *.webp *.tif *.tiff *.heic *.heif *.avif)"));
    picker.setFileMode(QFileDialog::ExistingFiles);
    picker.setSidebarUrls({QUrl::fromLocalFile(trip)});
    qbt::makeRoomy(picker);
    ok &= save(&picker, out, "photoPicker");
    picker.hide();
    QDir(trip).removeRecursively();

    // The current book must be set before the files form is built, so that the form shows the
    // first book's nine drawn pages.
    publisher.context().currentEbookID = QStringLiteral("202612020001");
    qbt::frmPublish_EbooksFiles files(publisher.context(), publisher.navigator(), ebooks);
    files.setModal(false);
    ok &= save(&files, out, "frmPublish_EbooksFiles");
    qbt::frmPublish_EbooksFilesSort sort(publisher.context(), &files);
    sort.setModal(false);
    ok &= save(&sort, out, "frmPublish_EbooksFilesSort");
    ok &= save(publisher.navigator().showForm(qbt::PublishNavigator::Sounds), out,
               "frmPublish_EbooksSound");
    ok &= save(publisher.navigator().showForm(qbt::PublishNavigator::Preview), out,
               "frmPublish_Preview");
    auto* exportForm = publisher.navigator().showForm(qbt::PublishNavigator::Generate);
    ok &= save(exportForm, out, "frmPublish_EbooksExport");
    qbt::frmPublish_ExportMsg reminder(publisher.context(), exportForm);
    reminder.setModal(false);
    ok &= save(&reminder, out, "frmPublish_ExportMsg");

    // The generated books are added only now, after the publisher's pictures, and the menu app
    // started below reads the database with them in it.
    generatedBooks(install.path());
    qbt::MenuApp::Options menuOptions;
    menuOptions.installFolder = install.path();
    menuOptions.lockFile = install.filePath(QStringLiteral("menu.lock"));
    menuOptions.settingsFile = install.filePath(QStringLiteral("user.ini"));
    menuOptions.serverUrls = {QStringLiteral("http://127.0.0.1:1")};
    qbt::MenuApp menuApp(menuOptions, dialogs, actions);
    menuApp.start();
    menuApp.login()->account()->setText(QStringLiteral("demo"));
    ok &= save(menuApp.login(), out, "frmLogin");
    // The user is set directly in the context, so the menu window opens as a signed-in teacher
    // without going through the login form.
    menuApp.context().user = {QStringLiteral("demo"), QStringLiteral("示範幼兒園")};
    qbt::frmMenu menuWindow(menuApp.context());
    ok &= save(&menuWindow, out, "frmMenu");
    menuWindow.doFunc(3);
    ok &= save(&menuWindow, out, "frmMenu-tools");
    qbt::frmEbooks browser(menuApp.context(), &menuWindow);
    browser.setModal(false);
    ok &= save(&browser, out, "frmEbooks");
    // The shelf toggle is clicked a second time to restore the browser's first view before it
    // closes.
    browser.shelfToggle()->click();
    ok &= save(&browser, out, "frmEbooks-shelf");
    browser.shelfToggle()->click();
    browser.close();
    menuWindow.close();

    // The player on the first book, generated as a real package.
    const QString book = QStringLiteral("202612020001");
    QStringList pageFiles;
    for (int k = 1; k <= 9; ++k) pageFiles << qbt::pictureFileName(book, k);
    // The package path has no trailing slash; writePackage gets it with one, while
    // packageConfigFile and packageTitle take it as it stands.
    const QString package = install.path() + QStringLiteral("/out/動物/小熊去野餐(") + book + u')';
    const qbt::PackageResult made = qbt::writePackage(
        {QStringLiteral(QBT_SOURCE_DIR "/assets/ebookObj"),
         QStringLiteral(QBT_SOURCE_DIR "/assets/Sound/wind_chime.mp3"),
         install.path() + QStringLiteral("/MyBooks/") + book,
         pageFiles,
         qbt::packageNotice(QStringLiteral("示範幼兒園"), QStringLiteral("大班小朋友的畫作")),
         package + u'/',
         QStringLiteral("小熊去野餐"),
         QString(),
         {},
         QStringLiteral("小熊去野餐"),
         QStringLiteral("示範幼兒園"),
         {}});
    const qbt::BookResult read = qbt::readBook(qbt::packageConfigFile(package), package);
    // Pictures already saved stay on disk even when the book cannot be made or read.
    if (!made.status || !read.book) return 1;
    qbt::PlayerWindow player(*read.book, qbt::packageTitle(package));
    player.resize(1060, 780);
    ok &= save(&player, out, "eBook-cover");
    player.bookView()->showLeaf(3, false);
    ok &= save(&player, out, "eBook-page");
    // The turn to leaf 4 is paused at 30 percent of its duration; a 1000 ms turn, for example,
    // stops at 300 ms, so the picture catches the page mid-turn.
    player.bookView()->showLeaf(4);
    player.bookView()->turnAnimation().pause();
    player.bookView()->turnAnimation().setCurrentTime(
        player.bookView()->turnAnimation().duration() * 3 / 10);
    ok &= save(&player, out, "eBook-turning");
    return ok ? 0 : 1;
}
