#include "picture_workers.h"

#include "request.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <QTimer>

namespace qbt {

PictureWorkerPool::PictureWorkerPool(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    const int count =
        options_.workers > 0 ? options_.workers : qMax(1, QThread::idealThreadCount());
    slots_.resize(static_cast<size_t>(count));
}

PictureWorkerPool::~PictureWorkerPool() {
    for (Slot& slot : slots_) {
        if (!slot.process) continue;
        slot.process->disconnect(this);
        slot.process->kill();
        slot.process->waitForFinished(2000);
        delete slot.process;
    }
}

QByteArray PictureWorkerPool::requestLine(const PictureJob& job) {
    const std::string line = picture::encodeRequest(
        job.source.toStdString(), job.pagePath.toStdString(), job.thumbPath.toStdString());
    return QByteArray(line.data(), static_cast<qsizetype>(line.size()));
}

PictureOutcome PictureWorkerPool::parseAnswer(const QByteArray& line) {
    PictureOutcome outcome;
    picture::WorkerAnswer answer;
    if (!picture::decodeAnswer(std::string_view(line.constData(), static_cast<size_t>(line.size())),
                               answer)) {
        outcome.code = QStringLiteral("unreadable");
        return outcome;
    }
    outcome.ok = answer.ok;
    outcome.width = answer.width;
    outcome.height = answer.height;
    outcome.code = QString::fromStdString(answer.code);
    outcome.message = QString::fromStdString(answer.message);
    return outcome;
}

void PictureWorkerPool::start(std::vector<PictureJob> jobs) {
    jobs_ = std::move(jobs);
    next_ = 0;
    remaining_ = static_cast<int>(jobs_.size());
    if (remaining_ == 0) {
        Q_EMIT finished();
        return;
    }
    for (Slot& slot : slots_) dispatch(slot);
}

void PictureWorkerPool::startProcess(Slot& slot) {
    slot.process = new QProcess(this);
    slot.process->setStandardErrorFile(QProcess::nullDevice());
    slot.buffer.clear();
    Slot* s = &slot;
    connect(slot.process, &QProcess::readyReadStandardOutput, this, [this, s] { readAnswers(*s); });
    connect(slot.process, &QProcess::finished, this, [this, s] { processEnded(*s); });
    connect(slot.process, &QProcess::errorOccurred, this, [this, s](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) processEnded(*s);
    });
    slot.process->start(
        options_.program,
        {QStringLiteral("--memory-mb"), QString::number(options_.memoryMb),
         QStringLiteral("--cpu-seconds"), QString::number(options_.cpuSeconds),
         QStringLiteral("--parent"), QString::number(QCoreApplication::applicationPid())});
    if (!slot.timer) {
        slot.timer = new QTimer(this);
        slot.timer->setSingleShot(true);
        connect(slot.timer, &QTimer::timeout, this, [s] {
            if (s->process) s->process->kill();  // its end reports the photo
        });
    }
}

void PictureWorkerPool::dispatch(Slot& slot) {
    if (next_ >= static_cast<int>(jobs_.size())) {
        // Nothing left for this worker: let it end with the end of its input.
        if (slot.process) slot.process->closeWriteChannel();
        return;
    }
    if (!slot.process) startProcess(slot);
    slot.job = next_++;
    Q_EMIT jobStarted(slot.job);
    slot.process->write(requestLine(jobs_[static_cast<size_t>(slot.job)]));
    slot.timer->start(options_.timeoutMs);
}

void PictureWorkerPool::complete(Slot& slot, const PictureOutcome& outcome) {
    const int job = slot.job;
    slot.job = -1;
    slot.timer->stop();
    --remaining_;
    Q_EMIT jobDone(job, outcome);
    if (remaining_ == 0) {
        Q_EMIT finished();
        return;
    }
    dispatch(slot);
}

void PictureWorkerPool::readAnswers(Slot& slot) {
    if (!slot.process) return;
    slot.buffer += slot.process->readAllStandardOutput();
    qsizetype end;
    while ((end = slot.buffer.indexOf('\n')) >= 0) {
        const QByteArray line = slot.buffer.left(end);
        slot.buffer.remove(0, end + 1);
        if (slot.job >= 0) complete(slot, parseAnswer(line));
    }
}

void PictureWorkerPool::processEnded(Slot& slot) {
    QProcess* process = slot.process;
    if (!process) return;
    const bool timedOut = slot.timer && !slot.timer->isActive() && slot.job >= 0 &&
                          process->exitStatus() == QProcess::CrashExit;
    slot.process = nullptr;
    process->disconnect(this);
    process->deleteLater();
    if (slot.job < 0) return;
    PictureOutcome outcome;
    outcome.code = timedOut ? QStringLiteral("timeout") : QStringLiteral("crashed");
    // The next photo gets a fresh worker.
    complete(slot, outcome);
}

}  // namespace qbt
