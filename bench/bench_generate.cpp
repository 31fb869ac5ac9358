// Building the package of a 100-page e-book, next to a plain recursive copy of the same files
// in the same run. Prints figures; asserts nothing.
#include "helpers.h"
#include "package.h"
#include "pictures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

void writeFile(const QString& path, qint64 size) {
    // section(u'/', 0, -2) drops the last path part, so "a/b/c.jpg" gives "a/b". Creating that
    // folder lets the file open in a folder that does not exist yet.
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QByteArray block(static_cast<int>(size), Qt::Uninitialized);
    // The generator is seeded with the size, so every file of the same size gets the same bytes.
    QRandomGenerator gen(static_cast<quint32>(size));
    // Data is written four bytes at a time. Every size used here is a multiple of four, so every
    // byte gets written.
    for (qsizetype i = 0; i + 4 <= block.size(); i += 4) {
        const quint32 v = gen.generate();
        memcpy(block.data() + i, &v, 4);
    }
    f.write(block);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // This takes the middle element after sorting; with seven runs that is index 3.
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    const QString templ = root.filePath("ebookObj"), pictures = root.filePath("MyBooks/E1"),
                  sound = root.filePath("Sound/page_turn.mp3");
    writeFile(templ + "/eBook", 2'000'000);  // a player program of a plausible size
    writeFile(templ + "/content/blank.jpg", 46'000);
    writeFile(templ + "/content/file/toolsound/chagPage.mp3", 4'400);
    writeFile(sound, 4'400);
    QStringList files;
    for (int k = 1; k <= 100; ++k) {
        // Each page picture gets a 700,000-byte file and a 5,000-byte thumbnail, both named by the
        // qbt helpers.
        const QString file = qbt::pictureFileName(QStringLiteral("E1"), k);
        writeFile(pictures + u'/' + file, 700'000);  // a 2048 × 1500 page at quality 95
        writeFile(pictures + u'/' + qbt::thumbFileName(file), 5'000);
        files << file;
    }
    std::vector<double> ours, plain;
    // Each run writes into its own out and copy folders, so no run finds files left by an earlier
    // one.
    for (int run = 0; run < 7; ++run) {
        const QString out = root.filePath(QStringLiteral("out%1").arg(run));
        QElapsedTimer t;
        t.start();
        qbt::PackageInput in{templ,
                             sound,
                             pictures,
                             files,
                             QStringLiteral("示範製作，著作權來自示範，非營利之用"),
                             out + QStringLiteral("/分類/書(E1)/"),
                             QStringLiteral("書"),
                             root.filePath(QStringLiteral(".generating")),
                             {},
                             QStringLiteral("書"),
                             QStringLiteral("示範"),
                             {}};
        // The timer started before the input was built, so building it counts toward the package
        // time.
        const qbt::PackageResult r = qbt::writePackage(in);
        ours.push_back(t.nsecsElapsed() / 1e6);
        // A failed run is reported, but its time still goes into the median.
        if (!r.status.ok()) std::printf("failed: %s\n", r.status.error().toUtf8().constData());

        const QString copy = root.filePath(QStringLiteral("copy%1").arg(run));
        QDir().mkpath(copy);
        t.restart();
        // cp -r copies both the template and pictures folders into copy. The result of execute is
        // not checked.
        QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), templ, pictures, copy});
        plain.push_back(t.nsecsElapsed() / 1e6);
    }
    const double a = median(ours), b = median(plain);
    // The 70 MB in the label is fixed text. The files written come to 100 × 705,000 bytes for the
    // pages plus about 2 MB for the template.
    std::printf("package of a 100-page e-book (70 MB): median %.1f ms over 7 runs\n", a);
    std::printf("cp -r of the same files:             median %.1f ms\n", b);
    // A ratio of 1.50, for example, means the package took half again as long as the copy.
    std::printf("ratio package / cp -r: %.2f\n", a / b);
    return 0;
}
