/*
 * Runs one photo import. start reads the highest picture and page numbers, locks the folder,
 * clears stale temporary files, and gives each source a temporary page path and thumbnail path for
 * the PictureWorkerPool. Workers finish in any order: jobDone stores each outcome, and commitReady
 * commits only the run of finished jobs from the front, so pages are numbered in the order chosen.
 * A commit renames the thumbnail and then the page into their final names, syncs the folder and
 * inserts the row; any failure removes that photo's files and adds a skip with its reason. end,
 * queued after the pool finishes, commits what remains and releases the pool and the lock.
 */
#include "picture_import.h"

#include "cut_off_work.h"
#include "database.h"
#include "helpers.h"
#include "pictures.h"
#include "update_install.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qbt {

namespace {
const QString kTempPrefix = QStringLiteral(".import-");

bool readNumber(Database& db, const QString& statement, qint64& value) {
    // The value must come from a successful query; it is read as an integer first, with a fallback
    // so that a decimal text such as "12.0" reads as 12.
    const QString text = db.queryValue(statement);
    if (!db.succeeded()) return false;
    bool ok = false;
    value = text.toLongLong(&ok);
    if (!ok) value = static_cast<qint64>(text.toDouble(&ok));
    return ok;
}

void removeFile(const QString& path) {
    // Dangling symlinks are removed too, since exists() alone misses them.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) QFile::remove(path);
}

// Puts a finished file in place, replacing a file of that name.
bool moveIntoPlace(const QString& from, const QString& to) {
    // QFile::rename does not overwrite, so a file already under the target name is removed first.
    removeFile(to);
    return QFile::rename(from, to);
}
}  // namespace

PictureImport::PictureImport(Database& db, QString ebookId, const QString& pictureFolder,
                             QString userID, const Clock& clock, PictureWorkerPool::Options workers,
                             QObject* parent)
    : QObject(parent),
      db_(db),
      ebookId_(std::move(ebookId)),
      folder_(QDir::fromNativeSeparators(pictureFolder)),
      userID_(std::move(userID)),
      clock_(clock),
      workers_(std::move(workers)) {
    // The trailing slash is chopped so that paths built with '/' get a single separator.
    if (folder_.endsWith(u'/')) folder_.chop(1);
}

// Codes not listed here, unreadable among them, fall through to the generic text.
QString PictureImport::reasonText(const QString& code) {
    if (code == u"unsupported") return QStringLiteral("不是可以加入的照片格式");
    if (code == u"damaged") return QStringLiteral("檔案已損壞或不完整");
    if (code == u"toolarge") return QStringLiteral("照片太大，超過一億像素");
    if (code == u"toomuchmemory") return QStringLiteral("照片太大，這台電腦的記憶體不足以讀取");
    if (code == u"writefailed") return QStringLiteral("無法寫入頁面檔案");
    if (code == u"timeout") return QStringLiteral("讀取太久，已停止");
    if (code == u"crashed") return QStringLiteral("讀取時發生錯誤");
    if (code == u"norow") return QStringLiteral("無法記錄到資料庫");
    return QStringLiteral("無法讀取這個檔案");
}

PictureImport::~PictureImport() = default;

bool PictureImport::start(const QStringList& sources) {
    if (running_) return false;
    // Reset first, so a failed start reports only this run's error.
    summary_ = ImportSummary();
    // Without the current numbers the photos would be numbered over existing pages.
    if (!readNumber(db_, sql::highestPictureNumber(ebookId_), highestPicture_) ||
        !readNumber(db_, sql::highestPageNumber(ebookId_), highestPage_)) {
        summary_.error = QStringLiteral("無法讀取這本電子書目前的頁碼，照片沒有加入。");
        return false;
    }
    // One import at a time in a folder; whatever a cut-off import left there is stale.
    lock_ = lockPictureFolder(folder_);
    if (!lock_) {
        summary_.error = QStringLiteral("另一個程式正在加入這本電子書的照片，請稍後再試。");
        return false;
    }
    // The lock is held, so no other import is using these temporary files.
    const QStringList leftovers =
        QDir(folder_).entryList({kTempPrefix + u'*'}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : leftovers) QFile::remove(folder_ + u'/' + name);

    sources_ = sources;
    // E.g. the third source gets page .import-<run>-3.jpg, and its thumbnail name is derived from
    // that file name.
    const QString run = randomCode(8);
    jobs_.clear();
    for (int i = 0; i < sources.size(); ++i) {
        const QString page = folder_ + u'/' + kTempPrefix + run + u'-' + QString::number(i + 1) +
                             QStringLiteral(".jpg");
        jobs_.push_back(
            {sources[i], page, folder_ + u'/' + thumbFileName(QFileInfo(page).fileName())});
    }
    // outcomes_ and done_ are indexed like jobs_; commitReady reads both.
    outcomes_.assign(jobs_.size(), PictureOutcome());
    done_.assign(jobs_.size(), 0);
    nextToCommit_ = 0;
    numbered_ = 0;
    finishedCount_ = 0;
    running_ = true;

    pool_ = std::make_unique<PictureWorkerPool>(workers_);
    const int total = static_cast<int>(jobs_.size());
    connect(pool_.get(), &PictureWorkerPool::jobStarted, this,
            [this, total](int index) { Q_EMIT reading(index + 1, total); });
    connect(pool_.get(), &PictureWorkerPool::jobDone, this,
            [this, total](int index, const PictureOutcome& outcome) {
                // The outcome and its flag are stored before commitReady so the committed prefix
                // can grow; progressed counts finished jobs, not committed ones.
                outcomes_[static_cast<size_t>(index)] = outcome;
                done_[static_cast<size_t>(index)] = 1;
                commitReady();
                Q_EMIT progressed(++finishedCount_, total);
            });
    // With no jobs the pool emits finished inside pool_->start. The queued connection makes end
    // run only after start has returned, and pool_.reset never deletes the pool while it is still
    // emitting.
    connect(pool_.get(), &PictureWorkerPool::finished, this, &PictureImport::end,
            Qt::QueuedConnection);
    pool_->start(jobs_);
    return true;
}

void PictureImport::end() {
    // Commits any finished job still waiting before the summary goes out.
    commitReady();
    pool_.reset();
    lock_.reset();
    running_ = false;
    Q_EMIT finished(summary_);
}

void PictureImport::commitReady() {
    // The loop stops at the first unfinished job; e.g. with done flags 1,1,0,1, jobs 0 and 1 are
    // committed and job 3 waits for job 2.
    while (nextToCommit_ < static_cast<int>(jobs_.size()) &&
           done_[static_cast<size_t>(nextToCommit_)]) {
        const size_t i = static_cast<size_t>(nextToCommit_++);
        const PictureJob& job = jobs_[i];
        const PictureOutcome& outcome = outcomes_[i];
        const QString chosen = QDir::toNativeSeparators(job.source);
        if (!outcome.ok) {
            removeFile(job.pagePath);
            removeFile(job.thumbPath);
            summary_.skipped.push_back({chosen, reasonText(outcome.code)});
            continue;
        }
        // numbered_ grows only on success, so failures take no number; e.g. with highestPicture_
        // 40 and the first photo skipped, the second photo becomes picture 41.
        const int number = numbered_ + 1;
        const QString name = pictureFileName(ebookId_, static_cast<int>(highestPicture_ + number));
        const QString page = folder_ + u'/' + name;
        const QString thumb = folder_ + u'/' + thumbFileName(name);
        // The thumbnail moves first; when the page move then fails, the moved thumbnail is
        // removed, so no thumbnail stays without its page.
        if (!QFileInfo::exists(job.pagePath) || !QFileInfo::exists(job.thumbPath) ||
            !moveIntoPlace(job.thumbPath, thumb) || !moveIntoPlace(job.pagePath, page)) {
            removeFile(job.pagePath);
            removeFile(job.thumbPath);
            removeFile(thumb);
            summary_.skipped.push_back({chosen, reasonText(QStringLiteral("writefailed"))});
            continue;
        }
        // The worker flushed the files; their new names reach the disk before the row does.
        updates::syncToDisk(folder_);
        const bool recorded = db_.executeSql(sql::pictureInsert(
            ebookId_, highestPicture_ + number, name, highestPage_ + number, userID_, clock_));
        db_.closeStatement();
        if (!recorded) {
            // No row: its files would only be overwritten by the next import.
            removeFile(page);
            removeFile(thumb);
            summary_.skipped.push_back({chosen, reasonText(QStringLiteral("norow"))});
            continue;
        }
        // The number is taken only once the row exists.
        numbered_ = number;
        ++summary_.imported;
    }
}

}  // namespace qbt
