// EPUB and PDF export of a 200-page package with a text on every page, side by side with
// `zip -0 -r` of the same package folder (the floor: every byte read and written once); then the
// EPUB of the same book with every page read aloud (a voice of about 5 s each, as the voice worker
// writes them) against `zip -0 -r` of its pictures and voices. Prints figures; asserts nothing.
#include "epub_writer.h"
#include "export_book.h"
#include "mp3_file.h"
#include "package.h"
#include "page_voices.h"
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
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Count of pages in each package. Only pages 1 to 8 get their own picture and voice; every later
// page copies one of those eight, so a larger count adds files and bytes without adding drawing or
// encoding time.
constexpr int kPages = 200;

// The median of five runs, in milliseconds.
double median(const std::function<bool()>& run) {
    // Each run gets its own timer. Sorting the five times and taking index 2 gives the middle one:
    // for example, 40, 42, 41, 90 and 39 sort to 39, 40, 41, 42, 90, which yields 41.
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        // One failed run gives up the whole measure and returns -1. main checks for that value
        // only after every measure has been taken.
        if (!run()) return -1;
        times.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[2];
}

double megabytes(const QString& file) {
    // File size in bytes divided by 2^20, so 1,048,576 bytes prints as 1.0. A file that does not
    // exist has size 0.
    return static_cast<double>(QFileInfo(file).size()) / (1 << 20);
}

// About five seconds of something like speech (a gliding voiced tone in syllables, with breath
// noise), so that the encoder's variable bit rate lands where a teacher's voice does.
std::vector<float> speechLike(int rate, int k) {
    // The length steps with k: k=1 gives 4.7 s, k=7 gives 5.3 s and k=8 wraps back to 4.6 s. The
    // eight voices therefore run from 4.6 to 5.3 s.
    const double seconds = 4.6 + 0.1 * (k % 8);
    std::vector<float> samples(static_cast<size_t>(seconds * rate));
    // The seed depends only on k, so each voice's noise differs from the others and repeats
    // identically from run to run.
    quint32 seed = 777u * static_cast<quint32>(k + 1);
    double phase = 0;
    for (size_t n = 0; n < samples.size(); ++n) {
        const double t = static_cast<double>(n) / rate;
        // The base pitch is 170 plus (10k mod 60), so k=3 gives 200 Hz. A 0.6 Hz sine then sweeps
        // it up and down by 35 Hz.
        const double pitch = 170 + (10 * k) % 60 + 35 * std::sin(2 * M_PI * 0.6 * t);
        // The phase is accumulated sample by sample rather than computed as pitch times t. This
        // keeps the wave continuous while the pitch glides.
        phase += 2 * M_PI * pitch / rate;
        double voiced = 0;
        // Twelve harmonics at amplitude 1/h add up to a buzzy, sawtooth-like tone.
        for (int h = 1; h <= 12; ++h) voiced += std::sin(h * phase) / h;
        // Negative halves of the 2.1 Hz sine are cut to zero, which leaves pauses between
        // syllables. The power 0.6 widens the positive humps.
        const double syllable = std::pow(std::max(0.0, std::sin(2 * M_PI * 2.1 * t)), 0.6);
        // A linear congruential step. The top 24 bits (seed >> 8) divided by 2^24 give a value in
        // [0, 1), which is then centred and scaled to about ±0.1.
        seed = seed * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(seed >> 8) / (1 << 24) - 0.5) * 0.2;
        // The noise is weighted by 1.2 - syllable, so breath noise is strongest in the pauses
        // (weight 1.2) and weakest at a syllable's peak (weight 0.2).
        samples[n] = static_cast<float>(0.25 * syllable * voiced + noise * (1.2 - syllable));
    }
    return samples;
}

}  // namespace

int main(int argc, char** argv) {
    // QGuiApplication needs a platform plugin. Choosing offscreen lets the benchmark start without
    // a display, while a platform the caller already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // All inputs and outputs live under this temporary folder, which is removed when root is
    // destroyed at the end of main.
    QTemporaryDir root;
    const QString pictures = root.filePath(QStringLiteral("MyBooks/E1"));
    // The template folder only gets blank.jpg and an empty toolsound folder. mkpath also creates
    // every parent folder on the way.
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
            // Noise is added on every other row only. Each touched pixel shifts all three channels
            // by the same d: seed >> 27 lies in 0..31, so d lies in -16..15. Each channel is
            // clamped to 0..255.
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
            // The painter is ended before the image is saved, so the gradient and the scanline
            // edits are both in the saved file.
            p.end();
            page.save(pictures + u'/' + file, "JPEG", 95);
        } else {
            // Page k copies page ((k-1) % 8) + 1: page 9 copies E1_1 and page 200 copies E1_8.
            // Each page is still a separate file.
            QFile::copy(pictures + QStringLiteral("/E1_%1.jpg").arg((k - 1) % 8 + 1),
                        pictures + u'/' + file);
        }
        files << file;
        // Each text carries its own page number, so all 200 texts differ even though the pictures
        // repeat.
        texts.push_back(
            {QStringLiteral("第 %1 頁：今天我們和小熊一起去公園野餐，大家都很開心。").arg(k),
             QStringLiteral("第 %1 張照片").arg(k), false});
    }
    QFile sound(root.filePath(QStringLiteral("wind.mp3")));
    sound.open(QIODevice::WriteOnly);
    sound.write("sound");
    sound.close();
    // Every page read aloud: eight voices of the voice worker's kind, each page a file of its own.
    std::printf("making %d voices...\n", kPages);
    std::fflush(stdout);
    std::vector<qbt::PageVoice> voices;
    for (int k = 1; k <= kPages; ++k) {
        // Each voice file takes the name voiceFileName derives from its page's picture, and it is
        // written into the pictures folder.
        const QString voice = qbt::voiceFileName(files[k - 1]);
        if (k <= 8) {
            std::string error;
            // Only the first eight voices are encoded, at 44100 Hz. If any encoding fails, the
            // benchmark stops with exit code 1 and prints the encoder's message.
            if (!qbt::voice::writeMp3(speechLike(44100, k), 44100,
                                      QFile::encodeName(pictures + u'/' + voice).toStdString(),
                                      error)) {
                std::fprintf(stderr, "cannot make a voice: %s\n", error.c_str());
                return 1;
            }
        } else {
            // Voices follow the same copying rule as pictures: page 9 gets page 1's voice file.
            QFile::copy(pictures + u'/' + qbt::voiceFileName(files[(k - 1) % 8]),
                        pictures + u'/' + voice);
        }
        // Each entry pairs a voice file with the figure 5. The generated voices last between 4.6
        // and 5.3 s.
        voices.push_back({voice, 5});
    }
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
    // This read happens once, before any timing, and only stops the benchmark if the package
    // cannot be read back.
    const qbt::ExportBookResult read = qbt::readExportBook(package);
    if (!read.book) return 1;
    const QString narratedPackage = root.filePath(QStringLiteral("read/朗讀(E1)"));
    // The narrated input copies the plain one, then changes only its folder and its voices. Any
    // gap between the two figures therefore comes from the voices.
    qbt::PackageInput narratedIn = in;
    narratedIn.packageFolder = narratedPackage + u'/';
    narratedIn.pageVoices = voices;
    if (!qbt::writePackage(narratedIn).status) return 1;
    // One timestamp serves every export, so all runs write the same date.
    const QDateTime now = QDateTime::currentDateTimeUtc();

    const QString zip = root.filePath(QStringLiteral("book.zip"));
    // zip runs inside out, so the paths stored in the archive start at the package folder. The old
    // archive is removed first because zip would otherwise update the existing archive. Each run
    // may take up to 600,000 ms.
    const double zipMs = median([&] {
        QFile::remove(zip);
        QProcess p;
        p.setWorkingDirectory(root.filePath(QStringLiteral("out")));
        p.start(QStringLiteral("zip"), {QStringLiteral("-0"), QStringLiteral("-r"),
                                        QStringLiteral("-q"), zip, QStringLiteral("書(E1)")});
        return p.waitForFinished(600000) && p.exitCode() == 0;
    });
    const QString epub = root.filePath(QStringLiteral("book.epub"));
    // Each timed run reads the package again, so the figure covers reading as well as writing,
    // just as the zip run has to read every file.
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
    // The narrated book: its pictures and voices are the bytes both sides must move.
    const QString voicedZip = root.filePath(QStringLiteral("voiced.zip"));
    // Only the content/book and content/voice subfolders go into this archive, so it is compared
    // against the EPUB's pictures and voices.
    const double voicedZipMs = median([&] {
        QFile::remove(voicedZip);
        QProcess p;
        p.setWorkingDirectory(root.filePath(QStringLiteral("read")));
        p.start(
            QStringLiteral("zip"),
            {QStringLiteral("-0"), QStringLiteral("-r"), QStringLiteral("-q"), voicedZip,
             QStringLiteral("朗讀(E1)/content/book"), QStringLiteral("朗讀(E1)/content/voice")});
        return p.waitForFinished(600000) && p.exitCode() == 0;
    });
    const QString voicedEpub = root.filePath(QStringLiteral("voiced.epub"));
    int narrated = 0;
    qint64 narrationMs = 0;
    // The counts are reset at the start of each run, so after five runs they hold one run's totals
    // rather than five runs' sums.
    const double voicedEpubMs = median([&] {
        const qbt::ExportBookResult book = qbt::readExportBook(narratedPackage);
        if (!book.book) return false;
        narrated = 0;
        narrationMs = 0;
        for (const qbt::ExportPage& page : book.book->pages) {
            // A page with a voice adds true (1) to the count.
            narrated += !page.voice.isEmpty();
            narrationMs += page.voiceMilliseconds;
        }
        return qbt::writeEpub(*book.book, voicedEpub, now).ok();
    });
    // A result of -1 from any median means at least one of its runs failed.
    if (zipMs < 0 || epubMs < 0 || pdfMs < 0 || bookletMs < 0 || voicedZipMs < 0 ||
        voicedEpubMs < 0) {
        std::fprintf(stderr, "a run failed (is zip installed?)\n");
        return 1;
    }
    // megabytes(zip) measures the archive left by the last of the five zip runs.
    std::printf("\nexport of a %d-page package (%.1f MB in zip -0), median of 5 runs:\n", kPages,
                megabytes(zip));
    std::printf("zip -0 -r of the package:  %7.0f ms\n", zipMs);
    // Each ratio divides by the zip time: for example, a 600 ms EPUB against a 500 ms zip prints
    // 1.20x.
    std::printf("EPUB:                      %7.0f ms, %.1f MB: %.2fx zip (goal: at most 1.2)\n",
                epubMs, megabytes(epub), epubMs / zipMs);
    std::printf("PDF:                       %7.0f ms, %.1f MB: %.2fx zip (goal: at most 1.5)\n",
                pdfMs, megabytes(pdf), pdfMs / zipMs);
    std::printf("PDF booklet:               %7.0f ms, %.1f MB: %.2fx zip\n", bookletMs,
                megabytes(booklet), bookletMs / zipMs);
    std::printf(
        "\nthe same book read aloud (%d pages narrated, %.1f min of voices), median of 5 runs:\n",
        narrated, static_cast<double>(narrationMs) / 60000);
    std::printf("zip -0 -r of pictures and voices: %7.0f ms, %.1f MB\n", voicedZipMs,
                megabytes(voicedZip));
    std::printf(
        "EPUB with media overlays:         %7.0f ms, %.1f MB: %.2fx zip (goal: at most 1.3)\n",
        voicedEpubMs, megabytes(voicedEpub), voicedEpubMs / voicedZipMs);
    // The result is 0 whether or not the goals are met; the goals are only printed.
    return 0;
}
