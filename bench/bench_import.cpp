// Photo import speed: generated 12-megapixel photos (and one of 24) go through the real import
// (worker processes, page and thumbnail files, picture rows); the same photos then go through
// other pipelines one at a time for comparison. Then the same for HEIC photos as phones take
// them (4032 x 3024), against the floor of heif-convert + cjpeg. Prints figures; asserts nothing.
//   bench_import [--photos N] [--workers N]
#include "database.h"
#include "picture_import.h"
#include "scripted_dialogs.h"
#include "system_actions.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Standard error is discarded, and standard output goes to a file only when one is named. The
// result is true only if the program finishes within 600,000 ms, ends normally and exits with 0. A
// program that cannot start fails the wait.
bool run(const QString& program, const QStringList& args, const QString& stdoutFile = {}) {
    QProcess p;
    if (!stdoutFile.isEmpty()) p.setStandardOutputFile(stdoutFile);
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, args);
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Going through /bin/sh -c lets one command use &&, quoting and redirections.
bool shell(const QString& command) {
    return run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
}

// Photographic texture: a plasma fractal, softened, at quality 92.
QString photo(const QString& cache, const QString& name, int w, int h, int seed) {
    const QString path = cache + u'/' + name;
    // Photos are only made when missing from the cache, so later runs reuse them. The path is
    // returned whether or not convert succeeded.
    if (!QFile::exists(path)) {
        std::printf("making %s (%dx%d)...\n", name.toUtf8().constData(), w, h);
        std::fflush(stdout);
        // With a fixed seed, the plasma fractal is the same image every time, so a given seed
        // always gives the same photo.
        run(QStringLiteral("/usr/bin/convert"),
            {QStringLiteral("-seed"), QString::number(seed), QStringLiteral("-size"),
             QStringLiteral("%1x%2").arg(w).arg(h), QStringLiteral("plasma:fractal"),
             QStringLiteral("-blur"), QStringLiteral("0x1"), QStringLiteral("-quality"),
             QStringLiteral("92"), path});
    }
    return path;
}

// A phone's HEIC photo made from one of the generated JPEGs (heif-enc from libheif-examples).
QString heicPhoto(const QString& cache, const QString& jpeg, int i) {
    // The index is padded to two digits, so i=3 gives phone-03.heic.
    const QString path = cache + QStringLiteral("/phone-%1.heic").arg(i, 2, 10, QLatin1Char('0'));
    if (!QFile::exists(path)) {
        std::printf("making %s...\n", QFileInfo(path).fileName().toUtf8().constData());
        std::fflush(stdout);
        const QString scaled = cache + QStringLiteral("/phone.tmp.png");
        // The "!" makes convert resize to exactly 4032x3024, ignoring the aspect ratio. PNG24
        // writes 8-bit RGB, which heif-enc then encodes at quality 60. The intermediate file is
        // removed afterwards.
        run(QStringLiteral("/usr/bin/convert"),
            {jpeg, QStringLiteral("-resize"), QStringLiteral("4032x3024!"),
             QStringLiteral("PNG24:") + scaled});
        run(QStringLiteral("heif-enc"),
            {QStringLiteral("-q"), QStringLiteral("60"), scaled, QStringLiteral("-o"), path});
        QFile::remove(scaled);
    }
    return path;
}

// Total wall time is divided by the number of photos, failed ones included: 6 photos in 1,800 ms
// gives 300 ms each.
double msPerPhoto(const QStringList& photos, const std::function<bool(const QString&)>& one) {
    QElapsedTimer t;
    t.start();
    int ok = 0;
    for (const QString& p : photos) ok += one(p);
    if (ok != photos.size())
        std::printf("  (%lld of %lld failed)\n", static_cast<long long>(photos.size() - ok),
                    static_cast<long long>(photos.size()));
    return t.nsecsElapsed() / 1e6 / photos.size();
}

// command -v exits with 0 only when the program is found on PATH.
bool have(const char* program) {
    return run(QStringLiteral("/bin/sh"),
               {QStringLiteral("-c"),
                QStringLiteral("command -v %1 >/dev/null").arg(QLatin1String(program))});
}

// The same photos through other pipelines, one at a time, against ours per photo and core.
void comparePipelines(const QStringList& photos, int sampleSize, double oursPerCore) {
    // The same photos through other pipelines, one at a time.
    const QStringList sample = photos.mid(0, qMin<qsizetype>(sampleSize, photos.size()));
    QTemporaryDir out;
    const QString o = out.path();
    if (have("djpeg") && have("cjpeg")) {
        // The floor decodes each photo at half scale but always encodes the same gray 2048x1500
        // page. That isolates the cost of one decode plus one page encode.
        run(QStringLiteral("/usr/bin/convert"),
            {QStringLiteral("-size"), QStringLiteral("2048x1500"), QStringLiteral("xc:gray"),
             o + QStringLiteral("/page.ppm")});
        const double floor = msPerPhoto(sample, [&](const QString& p) {
            return shell(QStringLiteral("djpeg -scale 1/2 '%1' > '%2/half.ppm' && cjpeg -quality "
                                        "95 '%2/page.ppm' > '%2/page.jpg'")
                             .arg(p, o));
        });
        // Our time per core is divided by the floor: 300 ms against 200 ms prints 1.50.
        std::printf("floor (djpeg 1/2 + cjpeg q95 of a page): %.0f ms per photo; ours/floor %.2f\n",
                    floor, oursPerCore / floor);
    } else {
        std::printf("floor: djpeg/cjpeg not installed (libjpeg-turbo-progs)\n");
    }
    if (have("vips")) {
        // This pipeline shrinks the photo to fit 2048x1500, pads it centred on black to exactly
        // that size at Q=95, then makes a 120x88 thumbnail at Q=70.
        const double vips = msPerPhoto(sample, [&](const QString& p) {
            return shell(
                QStringLiteral(
                    "vips thumbnail '%1' '%2/t.v' 2048 --height 1500 && "
                    "vips gravity '%2/t.v' '%2/vpage.jpg[Q=95]' centre 2048 1500 --extend black && "
                    "vips thumbnail '%2/vpage.jpg' '%2/vthumb.jpg[Q=70]' 120 --height 88")
                    .arg(p, o));
        });
        // The comparison's time divided by ours; a value above 1 means ours was faster per photo
        // and core.
        std::printf("libvips pipeline: %.0f ms per photo; ours is %.2fx faster\n", vips,
                    vips / oursPerCore);
    } else {
        std::printf("libvips: not installed (libvips-tools)\n");
    }
    // The ImageMagick pipeline runs without a presence check, through /usr/bin/convert, the same
    // program that made the photos.
    const double magick = msPerPhoto(sample, [&](const QString& p) {
        return shell(
            QStringLiteral(
                "/usr/bin/convert '%1' -resize 2048x1500 -background black -gravity center "
                "-extent 2048x1500 -quality 95 '%2/mpage.jpg' && /usr/bin/convert '%2/mpage.jpg' "
                "-resize 120x88 -quality 70 '%2/mthumb.jpg'")
                .arg(p, o));
    });
    std::printf("ImageMagick pipeline: %.0f ms per photo; ours is %.2fx faster\n", magick,
                magick / oursPerCore);
}

// HEIC: the decode alone (heif-convert to raw frames) and the page's encoding, one at a time.
void compareHeic(const QStringList& heics, double oursPerCore) {
    if (!have("heif-convert") || !have("cjpeg")) {
        std::printf("HEIC floor: heif-convert or cjpeg not installed\n");
        return;
    }
    QTemporaryDir out;
    const QString o = out.path();
    run(QStringLiteral("/usr/bin/convert"),
        {QStringLiteral("-size"), QStringLiteral("2048x1500"), QStringLiteral("xc:gray"),
         o + QStringLiteral("/page.ppm")});
    // Decoding to y4m frames stands for the HEIC decode, then the same gray page is encoded, as in
    // the JPEG floor.
    const double floor = msPerPhoto(heics, [&](const QString& p) {
        return shell(QStringLiteral("heif-convert '%1' '%2/frame.y4m' >/dev/null && cjpeg "
                                    "-quality 95 '%2/page.ppm' > '%2/page.jpg'")
                         .arg(p, o));
    });
    std::printf(
        "HEIC floor (heif-convert + cjpeg q95 of a page): %.0f ms per photo; ours/floor "
        "%.2f (goal: at most 1.3)\n",
        floor, oursPerCore / floor);
}

// Resident memory of this process and of its children (the workers) together, in MB.
double treeResidentMb() {
    const QString self = QString::number(QCoreApplication::applicationPid());
    // statm counts memory in pages; with 4,096-byte pages, pageKb is 4.
    const double pageKb = static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024;
    double kb = 0;
    // Only /proc entries whose names start with a digit are processes.
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid.isEmpty() || !pid[0].isDigit()) continue;
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        // pid (name) state ppid ...: the name may hold spaces.
        const QList<QByteArray> after = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // Only this process and its direct children are summed; grandchildren are left out.
        if (pid != self && (after.size() < 2 || after[1] != self.toLatin1())) continue;
        QFile statm(QStringLiteral("/proc/") + pid + QStringLiteral("/statm"));
        if (!statm.open(QIODevice::ReadOnly)) continue;
        const QList<QByteArray> pages = statm.readAll().split(' ');
        // The second statm field is the count of resident pages.
        if (pages.size() > 1) kb += pages[1].toDouble() * pageKb;
    }
    return kb / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The defaults are 20 photos and one worker per ideal thread. A flag counts only when a value
    // follows it, and toInt turns text that is not a number into 0.
    int count = 20;
    int workers = QThread::idealThreadCount();
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--photos") count = args[i + 1].toInt();
        if (args[i] == u"--workers") workers = args[i + 1].toInt();
    }
    // The cache sits under the build folder and outlives the run, so photos are generated only
    // once.
    const QString cache = QStringLiteral(QBT_BINARY_DIR "/bench-photos");
    QDir().mkpath(cache);
    QStringList photos;
    // The photos are named photo-01.jpg onward, at 4000x3000, with seeds 1 to count.
    for (int i = 1; i <= count; ++i)
        photos << photo(cache, QStringLiteral("photo-%1.jpg").arg(i, 2, 10, QLatin1Char('0')), 4000,
                        3000, i);
    const QString big = photo(cache, QStringLiteral("photo-24mp.jpg"), 6000, 4000, 99);
    QStringList heics;
    // HEIC photos are made only when heif-enc is present, and at most six, each from one of the
    // first JPEGs.
    if (have("heif-enc"))
        for (int i = 1; i <= qMin(count, 6); ++i) heics << heicPhoto(cache, photos[i - 1], i);
    // Without --import-only, the program is the parent. It runs itself once for the photo import
    // and once with --large-only, and takes its comparison figures from the first child's output.
    if (!args.contains(QStringLiteral("--import-only"))) {
        // The import runs in a process of its own, so that its peak memory and its workers'
        // are not mixed up with the programs that made the photos or compare pipelines.
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        // args.mid(1) passes --photos and --workers on to the child.
        child.start(app.applicationFilePath(),
                    args.mid(1) + QStringList{QStringLiteral("--import-only")});
        child.waitForFinished(-1);
        const QByteArray report = child.readAll();
        std::fputs(report.constData(), stdout);
        // This finds the label and reads the number after it, up to the next space: "ours, per
        // photo and core: 312.5 ms" gives 312.5. A missing label gives 0, which skips that
        // comparison.
        const auto figure = [&report](const char* label) {
            const qsizetype at = report.indexOf(label);
            return at < 0 ? 0.0 : report.mid(at + qstrlen(label)).split(' ').first().toDouble();
        };
        // The parent finds these labels by exact text, so they must match the child's printf
        // lines.
        if (const double ours = figure("ours, per photo and core: "); ours > 0)
            comparePipelines(photos, 6, ours);
        if (const double heic = figure("HEIC, per photo and core: "); heic > 0)
            compareHeic(heics, heic);
        QProcess large;
        large.setProcessChannelMode(QProcess::MergedChannels);
        large.start(app.applicationFilePath(),
                    args.mid(1) + QStringList{QStringLiteral("--import-only"),
                                              QStringLiteral("--large-only")});
        large.waitForFinished(-1);
        std::fputs(large.readAll().constData(), stdout);
        return 0;
    }
    const bool largeOnly = args.contains(QStringLiteral("--large-only"));

    QTemporaryDir install;
    QDir(install.path()).mkpath(QStringLiteral("Database"));
    QDir(install.path()).mkpath(QStringLiteral("MyBooks/202612120001"));
    const QString dbFile = install.filePath(QStringLiteral("Database/QBDATA.db"));
    {
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(dbFile).constData(), &db);
        QFile schema(QStringLiteral(QBT_SOURCE_DIR "/database/schema.sql"));
        schema.open(QIODevice::ReadOnly);
        sqlite3_exec(db, schema.readAll().constData(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    qbt::ScriptedDialogs dialogs;
    qbt::InertActions actions;
    qbt::Database db(dbFile, QStringLiteral("bench"), dialogs);
    db.openDatabase();

    qbt::PictureWorkerPool::Options options;
    options.program = QStringLiteral(QBT_BINARY_DIR "/worker/QBT_PictureWorker");
    options.workers = workers;
    // The book identifier and its folder under MyBooks share the name 202612120001, and the folder
    // was created above.
    qbt::PictureImport import(db, QStringLiteral("202612120001"),
                              install.filePath(QStringLiteral("MyBooks/202612120001")),
                              QStringLiteral("T01"), qbt::systemClock(), options);
    // The import is a job: the benchmark waits for its end as a window would.
    auto runImport = [&import](const QStringList& sources) {
        // A local event loop blocks until finished is emitted. If start returns false, there is no
        // wait and the summary is returned as it is.
        QEventLoop loop;
        QObject::connect(&import, &qbt::PictureImport::finished, &loop, &QEventLoop::quit);
        if (import.start(sources)) loop.exec();
        return import.summary();
    };
    QElapsedTimer timer;
    if (largeOnly) {
        // 100-megapixel PNGs of 16 bits with alpha (800 MB each as pixels), the resident memory
        // of the publisher side and its workers summed every 5 ms.
        QStringList large;
        // Four copies of the same corpus PNG are made under different names.
        for (int i = 1; i <= 4; ++i) {
            const QString copy = install.filePath(QStringLiteral("large-%1.png").arg(i));
            QFile::copy(
                QStringLiteral(QBT_SOURCE_DIR "/tests/pictures/corpus/rgba16-10000x10000.png"),
                copy);
            large << copy;
        }
        double peak = 0;
        QTimer sampler;
        // The timer fires inside the event loop that runImport runs, so samples are taken while
        // the import is working. peak keeps the largest sum seen.
        QObject::connect(&sampler, &QTimer::timeout,
                         [&peak] { peak = std::max(peak, treeResidentMb()); });
        sampler.start(5);
        timer.start();
        const qbt::ImportSummary summary = runImport(large);
        const double seconds = timer.nsecsElapsed() / 1e9;
        sampler.stop();
        std::printf(
            "\nimport of 4 PNGs of 10000x10000, 16-bit RGBA, with %d workers: %.2f s (%d "
            "imported); budget %.0f MB\n",
            workers, seconds, summary.imported,
            static_cast<double>(qbt::PictureWorkerPool::machineMemoryBudget()) / (1 << 20));
        std::printf(
            "peak memory of that import, publisher side and workers together: %.0f MB (goal: "
            "under 600 MB)\n",
            peak);
        return 0;
    }
    timer.start();
    // The 20 photos and the single large one are imported and timed separately, the timer being
    // restarted between them.
    const qbt::ImportSummary summary = runImport(photos);
    const double seconds = timer.nsecsElapsed() / 1e9;
    timer.restart();
    const qbt::ImportSummary bigSummary = runImport({big});
    const double bigSeconds = timer.nsecsElapsed() / 1e9;

    // On Linux, ru_maxrss is in KB. RUSAGE_CHILDREN reports the largest child that has been waited
    // for, not a sum, so the total printed is self plus workers times that largest child.
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    const double selfMb = self.ru_maxrss / 1024.0, workerMb = children.ru_maxrss / 1024.0;

    std::printf(
        "\nimport of %d photos of 4000x3000 with %d workers: %.2f s, %.1f photos/s (%d imported, "
        "%zu skipped)\n",
        count, workers, seconds, count / seconds, summary.imported, summary.skipped.size());
    std::printf("one photo of 6000x4000: %.0f ms (%d imported)\n", bigSeconds * 1000,
                bigSummary.imported);
    std::printf(
        "peak memory: publisher side %.0f MB, largest worker %.0f MB, at most %.0f MB together\n",
        selfMb, workerMb, selfMb + workers * workerMb);
    // Wall time is multiplied by the workers and divided by the photos: 20 photos in 2.5 s with 8
    // workers gives 2,500 × 8 / 20 = 1,000 ms.
    const double oursPerCore = seconds * 1000 * workers / count;
    std::printf("ours, per photo and core: %.1f ms\n", oursPerCore);
    if (!heics.isEmpty()) {
        timer.restart();
        const qbt::ImportSummary heicSummary = runImport(heics);
        const double heicSeconds = timer.nsecsElapsed() / 1e9;
        std::printf("import of %lld HEIC photos of 4032x3024: %.2f s (%d imported)\n",
                    static_cast<long long>(heics.size()), heicSeconds, heicSummary.imported);
        // The HEIC figure is worked out the same way and carries the label the parent looks for.
        std::printf("HEIC, per photo and core: %.1f ms\n",
                    heicSeconds * 1000 * workers / static_cast<double>(heics.size()));
    }
    return 0;
}
