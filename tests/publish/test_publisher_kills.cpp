// The publisher killed (kill -9) at twenty moments spread over each of its operations that
// change files and rows: importing photos, deleting pages, saving the page order and generating
// an e-book over its earlier package. File system calls are slowed (a preloaded library) so that
// the kills land inside the operations. After each kill, and after the publisher has started
// again, the catalog is sound and its rows, its files and the packages agree.
#include "helpers.h"
#include "pictures.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>

using namespace qbt;
using namespace qbt::test;

namespace {

// The book every operation works on; SetUp inserts its catalog row.
const QString kBook = QStringLiteral("202612020001");
// kPages pages are seeded or imported, and kMoments kill moments are spread over each operation.
constexpr int kPages = 20;
constexpr int kMoments = 20;

// The driver runs one publisher operation in an installation; runDriver expects it to print
// "begin" and "end" around that operation.
QString driver() {
    return builtProgram(QStringLiteral("tests/qbt_publish_driver"));
}

// Result of one driver run. exitCode stays -1 when the run was killed, crashed or never started,
// and pid stays 0 if it never started.
struct DriverRun {
    // True once the driver printed "begin".
    bool begun = false;
    bool ended = false;  // the operation was over before the kill
    // Time from reading "begin" to reading "end"; -1 unless the run went uninterrupted.
    qint64 beginToEndMs = -1;
    qint64 pid = 0;
    int exitCode = -1;
};

// Runs the driver; killAfterMs >= 0 kills it that long after it began the operation.
DriverRun runDriver(const QString& install, const QStringList& operation, int slowIoUs,
                    int killAfterMs = -1) {
    DriverRun run;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // With slowIoUs > 0, file system calls go through the preloaded library, which reads the delay
    // in microseconds from QBT_SLOW_IO_US.
    if (slowIoUs > 0) {
        env.insert(QStringLiteral("LD_PRELOAD"),
                   builtProgram(QStringLiteral("tests/libqbt_slow_io.so")));
        env.insert(QStringLiteral("QBT_SLOW_IO_US"), QString::number(slowIoUs));
        // The sanitizer's runtime is then not the first library; that is fine here.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
    }
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setProgram(driver());
    // The installation, the worker program, then the operation; "{install}" in any operation
    // argument becomes this installation's path, and the loop works on copies, so operation itself
    // stays unchanged for later runs.
    QStringList arguments{install, builtProgram(QStringLiteral("worker/QBT_PictureWorker"))};
    for (QString argument : operation)
        arguments.append(argument.replace(QStringLiteral("{install}"), install));
    p.setArguments(arguments);
    p.start();
    if (!p.waitForStarted(60000)) return run;
    run.pid = p.processId();
    QByteArray out;
    QElapsedTimer sinceBegin;
    // Polls every 100 ms until "begin" appears or the driver exits.
    while (!out.contains("begin\n") && p.state() == QProcess::Running) {
        p.waitForReadyRead(100);
        out += p.readAllStandardOutput();
    }
    // The driver exited without beginning: report whether it still printed "end", and its exit
    // code.
    if (!out.contains("begin\n")) {
        p.waitForFinished(60000);
        out += p.readAllStandardOutput();
        run.ended = out.contains("end\n");
        run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return run;
    }
    // Timing starts when "begin" is read, for the calibration run and for kills alike, so the kill
    // moments line up with the measured length.
    sinceBegin.start();
    run.begun = true;
    // Output read just before the kill decides ended; SIGKILL cannot be caught, so the driver gets
    // no chance to tidy up, and exitCode stays -1.
    if (killAfterMs >= 0) {
        QThread::msleep(static_cast<unsigned long>(killAfterMs));
        out += p.readAllStandardOutput();
        run.ended = out.contains("end\n");
        ::kill(static_cast<pid_t>(run.pid), SIGKILL);
        p.waitForFinished(60000);
        return run;
    }
    // Polls every 20 ms so the end is timed closely.
    while (!out.contains("end\n") && p.state() == QProcess::Running) {
        p.waitForReadyRead(20);
        out += p.readAllStandardOutput();
    }
    run.beginToEndMs = sinceBegin.elapsed();
    p.waitForFinished(120000);
    run.ended = out.contains("end\n");
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return run;
}

// Processes that a killed publisher started as its workers.
QStringList workersOf(qint64 pid) {
    QStringList found;
    const QByteArray mark = "--parent\0" + QByteArray::number(pid) + '\0';
    // Each /proc entry's command line is read; entries that are not processes simply fail to open.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(mark))
            found.append(entry);
    }
    return found;
}

// Returns the first process whose parent is pid, or 0 when none is found.
qint64 childOf(qint64 pid) {
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        // The command name in /proc/<pid>/stat sits in parentheses and may hold spaces, so the
        // fields are split after the last ')': for "123 (a b) S 100 …" fields[0] is "S" and
        // fields[1] the parent "100".
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.value(1).toLongLong() == pid) return entry.toLongLong();
    }
    return 0;
}

// Every entry under folder, relative, hidden ones included.
QStringList entriesUnder(const QString& folder) {
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) entries.append(QDir(folder).relativeFilePath(it.next()));
    // Sorted, so the lists print in a stable order.
    entries.sort();
    return entries;
}

// A zero-byte file counts as missing, so a file that was created but not yet written fails the
// checks.
bool nonEmptyFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

// A package is complete when its page list is there and every page and thumbnail it names is.
void expectCompletePackage(const QString& folder, const QString& why) {
    // The ASSERT ends only this helper when the page list is absent.
    const QByteArray config = readFile(folder + QStringLiteral("/content/PageConfig.xml"));
    ASSERT_NE(config, "<missing>") << why.toStdString();
    EXPECT_TRUE(nonEmptyFile(folder + QStringLiteral("/content/PageConfig.js")))
        << why.toStdString();
    EXPECT_TRUE(nonEmptyFile(folder + QStringLiteral("/content/file/toolsound/chagPage.mp3")));
    // Captures the path inside each url or mini element; backslashes become slashes so the paths
    // resolve under folder.
    const QRegularExpression named(QStringLiteral("<(url|mini)>([^<]+)</"));
    int pages = 0;
    for (auto m = named.globalMatch(QString::fromUtf8(config)); m.hasNext();) {
        const QString path = m.next().captured(2).replace(u'\\', u'/');
        EXPECT_TRUE(nonEmptyFile(folder + u'/' + path))
            << why.toStdString() << ": " << path.toStdString();
        ++pages;
    }
    // A page list that names nothing is not complete.
    EXPECT_GT(pages, 0) << why.toStdString();
}

class PublisherKills : public ::testing::Test {
  protected:
    // The installation that every run copies; SetUp and seedPages prepare it once per test.
    TempInstall base;
    // Holds the photos that makePhotos writes for the import.
    QTemporaryDir photos;

    // The folder the generate operation writes packages into.
    QString out(const QString& install) const { return install + QStringLiteral("/out"); }

    // Writes short files for the player, the cover, the default page sound and the five sounds,
    // plus one category holding one book with sound '2', no pictures and no package path.
    void SetUp() override {
        auto write = [](const QString& path, const QByteArray& bytes) { writeFile(path, bytes); };
        write(base.filePath("ebookObj/eBook"), "player");
        write(base.filePath("ebookObj/content/blank.jpg"), "cover");
        write(base.filePath("ebookObj/content/file/toolsound/chagPage.mp3"), "default");
        for (const char* sound : {"page_turn.mp3", "wind_chime.mp3", "xylophone.mp3",
                                  "water_drop.mp3", "little_bell.mp3"})
            write(base.filePath(QStringLiteral("Sound/") + sound), QByteArray("sound ") + sound);
        runSqlDirect(
            base.databaseFile(),
            QStringLiteral("insert into EBOOK_M01 (EBOOK_KIND_ID,EBOOK_KIND_DESC,SORT_ID) values "
                           "('202612010001','分類01',1);"
                           "insert into EBOOK_M02 (EBOOK_ID,EBOOK_NM,EBOOK_PIC_NUM,EBOOK_KIND_ID,"
                           "EBOOK_SOUND,SORT_ID,EBOOK_PATH) values "
                           "('%1','小熊的一天',0,'202612010001','2',1,'');")
                .arg(kBook));
    }

    // kPages pages with their thumbnails, numbered 1 … kPages.
    void seedPages() {
        const QString folder = base.settings().booksFolder + kBook;
        QImage page(400, 300, QImage::Format_RGB32);
        QString sql;
        for (int k = 1; k <= kPages; ++k) {
            // Each page gets its own hue (k*17 mod 360), and a 120×88 thumbnail named by
            // thumbFileName.
            page.fill(QColor::fromHsv(k * 17 % 360, 200, 200));
            const QString file = pictureFileName(kBook, k);
            QDir().mkpath(folder);
            ASSERT_TRUE(page.save(folder + u'/' + file, "JPG"));
            ASSERT_TRUE(page.scaled(120, 88).save(folder + u'/' + thumbFileName(file), "JPG"));
            sql += QStringLiteral(
                       "insert into EBOOK_T01 (EBOOK_ID,PIC_ID,PIC_NM,PIC_FILE,SORT_ID) "
                       "values ('%1',%2,'','%3',%2);")
                       .arg(kBook)
                       .arg(k)
                       .arg(file);
        }
        // All rows go in one batch after the files exist.
        runSqlDirect(base.databaseFile(), sql);
    }

    QStringList makePhotos() {
        QStringList files;
        QImage image(1600, 1200, QImage::Format_RGB32);
        // Twenty distinct 1600×1200 JPEGs at quality 92; a failed save is reported but the path is
        // still returned.
        for (int k = 1; k <= kPages; ++k) {
            image.fill(QColor::fromHsv(k * 23 % 360, 180, 220));
            const QString path = photos.filePath(QStringLiteral("photo%1.jpg").arg(k));
            EXPECT_TRUE(image.save(path, "JPG", 92));
            files.append(path);
        }
        return files;
    }

    // A copy of the base installation for one run.
    void copyBase(const QTemporaryDir& run) {
        // After the whole base tree is copied, EBOOK_PATH is rewritten by plain text replacement
        // of the base path with the run path in native separators; an empty path stays empty.
        ASSERT_TRUE(copyFolderTree(base.path(), run.path()).ok());
        // A package generated in the base lives in this copy now.
        runSqlDirect(
            run.path() + QStringLiteral("/Database/QBDATA.db"),
            QStringLiteral("update EBOOK_M02 set EBOOK_PATH=replace(EBOOK_PATH,'%1','%2')")
                .arg(QDir::toNativeSeparators(base.path()), QDir::toNativeSeparators(run.path())));
    }

    // PIC_IDs in page order, joined by commas: "1,2,…,20" for the seeded pages.
    QString pageOrder(const QString& install) {
        return readSqlDirect(install + QStringLiteral("/Database/QBDATA.db"),
                             QStringLiteral("select group_concat(PIC_ID) from (select PIC_ID from "
                                            "EBOOK_T01 where EBOOK_ID='%1' order by SORT_ID)")
                                 .arg(kBook));
    }

    // Rows, files and packages agree; nothing half-done is left once the publisher started again.
    void expectConsistent(const QString& install, bool restarted, const QString& why) {
        SCOPED_TRACE(why.toStdString());
        const QString catalog = install + QStringLiteral("/Database/QBDATA.db");
        // SQLite's integrity check must report "ok" whatever moment the kill came at.
        EXPECT_EQ(readSqlDirect(catalog, QStringLiteral("PRAGMA integrity_check")), "ok");
        const QString folder = install + QStringLiteral("/MyBooks/") + kBook;
        const QStringList listed =
            readSqlDirect(catalog, QStringLiteral("select group_concat(PIC_FILE,'|') from "
                                                  "EBOOK_T01 where EBOOK_ID='%1'")
                                       .arg(kBook))
                .split(u'|', Qt::SkipEmptyParts);
        // Files that the rows account for, pages and thumbnails; anything else in the folder after
        // a start is left over.
        QSet<QString> expected;
        // Until the publisher starts again, a page that a delete had set aside may wait under its
        // set-aside name; the start puts it back.
        auto present = [&](const QString& name) {
            return nonEmptyFile(folder + u'/' + name) ||
                   (!restarted && nonEmptyFile(folder + QStringLiteral("/.deleting-") + name));
        };
        for (const QString& file : listed) {
            EXPECT_TRUE(present(file)) << "row without its page: " << file.toStdString();
            EXPECT_TRUE(present(thumbFileName(file)))
                << "row without its thumbnail: " << file.toStdString();
            expected << file << thumbFileName(file);
        }
        // Before the start only rows are checked against files; leftovers are allowed until the
        // start cleans them up.
        if (!restarted) return;

        QStringList left;
        for (const QString& name : entriesUnder(folder))
            if (!expected.contains(name)) left.append(name);
        EXPECT_TRUE(left.isEmpty()) << "files without a row: " << left.join(' ').toStdString();
        // .generating under MyBooks must hold nothing after a start.
        const QStringList generating =
            entriesUnder(install + QStringLiteral("/MyBooks/.generating"));
        EXPECT_TRUE(generating.isEmpty()) << generating.join(' ').toStdString();
        // No dot-named entry may remain anywhere in the chosen output folder.
        QStringList hidden;
        for (const QString& name : entriesUnder(out(install)))
            if (QFileInfo(name).fileName().startsWith(u'.')) hidden.append(name);
        EXPECT_TRUE(hidden.isEmpty())
            << "left in the chosen folder: " << hidden.join(' ').toStdString();
        // Whichever package sits in the category folder must be whole, and so must the one the
        // catalog records.
        const QString package = out(install) + QStringLiteral("/分類01/小熊的一天(%1)").arg(kBook);
        if (QFileInfo::exists(package))
            expectCompletePackage(package, QStringLiteral("package in place"));
        const QString recorded = readSqlDirect(
            catalog,
            QStringLiteral("select EBOOK_PATH from EBOOK_M02 where EBOOK_ID='%1'").arg(kBook));
        if (!recorded.isEmpty())
            expectCompletePackage(recorded, QStringLiteral("recorded package"));
    }

    // The calibration run, then kMoments kills spread over its length, each followed by a start.
    void killAtMoments(const QStringList& operation, int slowIoUs,
                       const std::function<void(const QString&)>& extraCheck = {}) {
        qint64 lengthMs = 0;
        {
            QTemporaryDir run;
            copyBase(run);
            const DriverRun whole = runDriver(run.path(), operation, slowIoUs);
            ASSERT_TRUE(whole.ended) << "the operation did not finish";
            ASSERT_EQ(whole.exitCode, 0);
            // The uncut run's length, at least 1 ms, sets the kill moments.
            lengthMs = std::max<qint64>(whole.beginToEndMs, 1);
            expectConsistent(run.path(), false, QStringLiteral("uninterrupted"));
            if (extraCheck) extraCheck(run.path());
        }
        int inside = 0;
        for (int k = 0; k < kMoments; ++k) {
            // Moments sit at the middles of kMoments equal slices: for 1000 ms they are 25, 75, …,
            // 975 ms.
            const int at = static_cast<int>(lengthMs * (2 * k + 1) / (2 * kMoments));
            const QString why = QStringLiteral("killed %1 ms into %2 ms").arg(at).arg(lengthMs);
            // Each kill starts from a fresh copy of the base.
            QTemporaryDir run;
            copyBase(run);
            const DriverRun killed = runDriver(run.path(), operation, slowIoUs, at);
            ASSERT_TRUE(killed.begun) << why.toStdString();
            // Counts the kills that came before "end" was seen.
            if (!killed.ended) ++inside;
            // Its workers end with it.
            QStringList workers;
            // Waits up to 100 × 20 ms for the killed driver's workers to disappear.
            for (int i = 0; i < 100 && !(workers = workersOf(killed.pid)).isEmpty(); ++i)
                QThread::msleep(20);
            EXPECT_TRUE(workers.isEmpty()) << why.toStdString() << ": workers left running";
            expectConsistent(run.path(), false, why + QStringLiteral(", before the start"));
            // The start runs without slowed file calls and must succeed; the full checks apply
            // after it.
            const DriverRun start = runDriver(run.path(), {QStringLiteral("start")}, 0);
            ASSERT_EQ(start.exitCode, 0) << why.toStdString();
            expectConsistent(run.path(), true, why + QStringLiteral(", after the start"));
            if (extraCheck) extraCheck(run.path());
        }
        std::printf("%s: %d of %d kills inside an operation of %lld ms\n",
                    qPrintable(operation.first()), inside, kMoments,
                    static_cast<long long>(lengthMs));
        // At least 10 of the 20 kills must fall inside the operation, or the slowing did not
        // stretch it enough.
        EXPECT_GE(inside, kMoments / 2) << "the kills missed the operation";
    }
};

}  // namespace

TEST_F(PublisherKills, Import) {
    const QStringList operation = QStringList{QStringLiteral("import")} + makePhotos();
    // 2000 µs per file system call.
    killAtMoments(operation, 2000);

    // A worker killed while it decodes costs its photo only; the rest comes in.
    QTemporaryDir run;
    copyBase(run);
    // This run is not slowed; the driver's first child is killed as soon as it appears.
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(driver(),
            QStringList{run.path(), builtProgram(QStringLiteral("worker/QBT_PictureWorker"))} +
                operation);
    ASSERT_TRUE(p.waitForStarted(60000));
    qint64 worker = 0;
    // Polls up to 500 × 10 ms for a child of the driver.
    for (int i = 0; i < 500 && !(worker = childOf(p.processId())); ++i) QThread::msleep(10);
    ASSERT_NE(worker, 0);
    ::kill(static_cast<pid_t>(worker), SIGKILL);
    ASSERT_TRUE(p.waitForFinished(120000));
    // The driver still ends normally after losing a worker.
    EXPECT_EQ(p.exitCode(), 0);
    const int imported = readSqlDirect(run.path() + QStringLiteral("/Database/QBDATA.db"),
                                       QStringLiteral("select count(*) from EBOOK_T01"))
                             .toInt();
    // At least 18 of the 20 photos must be imported.
    EXPECT_GE(imported, kPages - 2);
    expectConsistent(run.path(), false, QStringLiteral("a worker killed"));
}

TEST_F(PublisherKills, Delete) {
    seedPages();
    // The delete operation with 20000 µs per file system call.
    killAtMoments({QStringLiteral("delete")}, 20000);
}

TEST_F(PublisherKills, PageOrderSave) {
    seedPages();
    QString before;
    // before is "1,2,…,20".
    for (int k = 1; k <= kPages; ++k) before += (k > 1 ? "," : "") + QString::number(k);
    // after moves the last page to the front, "20,1,2,…,19"; before.left drops the trailing ",20".
    const QString after = QString::number(kPages) + u',' + before.left(before.lastIndexOf(u','));
    // Every page has its old number or every page its new one.
    killAtMoments({QStringLiteral("order")}, 50000, [&](const QString& install) {
        const QString order = pageOrder(install);
        EXPECT_TRUE(order == before || order == after) << order.toStdString();
    });
}

TEST_F(PublisherKills, GenerationOverAnEarlierPackage) {
    seedPages();
    // The earlier package is generated in the base without slowing, so every run copy starts with
    // it.
    const DriverRun first =
        runDriver(base.path(), {QStringLiteral("generate"), out(base.path())}, 0);
    ASSERT_EQ(first.exitCode, 0);
    ASSERT_TRUE(QFileInfo::exists(out(base.path()) + QStringLiteral("/分類01")));
    // The catalog no longer records it, so the teacher generates it again into the same folder.
    runSqlDirect(base.databaseFile(), QStringLiteral("update EBOOK_M02 set EBOOK_PATH=''"));
    // The earlier package or the new one is there, whole, at every moment after a start.
    killAtMoments({QStringLiteral("generate"), QStringLiteral("{install}/out")}, 10000,
                  [this](const QString& install) {
                      // "{install}" in the operation names each run copy's own out folder, the one
                      // this check looks in.
                      EXPECT_TRUE(QFileInfo::exists(
                          out(install) + QStringLiteral("/分類01/小熊的一天(%1)").arg(kBook)));
                  });
}
