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
    // Keeps the file's current version under the name copy (replacing an older one).
    virtual bool keep(const QString& file, const QString& copy) = 0;
    // Writes a complete copy of from beside to, flushed to disk, with the permissions of from;
    // to itself is not touched yet.
    virtual bool stage(const QString& from, const QString& to) = 0;
    // The staged copy takes the name to in one step, replacing what was there.
    virtual bool replace(const QString& to) = 0;
    // Removes a staged copy that did not take its name.
    virtual void discardStaged(const QString& to) = 0;
};

// The real file system: at every moment each file is either its old or its new version, whole.
class RealFileOps : public FileOps {
  public:
    bool exists(const QString& path) override;
    bool remove(const QString& path) override;
    bool keep(const QString& file, const QString& copy) override;
    bool stage(const QString& from, const QString& to) override;
    bool replace(const QString& to) override;
    void discardStaged(const QString& to) override;
};

}  // namespace qbt::download
