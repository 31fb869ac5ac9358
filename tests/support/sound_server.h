#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

// A sound server of the test's own (PulseAudio in a temporary folder, nothing of the machine's):
// a silent speaker, and a microphone that hears whatever is played into that speaker. Programs
// started while it lives (the voice worker, the players) use it and no other.
class SoundServer {
  public:
    SoundServer() {
        if (!dir_.isValid() ||
            QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
            return;
        const QString socket = dir_.filePath(QStringLiteral("native"));
        saved_ = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", ("unix:" + socket).toLocal8Bit());
        qputenv("PULSE_RUNTIME_PATH", dir_.path().toLocal8Bit());
        server_.setStandardErrorFile(dir_.filePath(QStringLiteral("server.log")));
        server_.start(
            QStringLiteral("pulseaudio"),
            {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
             QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
             QStringLiteral("--disable-shm=yes"), QStringLiteral("-L"),
             QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socket),
             QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=qbt_speaker"),
             QStringLiteral("-L"),
             QStringLiteral("module-virtual-source source_name=qbt_mic "
                            "master=qbt_speaker.monitor")});
        const QDeadlineTimer deadline(15000);
        server_.waitForStarted(5000);
        while (!deadline.hasExpired() && server_.state() == QProcess::Running) {
            if (pactl({QStringLiteral("set-default-source"), QStringLiteral("qbt_mic")})) {
                ready_ = true;
                break;
            }
            QThread::msleep(100);
        }
    }
    ~SoundServer() {
        server_.kill();
        server_.waitForFinished(5000);
        if (saved_.isNull())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", saved_);
        qunsetenv("PULSE_RUNTIME_PATH");
    }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool ready() const { return ready_; }
    QString log() const { return dir_.filePath(QStringLiteral("server.log")); }

    // Starts playing a sound file into the speaker, so that the microphone hears it.
    QProcess* play(const QString& file) {
        auto* player = new QProcess();
        player->start(QStringLiteral("paplay"), {QStringLiteral("--device=qbt_speaker"), file});
        return player;
    }

  private:
    static bool pactl(const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("pactl"), args);
        return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0;
    }

    QTemporaryDir dir_;
    QProcess server_;
    QByteArray saved_;
    bool ready_ = false;
};
