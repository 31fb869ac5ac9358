#include "file_ops.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace qbt::download {

bool RealFileOps::exists(const QString& path) {
    return QFileInfo::exists(path);
}

bool RealFileOps::remove(const QString& path) {
    return QFile::remove(path);
}

bool RealFileOps::copy(const QString& from, const QString& to) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) return false;
    QSaveFile target(to);
    target.setDirectWriteFallback(false);  // never write into the target itself
    if (!target.open(QIODevice::WriteOnly)) return false;
    constexpr qint64 kChunk = 1 << 20;
    for (;;) {
        const QByteArray chunk = source.read(kChunk);
        if (chunk.isEmpty()) break;  // the end, or a read error (checked below)
        if (target.write(chunk) != chunk.size()) {
            target.cancelWriting();
            break;
        }
    }
    if (source.error() != QFileDevice::NoError) target.cancelWriting();
    // Programs must stay runnable: the copy carries the execute bits of the source.
    if (!target.setPermissions(source.permissions())) target.cancelWriting();
    return target.commit();
}

bool RealFileOps::rename(const QString& from, const QString& to) {
    return QFile::rename(from, to);
}

}  // namespace qbt::download
