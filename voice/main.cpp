// QBT_VoiceWorker: makes a page's voice from a recording or an audio file the teacher chose, in a
// process of its own (the decoders of every audio format run here, not in the publisher).
//
//     QBT_VoiceWorker [LIMITS] IN OUT.mp3
//     QBT_VoiceWorker [LIMITS] record OUT.wav
//
// LIMITS are those of the picture worker: --memory-mb N (address space), --cpu-seconds N (CPU
// time, for making a voice; a recording takes what it takes), --parent PID (ends with it).
// Decodes IN (WAV, MP3, M4A/AAC, Ogg Vorbis/Opus, FLAC: whatever GStreamer decodes), trims the
// silence around the voice, brings it to one loudness and writes it as MP3. Prints one line:
// "OK SECONDS LOUDNESS GAIN" or "ERR CODE MESSAGE" with CODE one of unreadable, silent, tooshort,
// toolong, writefailed. Exit code 0 with OK, 1 with ERR, 2 for a wrong command line.
//
// "record" records the default microphone into OUT.wav until a line "stop" (or the end of the
// input) arrives, printing "LEVEL PEAK SECONDS" ten times a second while it records (PEAK from 0
// to 1) and "DONE SECONDS" when the file is whole; "ERR nomicrophone" when there is no
// microphone, "ERR recordfailed MESSAGE" when recording fails.
#include "mp3_file.h"
#include "process_limits.h"
#include "voice_level.h"

#include <QAudioBuffer>
#include <QAudioDecoder>
#include <QAudioInput>
#include <QAudioSource>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr double kShortest = 0.5;     // seconds of voice: less is a press that was too quick
constexpr double kLongest = 10 * 60;  // seconds of sound read at most
constexpr int kLevelEveryMs = 100;

int usage() {
    std::fputs(
        "usage: QBT_VoiceWorker [--memory-mb N] [--cpu-seconds N] [--parent PID] "
        "(IN OUT.mp3 | record OUT.wav)\n",
        stderr);
    return 2;
}

int answer(const char* code, const QString& message) {
    std::printf("ERR %s %s\n", code, message.toUtf8().constData());
    std::fflush(stdout);  // the answer is out before anything at exit can end the process
    return 1;
}

// Appends a decoded buffer as mono floats, whatever its sample format and channels.
void append(const QAudioBuffer& buffer, std::vector<float>& out) {
    const QAudioFormat f = buffer.format();
    const int channels = std::max(1, f.channelCount());
    const qsizetype frames = buffer.frameCount();
    for (qsizetype i = 0; i < frames; ++i) {
        float sum = 0;
        for (int c = 0; c < channels; ++c) {
            const qsizetype at = i * channels + c;
            switch (f.sampleFormat()) {
                case QAudioFormat::Float:
                    sum += buffer.constData<float>()[at];
                    break;
                case QAudioFormat::Int16:
                    sum += static_cast<float>(buffer.constData<qint16>()[at]) / 32768.0f;
                    break;
                case QAudioFormat::Int32:
                    sum += static_cast<float>(buffer.constData<qint32>()[at]) / 2147483648.0f;
                    break;
                case QAudioFormat::UInt8:
                    sum += (static_cast<float>(buffer.constData<quint8>()[at]) - 128) / 128.0f;
                    break;
                default:
                    break;
            }
        }
        out.push_back(sum / static_cast<float>(channels));
    }
}

// Records the default microphone: the file through the recorder, the level through a second,
// small stream of the same microphone (the recorder reports none).
int record(QCoreApplication& app, const QString& out) {
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) return answer("nomicrophone", QStringLiteral("no audio input"));

    QMediaCaptureSession session;
    QAudioInput input(device);
    session.setAudioInput(&input);
    QMediaRecorder recorder;
    session.setRecorder(&recorder);
    QMediaFormat format(QMediaFormat::Wave);
    format.setAudioCodec(QMediaFormat::AudioCodec::Wave);
    recorder.setMediaFormat(format);
    recorder.setAudioChannelCount(1);
    recorder.setAudioSampleRate(kRate);
    recorder.setOutputLocation(QUrl::fromLocalFile(QFileInfo(out).absoluteFilePath()));

    QAudioFormat meterFormat;
    meterFormat.setSampleRate(16000);
    meterFormat.setChannelCount(1);
    meterFormat.setSampleFormat(QAudioFormat::Int16);
    QAudioSource meter(device, meterFormat);
    float peak = 0;
    QIODevice* meterInput = meter.start();
    if (meterInput)
        QObject::connect(meterInput, &QIODevice::readyRead, &app, [&] {
            const QByteArray bytes = meterInput->readAll();
            const auto* samples = reinterpret_cast<const qint16*>(bytes.constData());
            for (qsizetype i = 0; i < bytes.size() / 2; ++i)
                peak = std::max(peak, std::abs(static_cast<float>(samples[i])) / 32768.0f);
        });

    QString failure;
    bool stopping = false;
    const auto stop = [&] {
        if (stopping) return;
        stopping = true;
        meter.stop();
        recorder.stop();
    };
    QTimer levels;
    QObject::connect(&levels, &QTimer::timeout, &app, [&] {
        const double seconds = static_cast<double>(recorder.duration()) / 1000;
        std::printf("LEVEL %.3f %.1f\n", static_cast<double>(peak), seconds);
        std::fflush(stdout);
        peak = 0;
        if (seconds >= kLongest) stop();
    });
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, &app, [&] {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0 || QByteArray(buffer, static_cast<int>(n)).contains("stop")) {
            commands.setEnabled(false);
            stop();
        }
    });
    QObject::connect(&recorder, &QMediaRecorder::errorOccurred, &app,
                     [&](QMediaRecorder::Error, const QString& text) {
                         failure = text.isEmpty() ? QStringLiteral("cannot record") : text;
                         app.quit();
                     });
    QObject::connect(&recorder, &QMediaRecorder::recorderStateChanged, &app,
                     [&](QMediaRecorder::RecorderState state) {
                         if (state == QMediaRecorder::StoppedState) app.quit();
                     });
    recorder.record();
    levels.start(kLevelEveryMs);
    app.exec();
    if (!failure.isEmpty()) return answer("recordfailed", failure);
    if (!QFileInfo(out).isFile()) return answer("recordfailed", QStringLiteral("no file written"));
    std::printf("DONE %.3f\n", static_cast<double>(recorder.duration()) / 1000);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Limits first, before anything from outside is read.
    long long memoryMb = 0, cpuSeconds = 0, parent = 0;
    int first = 1;
    for (; first + 1 < argc && std::string_view(argv[first]).starts_with("--"); first += 2) {
        const std::string_view arg = argv[first];
        const bool known =
            (arg == "--memory-mb" && qbt::limitValue(argv[first + 1], memoryMb)) ||
            (arg == "--cpu-seconds" && qbt::limitValue(argv[first + 1], cpuSeconds)) ||
            (arg == "--parent" && qbt::limitValue(argv[first + 1], parent, 1LL << 40));
        if (!known) return usage();
    }
    if (parent > 0 && !qbt::endWithParent(parent)) return 4;
    if (memoryMb > 0 && !qbt::limitMemory(memoryMb)) return 3;
    const bool recording = argc - first == 2 && std::string_view(argv[first]) == "record";
    if (cpuSeconds > 0 && !recording && !qbt::limitCpuFromNow(cpuSeconds)) return 3;

    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(first - 1);
    if (recording) return record(app, args[2]);
    if (args.size() != 3) {
        return usage();
    }
    if (!QFileInfo(args[1]).isFile()) return answer("unreadable", QStringLiteral("no such file"));

    QAudioDecoder decoder;
    QAudioFormat format;
    format.setSampleRate(kRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Float);
    decoder.setAudioFormat(format);
    decoder.setSource(QUrl::fromLocalFile(QFileInfo(args[1]).absoluteFilePath()));

    std::vector<float> samples;
    int rate = kRate;
    QString failure;
    bool tooLong = false;
    QObject::connect(&decoder, &QAudioDecoder::bufferReady, &app, [&] {
        const QAudioBuffer buffer = decoder.read();
        if (!buffer.isValid()) return;
        rate = buffer.format().sampleRate() > 0 ? buffer.format().sampleRate() : rate;
        append(buffer, samples);
        if (static_cast<double>(samples.size()) > kLongest * rate) {
            tooLong = true;
            decoder.stop();
            app.quit();
        }
    });
    QObject::connect(&decoder, &QAudioDecoder::finished, &app, &QCoreApplication::quit);
    QObject::connect(&decoder, qOverload<QAudioDecoder::Error>(&QAudioDecoder::error), &app,
                     [&](QAudioDecoder::Error) {
                         failure = decoder.errorString();
                         if (failure.isEmpty()) failure = QStringLiteral("cannot decode");
                         app.quit();
                     });
    QTimer::singleShot(0, &decoder, &QAudioDecoder::start);
    app.exec();

    if (tooLong) return answer("toolong", QStringLiteral("longer than ten minutes"));
    if (!failure.isEmpty() && samples.empty()) return answer("unreadable", failure);
    if (samples.empty()) return answer("unreadable", QStringLiteral("no sound in the file"));
    const qbt::voice::Prepared voice = qbt::voice::prepareVoice(samples, rate);
    if (voice.samples.empty()) return answer("silent", QStringLiteral("only silence"));
    if (voice.voiceSeconds < kShortest)
        return answer("tooshort", QStringLiteral("shorter than half a second"));
    std::string error;
    if (!qbt::voice::writeMp3(voice.samples, rate, args[2].toStdString(), error))
        return answer("writefailed", QString::fromStdString(error));
    std::printf("OK %.3f %.2f %.2f\n", voice.seconds, voice.loudnessBefore, voice.gainDb);
    std::fflush(stdout);
    return 0;
}
