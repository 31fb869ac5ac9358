/*
 * Runs the voice worker as a child QProcess to turn a source recording into a page voice, watches
 * it with a timer and moves its output into place. start() takes the final name from the picture
 * file and a random hidden .voice-*.mp3 name in the same folder. It launches the worker with the
 * voiceWorkerLimits() options followed by the source and that path, then arms the timer. ended()
 * runs once per job, after finished or a failed start. It reads the worker's single stdout line,
 * renames the file over the target on OK and emits finished(). Only one job runs at a time, and a
 * set process_ marks it busy.
 */
#include "voice_making.h"

#include "helpers.h"
#include "update_install.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <filesystem>

namespace qbt {

namespace {
constexpr int kTimeoutMs = 120000;  // ten minutes of sound take seconds; a stuck decoder does not
}  // namespace

QStringList voiceWorkerLimits() {
    return {QStringLiteral("--memory-mb"),   QStringLiteral("2048"),
            QStringLiteral("--cpu-seconds"), QStringLiteral("60"),
            QStringLiteral("--parent"),      QString::number(QCoreApplication::applicationPid())};
}

VoiceMaking::VoiceMaking(QString workerProgram, QString pictureFolder, QObject* parent)
    : QObject(parent), program_(std::move(workerProgram)), folder_(std::move(pictureFolder)) {}

VoiceMaking::~VoiceMaking() {
    // Destroying the object mid-job kills the worker without emitting finished and removes the
    // partial output. Disconnecting first keeps the kill from calling ended() on an object being
    // destroyed.
    if (process_) {
        process_->disconnect(this);
        process_->kill();
        process_->waitForFinished(2000);
        QFile::remove(partial_);
    }
}

QString VoiceMaking::reasonText(const QString& code) {
    if (code == u"silent") return QStringLiteral("聲音裡聽不到說話的聲音。");
    if (code == u"tooshort")
        return QStringLiteral("錄音太短了（不到半秒），請按住說完一句話再停止。");
    if (code == u"toolong") return QStringLiteral("聲音太長了，一頁最多十分鐘。");
    if (code == u"writefailed") return QStringLiteral("無法寫入聲音檔案。");
    if (code == u"timeout") return QStringLiteral("處理聲音太久，已停止。");
    if (code == u"crashed") return QStringLiteral("處理聲音時發生錯誤。");
    return QStringLiteral("這個檔案不是可以使用的聲音檔，或已損壞。");
}

bool VoiceMaking::start(const QString& source, const QString& pictureFile) {
    // A picture name with a slash is refused, so the target stays directly inside folder_.
    if (process_ || pictureFile.isEmpty() || pictureFile.contains(u'/')) return false;
    target_ = folder_ + u'/' + voiceFileName(pictureFile);
    partial_ = folder_ + QStringLiteral("/.voice-") + randomCode(8) + QStringLiteral(".mp3");
    timedOut_ = false;
    process_ = new QProcess(this);
    process_->setStandardErrorFile(QProcess::nullDevice());
    connect(process_, &QProcess::finished, this, &VoiceMaking::ended);
    // Only FailedToStart goes to ended(), because Qt emits no finished signal in that case; after
    // other errors, finished still follows.
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) ended();
    });
    // One single-shot timer is made on the first job and reused; start() rearms it and ended()
    // stops it.
    if (!timer_) {
        timer_ = new QTimer(this);
        timer_->setSingleShot(true);
        connect(timer_, &QTimer::timeout, this, [this] {
            // Lets ended() report a timeout, rather than a crash, after the kill.
            timedOut_ = true;
            if (process_) process_->kill();
        });
    }
    process_->start(program_, voiceWorkerLimits() + QStringList{source, partial_});
    timer_->start(kTimeoutMs);
    return true;
}

void VoiceMaking::ended() {
    QProcess* process = process_;
    // A second signal for the same job finds process_ cleared and does nothing.
    if (!process) return;
    process_ = nullptr;
    timer_->stop();
    process->disconnect(this);
    const QString line = QString::fromUtf8(process->readAllStandardOutput()).trimmed();
    process->deleteLater();

    VoiceOutcome outcome;
    const QStringList words = line.split(u' ');
    // Success needs both an OK word and the output file, and it is checked before the timeout
    // flag.
    if (words.value(0) == u"OK" && QFileInfo(partial_).isFile()) {
        updates::syncToDisk(partial_);
        // One step, so that a failed replace keeps the old voice.
        std::error_code ec;
        std::filesystem::rename(std::filesystem::path(partial_.toStdU16String()),
                                std::filesystem::path(target_.toStdU16String()), ec);
        if (!ec) {
            updates::syncToDisk(folder_);
            outcome.ok = true;
            // The second word is the voice length in seconds, or 0 when it is missing or not a
            // number.
            outcome.voice = {QFileInfo(target_).fileName(), words.value(1).toDouble()};
        } else {
            outcome.code = QStringLiteral("writefailed");
        }
    } else if (timedOut_) {
        outcome.code = QStringLiteral("timeout");
    } else if (words.value(0) == u"ERR") {
        // The worker's own code is passed on; reasonText gives the unusable-file message for any
        // code it does not know.
        outcome.code = words.value(1);
    } else {
        outcome.code = QStringLiteral("crashed");
    }
    if (!outcome.ok) {
        // Any failure removes the temporary file, so only a complete voice ever replaces the old
        // one.
        QFile::remove(partial_);
        outcome.message = reasonText(outcome.code);
    }
    Q_EMIT finished(outcome);
}

}  // namespace qbt
