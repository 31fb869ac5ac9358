/*
 * Drives the voice worker in record mode. The worker writes a hidden .record-*.wav in folder_,
 * reports levels on stdout while recording and finishes once stop is written to its stdin.
 * readAnswers splits stdout into lines and turns LEVEL, DONE and ERR into signals or stored state.
 * ended() drains the last output, decides the outcome from DONE and the file's presence, and emits
 * finished(). One timer bounds the whole recording, and stop() rearms it with a shorter limit.
 * removeVoicePartials deletes leftover temporary files of both this class and VoiceMaking.
 */
#include "voice_recording.h"

#include "helpers.h"
#include "voice_making.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

namespace qbt {

namespace {
// The worker itself stops at ten minutes; this only ends a worker that stopped answering.
constexpr int kLongestMs = 11 * 60 * 1000;
constexpr int kStopMs = 15000;  // from "stop" until the file is whole
}  // namespace

VoiceRecording::VoiceRecording(QString workerProgram, QString folder, QObject* parent)
    : QObject(parent), program_(std::move(workerProgram)), folder_(std::move(folder)) {}

VoiceRecording::~VoiceRecording() {
    if (process_) {
        process_->disconnect(this);
        process_->kill();
        process_->waitForFinished(2000);
        QFile::remove(file_);
    }
}

QString VoiceRecording::reasonText(const QString& code) {
    if (code == u"nomicrophone") return QStringLiteral("這台電腦找不到麥克風。");
    return QStringLiteral("無法錄音，請確認麥克風已接好，沒有被其他程式使用。");
}

bool VoiceRecording::start() {
    if (process_ || folder_.isEmpty()) return false;
    file_ = folder_ + QStringLiteral("/.record-") + randomCode(8) + QStringLiteral(".wav");
    // Reset on every run, because the same object may record again.
    pending_.clear();
    errorLine_.clear();
    doneSeconds_ = -1;
    recording_ = false;
    process_ = new QProcess(this);
    process_->setStandardErrorFile(QProcess::nullDevice());
    connect(process_, &QProcess::readyReadStandardOutput, this, &VoiceRecording::readAnswers);
    connect(process_, &QProcess::finished, this, &VoiceRecording::ended);
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) ended();
    });
    if (!deadline_) {
        deadline_ = new QTimer(this);
        deadline_->setSingleShot(true);
        connect(deadline_, &QTimer::timeout, this, [this] {
            if (process_) process_->kill();
        });
    }
    // The word record ahead of the file path selects the worker's recording mode; the limits come
    // first, as for making a voice.
    process_->start(program_, voiceWorkerLimits() + QStringList{QStringLiteral("record"), file_});
    deadline_->start(kLongestMs);
    return true;
}

void VoiceRecording::stop() {
    if (!process_) return;
    process_->write("stop\n");
    process_->closeWriteChannel();
    // Restarting the single-shot deadline replaces the 11-minute limit with 15 seconds for writing
    // the file.
    deadline_->start(kStopMs);
}

void VoiceRecording::readAnswers() {
    if (!process_) return;
    // Output can arrive in pieces, so pending_ keeps any unfinished line until its newline
    // arrives.
    pending_ += process_->readAllStandardOutput();
    qsizetype end = 0;
    while ((end = pending_.indexOf('\n')) >= 0) {
        const QStringList words = QString::fromUtf8(pending_.left(end)).trimmed().split(u' ');
        pending_.remove(0, end + 1);
        if (words.value(0) == u"LEVEL") {
            // The first LEVEL line shows that recording really began, so recordingStarted is
            // emitted once per run.
            if (!recording_) {
                recording_ = true;
                Q_EMIT recordingStarted();
            }
            // The first number is clamped into 0..1; the second is passed on as given.
            Q_EMIT level(std::clamp(words.value(1).toDouble(), 0.0, 1.0),
                         words.value(2).toDouble());
        } else if (words.value(0) == u"DONE") {
            doneSeconds_ = words.value(1).toDouble();
        } else if (words.value(0) == u"ERR") {
            errorLine_ = words.value(1);
        }
    }
}

void VoiceRecording::ended() {
    QProcess* process = process_;
    if (!process) return;
    // Reads any lines still buffered, since DONE may arrive together with the exit.
    readAnswers();
    process_ = nullptr;
    recording_ = false;
    deadline_->stop();
    process->disconnect(this);
    process->deleteLater();

    RecordingOutcome outcome;
    // Success needs a DONE line and the file. doneSeconds_ starts at -1, so a run without DONE
    // fails.
    if (doneSeconds_ >= 0 && QFileInfo(file_).isFile()) {
        outcome.ok = true;
        outcome.file = file_;
        outcome.seconds = doneSeconds_;
    } else {
        // With no ERR line, for example after the deadline killed the worker, the run is reported
        // as crashed.
        outcome.code = errorLine_.isEmpty() ? QStringLiteral("crashed") : errorLine_;
        outcome.message = reasonText(outcome.code);
        QFile::remove(file_);
    }
    Q_EMIT finished(outcome);
}

void removeVoicePartials(const QString& pictureFolder) {
    const QDir folder(pictureFolder);
    const QStringList partials =
        folder.entryList({QStringLiteral(".voice-*.mp3"), QStringLiteral(".record-*.wav")},
                         QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : partials) QFile::remove(folder.filePath(name));
}

}  // namespace qbt
