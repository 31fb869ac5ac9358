/*
 * Runs one piece of work at a time on a thread made for each start, with a fresh Cancellation for
 * each run that the work polls and that can stop a waiting call through its attached stop
 * function. Progress and the end reach listeners as signals queued to the job's own thread.
 */
#include "background_job.h"

#include <QThread>

namespace qbt {

void Cancellation::cancel() {
    // The flag is set before the lock is taken, so loops already see it while a stop function
    // runs.
    cancelled_.store(true);
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) stop_();
}

void Cancellation::attach(std::function<void()> stop) {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = std::move(stop);
}

void Cancellation::detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = nullptr;
}

BackgroundJob::BackgroundJob(QObject* parent) : QObject(parent) {}

BackgroundJob::~BackgroundJob() {
    if (!thread_) return;
    cancellation_->cancel();
    thread_->wait();
    delete thread_;
}

void BackgroundJob::start(std::function<void(BackgroundJob&)> work) {
    if (running_) return;
    if (thread_) {
        thread_->wait();
        delete thread_;
    }
    running_ = true;
    // A new Cancellation for each run keeps an earlier cancel from stopping this one.
    cancellation_ = std::make_shared<Cancellation>();
    thread_ = QThread::create([this, work = std::move(work)] { work(*this); });
    // With this as context, the lambda runs on the job's thread, not the worker's, so running_ is
    // cleared there before finished() is emitted.
    connect(thread_, &QThread::finished, this, [this] {
        running_ = false;
        Q_EMIT finished();
    });
    thread_->start();
}

void BackgroundJob::cancel() {
    cancellation_->cancel();
}

void BackgroundJob::report(const QString& text) {
    QMetaObject::invokeMethod(
        this, [this, text] { Q_EMIT progressed(text); }, Qt::QueuedConnection);
}

}  // namespace qbt
