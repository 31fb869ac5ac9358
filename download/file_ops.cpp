/*
 * Maps each installer file operation onto the atomic copy helpers of the updates module, turning
 * their statuses into plain success flags.
 */
#include "file_ops.h"

#include "update_install.h"

#include <QFile>
#include <QFileInfo>

namespace qbt::download {

bool RealFileOps::exists(const QString& path) {
    return QFileInfo::exists(path);
}

bool RealFileOps::remove(const QString& path) {
    return QFile::remove(path);
}

bool RealFileOps::keep(const QString& file, const QString& copy) {
    return updates::keepCopy(file, copy).ok();
}

bool RealFileOps::stage(const QString& from, const QString& to) {
    // Programs must stay runnable: the copy carries the execute bits of the source.
    return updates::stageCopy(from, to, QFile::permissions(from)).ok();
}

bool RealFileOps::replace(const QString& to) {
    return updates::replaceWithStaged(to).ok();
}

// The staged name comes from the same updates::stagedPathFor that installUpdate checks after
// replace, so this removes exactly the file that check looks for.
void RealFileOps::discardStaged(const QString& to) {
    QFile::remove(updates::stagedPathFor(to));
}

}  // namespace qbt::download
