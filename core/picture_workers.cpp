/*
 * Runs photo jobs in separate worker processes, one slot per worker, under a memory budget they
 * share. dispatch gives the next job, in order, to each idle slot when its header-based estimate
 * fits beside the memory already in flight. A job whose estimate alone exceeds the budget is
 * refused, and a worker's input is closed when no jobs remain. A worker answers on stdout with one
 * line per request; readAnswers splits the lines and complete frees the slot's memory, reports the
 * job and dispatches again. A worker that ends while holding a job reports it as timeout or
 * crashed, and its slot starts a fresh process for the next job; finished follows once remaining_
 * reaches zero.
 */
#include "picture_workers.h"

#include "helpers.h"
#include "memory_estimate.h"
#include "picture_header.h"
#include "request.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <QTimer>

namespace qbt {

PictureWorkerPool::PictureWorkerPool(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    // A worker count of 0 or less means the ideal thread count, at least 1; a budget of 0 or less
    // means the machine budget.
    const int count =
        options_.workers > 0 ? options_.workers : qMax(1, QThread::idealThreadCount());
    slots_.resize(static_cast<size_t>(count));
    budget_ = options_.memoryBudget > 0 ? options_.memoryBudget : machineMemoryBudget();
}

qint64 PictureWorkerPool::machineMemoryBudget() {
    const qint64 most = picture::largestDecodeMemoryBytes();
    const qint64 half = physicalMemoryBytes() / 2;
    // Half the physical memory, capped at the largest decode; when physical memory is unknown, the
    // largest decode alone is used. E.g. a 16 GB machine gives 8 GB unless the largest decode is
    // smaller.
    return half > 0 ? qMin(half, most) : most;
}

PictureWorkerPool::~PictureWorkerPool() {
    for (Slot& slot : slots_) {
        if (!slot.process) continue;
        // Disconnecting first keeps the kill's signals from reaching processEnded while the pool
        // is being destroyed.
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
        // A line that cannot be parsed counts as a failed photo, not as a protocol stop.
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
    inFlight_ = 0;
    remaining_ = static_cast<int>(jobs_.size());
    // With no jobs, finished is emitted at once and no process starts.
    if (remaining_ == 0) {
        Q_EMIT finished();
        return;
    }
    dispatch();
}

qint64 PictureWorkerPool::estimate(int job) const {
    // The header only: bounded reads, no decoder in this process.
    const QString& source = jobs_[static_cast<size_t>(job)].source;
    return picture::decodeMemoryBytes(picture::readPictureHeader(source.toStdString()));
}

void PictureWorkerPool::startProcess(Slot& slot) {
    slot.process = new QProcess(this);
    slot.process->setStandardErrorFile(QProcess::nullDevice());
    slot.buffer.clear();
    Slot* s = &slot;
    connect(slot.process, &QProcess::readyReadStandardOutput, this, [this, s] { readAnswers(*s); });
    connect(slot.process, &QProcess::finished, this, [this, s] { processEnded(*s); });
    connect(slot.process, &QProcess::errorOccurred, this, [this, s](QProcess::ProcessError error) {
        // QProcess emits no finished signal for a process that failed to start, so this is the
        // only way its job gets reported.
        if (error == QProcess::FailedToStart) processEnded(*s);
    });
    // E.g. a 2 GB budget gives --memory-mb 2560.
    slot.process->start(
        options_.program,
        // A worker's address space: the whole budget, and room for its libraries and threads.
        {QStringLiteral("--memory-mb"), QString::number(budget_ / (1024 * 1024) + 512),
         QStringLiteral("--cpu-seconds"), QString::number(options_.cpuSeconds),
         QStringLiteral("--parent"), QString::number(QCoreApplication::applicationPid())});
    // The timer is created once per slot and reused by each process the slot starts.
    if (!slot.timer) {
        slot.timer = new QTimer(this);
        slot.timer->setSingleShot(true);
        connect(slot.timer, &QTimer::timeout, this, [s] {
            if (s->process) s->process->kill();  // its end reports the photo
        });
    }
}

void PictureWorkerPool::dispatch() {
    if (dispatching_) return;  // a refusal below reports back into here
    dispatching_ = true;
    for (Slot& slot : slots_) {
        if (slot.job >= 0) continue;
        while (next_ < static_cast<int>(jobs_.size())) {
            const qint64 memory = estimate(next_);
            // An estimate within the budget waits for room, while one over the budget is refused
            // below.
            if (memory <= budget_) {
                // Waits, in order, for the memory of the photos being decoded.
                if (inFlight_ > 0 && inFlight_ + memory > budget_) break;
                if (!slot.process) startProcess(slot);
                slot.job = next_++;
                slot.memory = memory;
                inFlight_ += memory;
                Q_EMIT jobStarted(slot.job);
                slot.process->write(requestLine(jobs_[static_cast<size_t>(slot.job)]));
                slot.timer->start(options_.timeoutMs);
                break;
            }
            // Such a job never fits, so it is settled at once and the loop tries the next job for
            // this slot.
            PictureOutcome refused;
            refused.code = QStringLiteral("toomuchmemory");
            settle(next_++, refused);
        }
        // Nothing left for this worker: let it end with the end of its input.
        if (slot.job < 0 && next_ >= static_cast<int>(jobs_.size()) && slot.process)
            slot.process->closeWriteChannel();
    }
    dispatching_ = false;
    // Refusals alone can settle the last jobs, so the end is checked here too.
    if (remaining_ == 0) Q_EMIT finished();
}

void PictureWorkerPool::settle(int job, const PictureOutcome& outcome) {
    --remaining_;
    Q_EMIT jobDone(job, outcome);
}

// The slot and its memory are freed, and its timer stopped, before the job is reported, so the
// dispatch below sees the slot idle and the timer cannot kill the next job.
void PictureWorkerPool::complete(Slot& slot, const PictureOutcome& outcome) {
    const int job = slot.job;
    slot.job = -1;
    inFlight_ -= slot.memory;
    slot.memory = 0;
    slot.timer->stop();
    settle(job, outcome);
    if (remaining_ == 0) {
        Q_EMIT finished();
        return;
    }
    dispatch();
}

void PictureWorkerPool::readAnswers(Slot& slot) {
    if (!slot.process) return;
    // Output can arrive in pieces; the buffer keeps a partial line until its newline arrives.
    slot.buffer += slot.process->readAllStandardOutput();
    qsizetype end;
    while ((end = slot.buffer.indexOf('\n')) >= 0) {
        const QByteArray line = slot.buffer.left(end);
        slot.buffer.remove(0, end + 1);
        // A line that arrives while the slot holds no job is dropped.
        if (slot.job >= 0) complete(slot, parseAnswer(line));
    }
}

void PictureWorkerPool::processEnded(Slot& slot) {
    QProcess* process = slot.process;
    if (!process) return;
    // The timer fired while a job was held and the process was killed, which Qt reports as a crash
    // exit.
    const bool timedOut = slot.timer && !slot.timer->isActive() && slot.job >= 0 &&
                          process->exitStatus() == QProcess::CrashExit;
    // Clearing the slot's process makes the next dispatch start a new one for this slot.
    slot.process = nullptr;
    process->disconnect(this);
    // deleteLater, because this runs inside the process's own signal.
    process->deleteLater();
    // A worker that ends between jobs, e.g. after its input was closed, has nothing to report.
    if (slot.job < 0) return;
    PictureOutcome outcome;
    outcome.code = timedOut ? QStringLiteral("timeout") : QStringLiteral("crashed");
    // The next photo gets a fresh worker.
    complete(slot, outcome);
}

}  // namespace qbt
