#pragma once

#include <QString>

namespace qbt::download {

// The file operations of the installer, so that a test can make any one of them fail.
class FileOps {
  public:
    virtual ~FileOps() = default;

    virtual bool exists(const QString& path) = 0;
    // False when the file could not be removed (or was not there).
    virtual bool remove(const QString& path) = 0;
    // Whole or nothing: the target either keeps its previous state or holds the complete copy,
    // with the permissions of the source. Replaces an existing target.
    virtual bool copy(const QString& from, const QString& to) = 0;
    // Moves a file to a name that does not exist yet.
    virtual bool rename(const QString& from, const QString& to) = 0;
};

// The real file system.
class RealFileOps : public FileOps {
  public:
    bool exists(const QString& path) override;
    bool remove(const QString& path) override;
    // Written under a temporary name in the target's folder and renamed over the target, so
    // that an interrupted copy never leaves half a file under the target's name.
    bool copy(const QString& from, const QString& to) override;
    bool rename(const QString& from, const QString& to) override;
};

}  // namespace qbt::download
