/*
 * Rebuilds lost thumbnails by passing each page file through the picture worker pool as if it were
 * a new import, then renaming the thumbnail it yields into the page's thumbnail name. start()
 * takes the picture folder's lock, builds one job per page under a hidden scratch name, and wires
 * two pool signals: one handles each finished job, the other runs once at the end to drop the
 * pool, flush the folder, release the lock and report the count made.
 */
#include "thumbnail_repair.h"

#include "cut_off_work.h"
#include "helpers.h"
#include "update_install.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qbt {

ThumbnailRepair::ThumbnailRepair(const QString& pictureFolder, PictureWorkerPool::Options workers,
                                 QObject* parent)
    : QObject(parent),
      folder_(QDir::fromNativeSeparators(pictureFolder)),
      workers_(std::move(workers)) {
    // Dropping the trailing slash keeps every folder_ + '/' + name free of a double slash.
    if (folder_.endsWith(u'/')) folder_.chop(1);
}

ThumbnailRepair::~ThumbnailRepair() = default;

bool ThumbnailRepair::start(const QStringList& pageFiles) {
    // A second start while a pool still runs, or an empty list, returns false before the lock is
    // taken.
    if (pool_ || pageFiles.isEmpty()) return false;
    lock_ = lockPictureFolder(folder_);
    if (!lock_) return false;
    // The import's prefix: what a cut-off repair leaves is cleared with an import's left-overs.
    const QString run = QStringLiteral(".import-thumb-") + randomCode(8) + u'-';
    pages_ = pageFiles;
    jobs_.clear();
    for (int i = 0; i < pageFiles.size(); ++i) {
        const QString scratch =
            folder_ + u'/' + run + QString::number(i + 1) + QStringLiteral(".jpg");
        jobs_.push_back({folder_ + u'/' + pageFiles[i], scratch,
                         folder_ + u'/' + thumbFileName(QFileInfo(scratch).fileName())});
    }
    made_ = 0;
    pool_ = std::make_unique<PictureWorkerPool>(workers_);
    connect(pool_.get(), &PictureWorkerPool::jobDone, this,
            [this](int index, const PictureOutcome& outcome) {
                const PictureJob& job = jobs_[static_cast<size_t>(index)];
                const QString thumb =
                    folder_ + u'/' + thumbFileName(pages_[static_cast<int>(index)]);
                // The page made on the way is the page again: only its thumbnail is wanted.
                QFile::remove(job.pagePath);
                // A thumbnail that has appeared meanwhile is left alone; the new one is then
                // deleted on the next line.
                if (outcome.ok && !QFileInfo::exists(thumb) && QFile::rename(job.thumbPath, thumb))
                    ++made_;
                QFile::remove(job.thumbPath);
            });
    // Queued, so the pool is destroyed only after its own finished emission has returned.
    connect(
        pool_.get(), &PictureWorkerPool::finished, this,
        [this] {
            pool_.reset();
            updates::syncToDisk(folder_);
            lock_.reset();
            Q_EMIT finished(made_);
        },
        Qt::QueuedConnection);
    pool_->start(jobs_);
    return true;
}

}  // namespace qbt
