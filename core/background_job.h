#pragma once
// Work that would keep a window from repainting (network calls, downloads) runs as a job on a
// thread of its own; the window hears of its progress and its end through signals.

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

namespace qbt {

// Shared by a job and the calls it makes. Cancelling ends a network call at once (its connection
// is shut down) and loops stop at their next step.
class Cancellation {
  public:
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }

    // The call in flight names how to stop it while it waits; detach when it is over.
    void attach(std::function<void()> stop);
    void detach();

  private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::function<void()> stop_;
};

class BackgroundJob : public QObject {
    Q_OBJECT
  public:
    explicit BackgroundJob(QObject* parent = nullptr);
    // Cancels the work and waits for it to end.
    ~BackgroundJob() override;

    // Runs work on a thread of its own. work gets this job to report progress; everything else it
    // needs it takes by value. finished() follows on this object's thread.
    void start(std::function<void(BackgroundJob&)> work);
    void cancel();
    bool isRunning() const { return running_; }
    const std::shared_ptr<Cancellation>& cancellation() const { return cancellation_; }

    // Called from the work: arrives as progressed() on this object's thread.
    void report(const QString& text);

  Q_SIGNALS:
    void progressed(const QString& text);
    void finished();

  private:
    std::shared_ptr<Cancellation> cancellation_ = std::make_shared<Cancellation>();
    QThread* thread_ = nullptr;
    bool running_ = false;
};

}  // namespace qbt
