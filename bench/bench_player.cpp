// Opening a 200-page package in the desktop player and turning its pages, and the time from a
// turn to the page's voice. Prints figures; asserts nothing.
#include "bench_pages.h"
#include "book_config.h"
#include "book_view.h"
#include "helpers.h"
#include "narration.h"
#include "package.h"
#include "page_sound.h"
#include "player_window.h"
#include "sound_server.h"
#include "style.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMediaPlayer>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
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

// Waits, serving events, until done() or a deadline; the milliseconds taken, -1 at the deadline.
template <typename Done>
double waitFor(const QElapsedTimer& since, Done done, int deadlineMs = 5000) {
    while (!done()) {
        if (since.elapsed() > deadlineMs) return -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        // Without a running event loop, what was let go of later is deleted here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::usleep(200);
    }
    return since.nsecsElapsed() / 1e6;
}

// The time from a turn to its page's voice being heard (its position moving), played into a
// sound server of the benchmark's own: without a turn sound, and after the delivered one.
int voiceFigures(const SoundServer& server, QTemporaryDir& root, const QString& pictures,
                 const QStringList& files) {
    if (!server.ready()) {
        std::printf("voices: no sound server (pulseaudio), not measured\n");
        return 0;
    }
    constexpr int kVoiced = 12;
    std::vector<qbt::PageVoice> voices(static_cast<size_t>(kVoiced));
    for (int k = 1; k <= kVoiced; ++k) {
        const QString file = qbt::voiceFileName(files[k - 1]);
        QProcess ffmpeg;
        ffmpeg.start(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("sine=frequency=%1:duration=2").arg(200 + 20 * k),
             QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), pictures + u'/' + file});
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
            std::printf("voices: ffmpeg cannot make the voices, not measured\n");
            return 0;
        }
        voices[static_cast<size_t>(k - 1)] = {file, 2};
    }
    const QString source = QStringLiteral(QBT_SOURCE_DIR);
    for (const bool withTurnSound : {false, true}) {
        const QString package = root.filePath(withTurnSound ? QStringLiteral("voiced/有(E2)")
                                                            : QStringLiteral("voiced/無(E3)"));
        const QString sound =
            withTurnSound
                ? source + QStringLiteral("/assets/ebookObj/content/file/toolsound/chagPage.mp3")
                : root.filePath(QStringLiteral("silence.mp3"));
        if (!withTurnSound)
            QFile::copy(source + QStringLiteral("/assets/Sound/wind_chime.mp3"), sound);
        const qbt::PackageResult made =
            qbt::writePackage({source + QStringLiteral("/assets/ebookObj"),
                               sound,
                               pictures,
                               files.mid(0, kVoiced),
                               QStringLiteral("示範幼兒園製作"),
                               package + u'/',
                               QStringLiteral("書"),
                               QString(),
                               {},
                               QStringLiteral("書"),
                               QStringLiteral("示範幼兒園"),
                               voices});
        if (!made.status) return 1;
        // The package without a turn sound loses it after it was made.
        if (!withTurnSound)
            QFile::remove(package + QStringLiteral("/content/file/toolsound/chagPage.mp3"));
        const qbt::BookResult read = qbt::readBook(qbt::packageConfigFile(package), package);
        qbt::PlayerWindow window(*read.book, qbt::packageTitle(package));
        window.show();
        std::vector<double> toVoice, afterSound;
        for (int k = 1; k <= kVoiced; ++k) {
            QElapsedTimer t;
            t.start();
            window.bookView()->showLeaf(k);
            // The voice is due when the turn sound is over.
            QMediaPlayer* turn = window.sound()->mediaPlayer();
            const double soundEnd =
                withTurnSound && turn && turn->duration() > 0
                    ? static_cast<double>(
                          std::min<qint64>(turn->duration(), qbt::Narration::kTurnSoundLongestMs))
                    : 0;
            const double heard = waitFor(t, [&window] {
                return window.narration()->isPlaying() && window.narration()->position() > 0;
            });
            if (heard < 0) continue;
            toVoice.push_back(heard);
            if (withTurnSound && soundEnd > 0) afterSound.push_back(heard - soundEnd);
        }
        if (toVoice.empty()) {
            std::printf("voices: no voice was heard\n");
            continue;
        }
        if (!withTurnSound) {
            std::printf(
                "turn to its page's voice heard, no turn sound (goal under 100 ms): "
                "median %.1f ms, max %.1f ms over %zu turns\n",
                median(toVoice), *std::max_element(toVoice.begin(), toVoice.end()), toVoice.size());
        } else {
            std::printf(
                "turn to its page's voice heard after the 0.55 s turn sound: median %.1f ms\n",
                median(toVoice));
            if (!afterSound.empty())
                std::printf(
                    "end of the turn sound to the voice heard (goal under 100 ms): "
                    "median %.1f ms, max %.1f ms over %zu turns\n",
                    median(afterSound), *std::max_element(afterSound.begin(), afterSound.end()),
                    afterSound.size());
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Before any sound is played: the sound system is found once, at the first sound.
    const SoundServer server;
    qbt::style::applySuiteStyle(app);
    constexpr int kPages = 200;
    QTemporaryDir root;
    const QString pictures = root.filePath(QStringLiteral("MyBooks/E1"));
    QDir().mkpath(pictures);
    QStringList files;
    qint64 bytes = 0;
    for (int k = 1; k <= kPages; ++k) {
        const QString file = QStringLiteral("E1-%1.jpg").arg(k, 5, 10, QLatin1Char('0'));
        const QImage page = qbt::bench::drawPage(k);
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
    return voiceFigures(server, root, pictures, files);
}
