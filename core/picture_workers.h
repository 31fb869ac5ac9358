#pragma once

#include <QObject>
#include <QString>
#include <vector>

class QProcess;
class QTimer;

namespace qbt {

struct PictureJob {
    QString source;
    QString pagePath;
    QString thumbPath;
};

struct PictureOutcome {
    bool ok = false;
    // unsupported, damaged, toolarge, toomuchmemory, unreadable, writefailed, crashed, timeout
    QString code;
    QString message;
    int width = 0;
    int height = 0;
};

// Decodes photos in worker processes, one per core: a photo that crashes or hangs its worker
// costs that photo only. Results arrive as events; the window keeps repainting meanwhile.
// The workers share one memory budget: a photo is handed out, in order, only while the estimates
// (from its header) of the photos being decoded and its own fit in it, so a very large photo
// waits until it can be decoded alone; one that would not fit even alone is refused unread.
class PictureWorkerPool : public QObject {
    Q_OBJECT
  public:
    struct Options {
        QString program;
        int workers = 0;  // 0: one per core
        int timeoutMs = 30000;
        int cpuSeconds = 20;
        // For all workers together; 0: half of the machine's memory, at most what the costliest
        // picture can need.
        qint64 memoryBudget = 0;
    };

    // The budget of an import on this machine.
    static qint64 machineMemoryBudget();
    qint64 memoryBudget() const { return budget_; }

    explicit PictureWorkerPool(Options options, QObject* parent = nullptr);
    ~PictureWorkerPool() override;

    void start(std::vector<PictureJob> jobs);
    bool isRunning() const { return remaining_ > 0; }

    static QByteArray requestLine(const PictureJob& job);
    static PictureOutcome parseAnswer(const QByteArray& line);

  Q_SIGNALS:
    void jobStarted(int index);
    void jobDone(int index, const qbt::PictureOutcome& outcome);
    void finished();

  private:
    struct Slot {
        QProcess* process = nullptr;
        QTimer* timer = nullptr;
        int job = -1;
        qint64 memory = 0;  // the estimate of its photo
        QByteArray buffer;
    };
    void dispatch();
    qint64 estimate(int job) const;
    void complete(Slot& slot, const PictureOutcome& outcome);
    void settle(int job, const PictureOutcome& outcome);
    void readAnswers(Slot& slot);
    void processEnded(Slot& slot);
    void startProcess(Slot& slot);

    Options options_;
    std::vector<PictureJob> jobs_;
    std::vector<Slot> slots_;
    int next_ = 0;
    int remaining_ = 0;
    qint64 budget_ = 0;
    qint64 inFlight_ = 0;  // estimates of the photos being decoded
    bool dispatching_ = false;
};

}  // namespace qbt
