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
    QString code;  // unsupported, damaged, toolarge, unreadable, writefailed, crashed, timeout
    QString message;
    int width = 0;
    int height = 0;
};

// Decodes photos in worker processes, one per core: a photo that crashes or hangs its worker
// costs that photo only. Results arrive as events; the window keeps repainting meanwhile.
class PictureWorkerPool : public QObject {
    Q_OBJECT
  public:
    struct Options {
        QString program;
        int workers = 0;  // 0: one per core
        int timeoutMs = 30000;
        int memoryMb = 2048;  // a 100-megapixel PNG of 16 bits with alpha fits
        int cpuSeconds = 20;
    };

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
        QByteArray buffer;
    };
    void dispatch(Slot& slot);
    void complete(Slot& slot, const PictureOutcome& outcome);
    void readAnswers(Slot& slot);
    void processEnded(Slot& slot);
    void startProcess(Slot& slot);

    Options options_;
    std::vector<PictureJob> jobs_;
    std::vector<Slot> slots_;
    int next_ = 0;
    int remaining_ = 0;
};

}  // namespace qbt
