#pragma once

#include "picture_workers.h"

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

namespace qbt {

// Makes the thumbnails of pages whose thumbnail has gone again, from the pages themselves, in the
// picture workers (a page file is read like any photo: a damaged one costs only its thumbnail).
// The new thumbnail is written under a hidden import name and renamed into place, so a cut-off
// repair leaves nothing that the next start does not clear.
class ThumbnailRepair : public QObject {
    Q_OBJECT
  public:
    ThumbnailRepair(const QString& pictureFolder, PictureWorkerPool::Options workers,
                    QObject* parent = nullptr);
    ~ThumbnailRepair() override;

    // pageFiles: file names in the picture folder. False when the folder is busy with another
    // import or repair (nothing started; finished() does not follow).
    bool start(const QStringList& pageFiles);

  Q_SIGNALS:
    void finished(int made);

  private:
    QString folder_;
    PictureWorkerPool::Options workers_;
    std::vector<PictureJob> jobs_;
    QStringList pages_;
    int made_ = 0;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<PictureWorkerPool> pool_;
};

}  // namespace qbt
