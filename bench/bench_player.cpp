// Opening a 200-page package in the desktop player and turning its pages. Prints figures;
// asserts nothing.
#include "book_config.h"
#include "book_view.h"
#include "helpers.h"
#include "package.h"
#include "player_window.h"
#include "style.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long peakKilobytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// A page with some detail, so that it decodes like a photograph rather than a flat colour.
QImage drawPage(int k) {
    QImage page(2048, 1500, QImage::Format_RGB32);
    page.fill(QColor::fromHsv((k * 37) % 360, 70, 230));
    QPainter p(&page);
    p.setRenderHint(QPainter::Antialiasing);
    QRandomGenerator gen(static_cast<quint32>(k));
    for (int i = 0; i < 400; ++i) {
        p.setBrush(QColor::fromHsv(gen.bounded(360), 40 + gen.bounded(200), 80 + gen.bounded(175)));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(gen.bounded(2048), gen.bounded(1500)), 10 + gen.bounded(160),
                      10 + gen.bounded(120));
    }
    return page;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    qbt::style::applySuiteStyle(app);
    constexpr int kPages = 200;
    QTemporaryDir root;
    const QString pictures = root.filePath(QStringLiteral("MyBooks/E1"));
    QDir().mkpath(pictures);
    QStringList files;
    qint64 bytes = 0;
    for (int k = 1; k <= kPages; ++k) {
        const QString file = QStringLiteral("E1-%1.jpg").arg(k, 5, 10, QLatin1Char('0'));
        const QImage page = drawPage(k);
        page.save(pictures + u'/' + file, "JPEG", 90);
        page.scaled(120, 88, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .save(pictures + u'/' + qbt::thumbFileName(file), "JPEG", 80);
        bytes += QFileInfo(pictures + u'/' + file).size();
        files << file;
    }
    const QString source = QStringLiteral(QBT_SOURCE_DIR);
    const QString package = root.filePath(QStringLiteral("out/書(E1)"));
    const qbt::PackageResult made =
        qbt::writePackage({source + QStringLiteral("/assets/ebookObj"),
                           source + QStringLiteral("/assets/Sound/wind_chime.mp3"),
                           pictures,
                           files,
                           QStringLiteral("示範幼兒園製作"),
                           package + u'/',
                           QStringLiteral("書"),
                           QString(),
                           {},
                           QStringLiteral("書"),
                           QStringLiteral("示範幼兒園"),
                           {}});
    if (!made.status) {
        std::fprintf(stderr, "package failed: %s\n", qPrintable(made.status.error()));
        return 1;
    }
    std::printf("package: %d pages of 2048 x 1500, %.0f KB a page on average\n", kPages,
                bytes / 1024.0 / kPages);

    std::vector<double> readMs, openMs;
    for (int run = 0; run < 7; ++run) {
        QElapsedTimer t;
        t.start();
        const qbt::BookResult read = qbt::readBook(qbt::packageConfigFile(package), package);
        readMs.push_back(t.nsecsElapsed() / 1e6);
        qbt::PlayerWindow window(*read.book, qbt::packageTitle(package));
        window.resize(1060, 1000);
        window.show();
        window.grab();  // the first complete picture of the window
        openMs.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("reading the configuration: median %.2f ms\n", median(readMs));
    std::printf("configuration to the first shown window (200 thumbnails, cover): median %.1f ms\n",
                median(openMs));

    const qbt::BookResult read = qbt::readBook(qbt::packageConfigFile(package), package);
    qbt::PlayerWindow window(*read.book, qbt::packageTitle(package));
    window.resize(1060, 1000);
    window.show();
    window.grab();
    qbt::BookView* view = window.bookView();
    std::vector<double> cold, warm;
    for (int i = 1; i <= 30; ++i) {
        // A jump far ahead decodes its page on the spot; the next turn finds it preloaded.
        QElapsedTimer t;
        t.start();
        view->showLeaf(i * 6, false);
        view->grab();
        cold.push_back(t.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();
        t.restart();
        view->showLeaf(i * 6 + 1, false);
        view->grab();
        warm.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("turn to a page not yet decoded (spread %dx%d): median %.1f ms, max %.1f ms\n",
                qRound(view->spreadRect().width()), qRound(view->spreadRect().height()),
                median(cold), *std::max_element(cold.begin(), cold.end()));
    std::printf("turn to the preloaded next page: median %.1f ms\n", median(warm));
    std::vector<double> frames;
    view->showLeaf(2, false);
    view->grab();
    QCoreApplication::processEvents();
    view->showLeaf(3);
    for (int i = 1; i < 20; ++i) {
        view->turnAnimation().setCurrentTime(view->turnAnimation().duration() * i / 20);
        QElapsedTimer t;
        t.start();
        view->grab();
        frames.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("one frame of the fold: median %.2f ms\n", median(frames));
    std::printf("peak memory of the player process: %ld KB\n", peakKilobytes());
    return 0;
}
