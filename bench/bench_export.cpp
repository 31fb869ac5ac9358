// EPUB and PDF export of a 200-page package with a text on every page, side by side with
// `zip -0 -r` of the same package folder (the floor: every byte read and written once). Prints
// figures; asserts nothing.
#include "epub_writer.h"
#include "export_book.h"
#include "package.h"
#include "pdf_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kPages = 200;

// The median of five runs, in milliseconds.
double median(const std::function<bool()>& run) {
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        if (!run()) return -1;
        times.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[2];
}

double megabytes(const QString& file) {
    return static_cast<double>(QFileInfo(file).size()) / (1 << 20);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir root;
    const QString pictures = root.filePath(QStringLiteral("MyBooks/E1"));
    const QString templ = root.filePath(QStringLiteral("ebookObj"));
    QDir().mkpath(pictures);
    QDir().mkpath(templ + QStringLiteral("/content/file/toolsound"));
    QFile::copy(QStringLiteral(QBT_SOURCE_DIR "/assets/ebookObj/content/blank.jpg"),
                templ + QStringLiteral("/content/blank.jpg"));
    // Pages with photographic detail (noise over gradients), each file its own.
    QStringList files;
    std::vector<qbt::PageText> texts;
    std::printf("making %d pages...\n", kPages);
    std::fflush(stdout);
    for (int k = 1; k <= kPages; ++k) {
        const QString file = QStringLiteral("E1_%1.jpg").arg(k);
        if (k <= 8) {
            QImage page(2048, 1500, QImage::Format_RGB32);
            QPainter p(&page);
            QLinearGradient g(0, 0, 2048, 1500);
            g.setColorAt(0, QColor::fromHsv(k * 40, 180, 230));
            g.setColorAt(1, QColor::fromHsv((k * 40 + 120) % 360, 200, 120));
            p.fillRect(page.rect(), g);
            quint32 seed = 12345u * static_cast<quint32>(k);
            for (int y = 0; y < 1500; y += 2) {
                auto* line = reinterpret_cast<QRgb*>(page.scanLine(y));
                for (int x = 0; x < 2048; ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    const int d = static_cast<int>(seed >> 27) - 16;
                    const QColor c(line[x]);
                    line[x] =
                        qRgb(std::clamp(c.red() + d, 0, 255), std::clamp(c.green() + d, 0, 255),
                             std::clamp(c.blue() + d, 0, 255));
                }
            }
            p.end();
            page.save(pictures + u'/' + file, "JPEG", 95);
        } else {
            QFile::copy(pictures + QStringLiteral("/E1_%1.jpg").arg((k - 1) % 8 + 1),
                        pictures + u'/' + file);
        }
        files << file;
        texts.push_back(
            {QStringLiteral("第 %1 頁：今天我們和小熊一起去公園野餐，大家都很開心。").arg(k),
             QStringLiteral("第 %1 張照片").arg(k), false});
    }
    QFile sound(root.filePath(QStringLiteral("wind.mp3")));
    sound.open(QIODevice::WriteOnly);
    sound.write("sound");
    sound.close();
    const QString package = root.filePath(QStringLiteral("out/書(E1)"));
    qbt::PackageInput in{templ,
                         sound.fileName(),
                         pictures,
                         files,
                         qbt::packageNotice(QStringLiteral("示範幼兒園"), QStringLiteral("小星星")),
                         package + u'/',
                         QStringLiteral("書"),
                         QString(),
                         texts,
                         QStringLiteral("小熊去野餐"),
                         QStringLiteral("示範幼兒園"),
                         {}};
    if (!qbt::writePackage(in).status) return 1;
    const qbt::ExportBookResult read = qbt::readExportBook(package);
    if (!read.book) return 1;
    const QDateTime now = QDateTime::currentDateTimeUtc();

    const QString zip = root.filePath(QStringLiteral("book.zip"));
    const double zipMs = median([&] {
        QFile::remove(zip);
        QProcess p;
        p.setWorkingDirectory(root.filePath(QStringLiteral("out")));
        p.start(QStringLiteral("zip"), {QStringLiteral("-0"), QStringLiteral("-r"),
                                        QStringLiteral("-q"), zip, QStringLiteral("書(E1)")});
        return p.waitForFinished(600000) && p.exitCode() == 0;
    });
    const QString epub = root.filePath(QStringLiteral("book.epub"));
    const double epubMs = median([&] {
        // From the package folder, as QBT_Export reads it.
        const qbt::ExportBookResult book = qbt::readExportBook(package);
        return book.book && qbt::writeEpub(*book.book, epub, now).ok();
    });
    const QString pdf = root.filePath(QStringLiteral("book.pdf"));
    const double pdfMs = median([&] {
        const qbt::ExportBookResult book = qbt::readExportBook(package);
        return book.book && qbt::writePdf(*book.book, pdf, qbt::PdfLayout::Pages, now).ok();
    });
    const QString booklet = root.filePath(QStringLiteral("booklet.pdf"));
    const double bookletMs = median([&] {
        const qbt::ExportBookResult book = qbt::readExportBook(package);
        return book.book && qbt::writePdf(*book.book, booklet, qbt::PdfLayout::Booklet, now).ok();
    });
    if (zipMs < 0 || epubMs < 0 || pdfMs < 0 || bookletMs < 0) {
        std::fprintf(stderr, "a run failed (is zip installed?)\n");
        return 1;
    }
    std::printf("\nexport of a %d-page package (%.1f MB in zip -0), median of 5 runs:\n", kPages,
                megabytes(zip));
    std::printf("zip -0 -r of the package:  %7.0f ms\n", zipMs);
    std::printf("EPUB:                      %7.0f ms, %.1f MB: %.2fx zip (goal: at most 1.2)\n",
                epubMs, megabytes(epub), epubMs / zipMs);
    std::printf("PDF:                       %7.0f ms, %.1f MB: %.2fx zip (goal: at most 1.5)\n",
                pdfMs, megabytes(pdf), pdfMs / zipMs);
    std::printf("PDF booklet:               %7.0f ms, %.1f MB: %.2fx zip\n", bookletMs,
                megabytes(booklet), bookletMs / zipMs);
    return 0;
}
