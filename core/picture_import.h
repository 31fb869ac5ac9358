#pragma once

#include "clock.h"
#include "picture_workers.h"

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace qbt {

class Database;

struct ImportSkip {
    QString file;    // the file as the teacher chose it
    QString reason;  // said to the teacher
};

struct ImportSummary {
    QString error;  // the run could not start: nothing was written
    int imported = 0;
    std::vector<ImportSkip> skipped;
};

// One import run, as a job: every chosen photo becomes a page and a thumbnail in the e-book's
// picture folder and one picture row, numbered after the existing pictures in the order chosen.
// Photos are decoded by the worker pool while the window goes on; pages are flushed, renamed into
// place and recorded in that order, so a photo that fails takes no number and leaves no file.
class PictureImport : public QObject {
    Q_OBJECT
  public:
    PictureImport(Database& db, QString ebookId, const QString& pictureFolder, QString userID,
                  const Clock& clock, PictureWorkerPool::Options workers,
                  QObject* parent = nullptr);
    ~PictureImport() override;

    // Starts the run; finished() follows when every photo is done. False when it cannot start
    // (summary().error says why; nothing was written and finished() does not follow).
    bool start(const QStringList& sources);
    bool isRunning() const { return running_; }
    const ImportSummary& summary() const { return summary_; }

    static QString reasonText(const QString& code);

  Q_SIGNALS:
    void reading(int index, int total);  // photo index (from 1) handed to a worker
    void progressed(int done, int total);
    void finished(const qbt::ImportSummary& summary);

  private:
    void commitReady();
    void end();

    Database& db_;
    QString ebookId_;
    QString folder_;
    QString userID_;
    const Clock& clock_;
    PictureWorkerPool::Options workers_;

    QStringList sources_;
    std::vector<PictureJob> jobs_;
    std::vector<PictureOutcome> outcomes_;
    std::vector<char> done_;
    int nextToCommit_ = 0;
    qint64 highestPicture_ = 0;
    qint64 highestPage_ = 0;
    int numbered_ = 0;
    int finishedCount_ = 0;
    bool running_ = false;
    ImportSummary summary_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<PictureWorkerPool> pool_;
};

}  // namespace qbt
