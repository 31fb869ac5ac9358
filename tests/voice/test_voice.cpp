#include "voice_level.h"
#include "voice_making.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace qbt;
using namespace qbt::voice;

namespace {

constexpr int kRate = 44100;

// A voice-like sound: a 220 Hz tone with its overtones, its level rising and falling three times
// a second like syllables, at the given level, with silence before and after.
std::vector<float> spoken(double seconds, double levelDb, double silenceBefore = 0,
                          double silenceAfter = 0) {
    const double amplitude = std::pow(10.0, levelDb / 20);
    std::vector<float> out(static_cast<std::size_t>(silenceBefore * kRate), 0.0f);
    const auto n = static_cast<std::size_t>(seconds * kRate);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate, pi = std::numbers::pi;
        const double syllable = 0.6 + 0.4 * std::sin(2 * pi * 3 * t);
        const double tone = std::sin(2 * pi * 220 * t) + 0.5 * std::sin(2 * pi * 440 * t) +
                            0.25 * std::sin(2 * pi * 880 * t);
        out.push_back(static_cast<float>(amplitude * syllable * tone / 1.75));
    }
    out.resize(out.size() + static_cast<std::size_t>(silenceAfter * kRate), 0.0f);
    return out;
}

std::vector<float> sine(double seconds, double levelDb, int rate = kRate) {
    std::vector<float> out(static_cast<std::size_t>(seconds * rate));
    const double amplitude = std::pow(10.0, levelDb / 20);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(
            amplitude * std::sin(2 * std::numbers::pi * 997 * static_cast<double>(i) / rate));
    return out;
}

// 16-bit PCM WAV, mono.
void writeWav(const QString& path, const std::vector<float>& samples) {
    QByteArray data;
    for (float s : samples) {
        const auto v = static_cast<qint16>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767));
        data.append(static_cast<char>(v & 0xFF));
        data.append(static_cast<char>((v >> 8) & 0xFF));
    }
    const auto u32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("RIFF" + u32(36 + static_cast<quint32>(data.size())) + "WAVEfmt " + u32(16) + u16(1) +
            u16(1) + u32(kRate) + u32(kRate * 2) + u16(2) + u16(16) + "data" +
            u32(static_cast<quint32>(data.size())) + data);
}

struct WorkerRun {
    int exitCode = -1;
    QString line;
};

// What the sound libraries keep until the worker ends is no leak of the worker's: its leak check
// leaves them out (the environment reaches every worker these tests start).
void quietSoundLibraries() {
    const QString suppressions = QDir::temp().filePath(QStringLiteral("qbt-voice-lsan.txt"));
    QFile file(suppressions);
    if (file.open(QIODevice::WriteOnly))
        file.write("leak:libglib\nleak:libgobject\nleak:libgst\nleak:libpulse\n");
    qputenv("LSAN_OPTIONS", (QStringLiteral("suppressions=") + suppressions).toLocal8Bit());
}

WorkerRun worker(const QString& in, const QString& out) {
    quietSoundLibraries();
    QProcess p;
    p.start(QStringLiteral(QBT_VOICE_WORKER), {in, out});
    p.waitForFinished(120000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()).trimmed()};
}

// ffmpeg's EBU R128 measurement of a file: integrated loudness and duration.
bool measure(const QString& file, double& lufs, double& seconds) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("ffmpeg"),
            {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-i"), file,
             QStringLiteral("-af"), QStringLiteral("ebur128"), QStringLiteral("-f"),
             QStringLiteral("null"), QStringLiteral("-")});
    if (!p.waitForFinished(120000)) return false;
    const QString out = QString::fromUtf8(p.readAll());
    // The summary's integrated loudness is the last "I:" of the report.
    QRegularExpressionMatch i;
    auto all = QRegularExpression(QStringLiteral("I:\\s+(-?[0-9.]+) LUFS")).globalMatch(out);
    while (all.hasNext()) i = all.next();
    const auto d =
        QRegularExpression(QStringLiteral("Duration: (\\d+):(\\d+):([0-9.]+)")).match(out);
    if (!i.hasMatch() || !d.hasMatch()) return false;
    lufs = i.captured(1).toDouble();
    seconds =
        d.captured(1).toDouble() * 3600 + d.captured(2).toDouble() * 60 + d.captured(3).toDouble();
    return true;
}

bool ffmpeg(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                        QStringLiteral("error"), QStringLiteral("-y")} +
                args);
    return p.waitForFinished(120000) && p.exitCode() == 0;
}

}  // namespace

// The loudness of the reference signals of BS.1770: a full-scale 997 Hz tone reads -3.01 LUFS in
// one channel, every 10 dB less reads 10 LU less; silence reads nothing.
TEST(VoiceLevel, MeasuresLoudnessAsTheStandardDoes) {
    EXPECT_NEAR(integratedLoudness(sine(5, 0), kRate), -3.01, 0.05);
    EXPECT_NEAR(integratedLoudness(sine(5, -20), kRate), -23.01, 0.05);
    EXPECT_NEAR(integratedLoudness(sine(5, -20, 48000), 48000), -23.01, 0.05);
    EXPECT_LT(integratedLoudness(std::vector<float>(kRate * 3, 0.0f), kRate), -69);
}

// Silence around a voice is cut down to a breath before and a fall after; a voice at any level
// comes out at the target loudness.
TEST(VoiceLevel, TrimsTheSilenceAndEvensTheLevel) {
    for (const double level : {-40.0, -25.0, -8.0}) {
        SCOPED_TRACE(level);
        const Prepared p = prepareVoice(spoken(2.0, level, 1.5, 2.5), kRate);
        EXPECT_NEAR(p.seconds, 2.0 + 0.1 + 0.2, 0.05);
        EXPECT_NEAR(integratedLoudness(p.samples, kRate), kTargetLoudness, 0.3);
        float peak = 0;
        for (float s : p.samples) peak = std::max(peak, std::abs(s));
        EXPECT_LE(20 * std::log10(peak), kPeakCeiling + 0.01);
    }
    EXPECT_TRUE(prepareVoice(std::vector<float>(kRate, 0.0f), kRate).samples.empty());
}

// The worker takes a voice in every common format, written by ffmpeg, and gives an MP3 at the
// target loudness (measured by ffmpeg's EBU R128 filter), trimmed; a damaged or silent file, and
// a press too quick, are refused with nothing written.
TEST(VoiceWorker, EveryCommonFormatBecomesAnEvenVoiceAndBrokenOnesAreRefused) {
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("voice.wav"));
    writeWav(wav, spoken(3.0, -30, 1.0, 2.0));
    const QStringList formats = {QStringLiteral("voice.mp3"), QStringLiteral("voice.m4a"),
                                 QStringLiteral("voice.ogg"), QStringLiteral("voice.opus"),
                                 QStringLiteral("voice.flac")};
    for (const QString& name : formats)
        ASSERT_TRUE(ffmpeg({QStringLiteral("-i"), wav, dir.filePath(name)})) << name.toStdString();
    for (const QString& name : QStringList{QStringLiteral("voice.wav")} + formats) {
        SCOPED_TRACE(name.toStdString());
        const QString out = dir.filePath(name + QStringLiteral(".page.mp3"));
        const WorkerRun r = worker(dir.filePath(name), out);
        EXPECT_EQ(r.exitCode, 0) << r.line.toStdString();
        EXPECT_TRUE(r.line.startsWith(QStringLiteral("OK "))) << r.line.toStdString();
        double lufs = 0, seconds = 0;
        ASSERT_TRUE(measure(out, lufs, seconds));
        EXPECT_NEAR(lufs, kTargetLoudness, 1.0);
        EXPECT_NEAR(seconds, 3.3, 0.15);  // the voice, a breath before and a fall after
    }

    QFile cut(dir.filePath(QStringLiteral("voice.mp3")));
    ASSERT_TRUE(cut.open(QIODevice::ReadOnly));
    const QByteArray bytes = cut.readAll();
    QFile broken(dir.filePath(QStringLiteral("broken.mp3")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write(QByteArray(4096, '\x55'));
    broken.close();
    writeWav(dir.filePath(QStringLiteral("silence.wav")), std::vector<float>(kRate * 3, 0.0f));
    writeWav(dir.filePath(QStringLiteral("quick.wav")), spoken(0.3, -20, 1.0, 1.0));
    const struct {
        const char* file;
        const char* code;
    } refused[] = {{"broken.mp3", "unreadable"},
                   {"missing.wav", "unreadable"},
                   {"silence.wav", "silent"},
                   {"quick.wav", "tooshort"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.file);
        const QString out = dir.filePath(QStringLiteral("refused.mp3"));
        const WorkerRun r = worker(dir.filePath(QString::fromLatin1(c.file)), out);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.line.startsWith(QStringLiteral("ERR ") + QLatin1String(c.code)))
            << r.line.toStdString();
        EXPECT_FALSE(QFile::exists(out));
        EXPECT_FALSE(QFile::exists(out + QStringLiteral(".part")));
    }
}

// The job puts a page's voice beside the page only when it is whole, replacing the old one; a
// file that is no sound leaves the old voice and no half-made file, and says why in Chinese.
TEST(VoiceMaking, PutsTheVoiceBesideItsPageOnlyWhenWhole) {
    quietSoundLibraries();
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("recording.wav"));
    writeWav(wav, spoken(2.0, -20, 0.5, 0.5));
    QFile old(dir.filePath(QStringLiteral("E1_2v.mp3")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("the old voice");
    old.close();

    const auto make = [&](const QString& source) {
        VoiceMaking job(QStringLiteral(QBT_VOICE_WORKER), dir.path());
        VoiceOutcome outcome;
        bool done = false;
        QObject::connect(&job, &VoiceMaking::finished, [&](const VoiceOutcome& o) {
            outcome = o;
            done = true;
        });
        EXPECT_TRUE(job.start(source, QStringLiteral("E1_2.jpg")));
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 120000));
        return outcome;
    };
    QFile broken(dir.filePath(QStringLiteral("broken.m4a")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write(QByteArray(2000, 'x'));
    broken.close();
    const VoiceOutcome refused = make(broken.fileName());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.code, QStringLiteral("unreadable"));
    EXPECT_EQ(refused.message, QStringLiteral("這個檔案不是可以使用的聲音檔，或已損壞。"));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("the old voice"));
    old.close();

    const VoiceOutcome made = make(wav);
    ASSERT_TRUE(made.ok) << made.code.toStdString();
    EXPECT_EQ(made.voice.file, QStringLiteral("E1_2v.mp3"));
    EXPECT_NEAR(made.voice.seconds, 2.3, 0.1);
    double lufs = 0, seconds = 0;
    ASSERT_TRUE(measure(dir.filePath(QStringLiteral("E1_2v.mp3")), lufs, seconds));
    EXPECT_NEAR(lufs, kTargetLoudness, 1.0);
    EXPECT_TRUE(QDir(dir.path())
                    .entryList({QStringLiteral(".voice-*")}, QDir::Files | QDir::Hidden)
                    .isEmpty());
}
