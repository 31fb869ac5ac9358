/*
 * Shared helpers for the installer tests: writing and reading files with set permissions, listing
 * folders, a temporary folder layout, and a file-operations double that fails on demand.
 * InstallerFolders makes a source folder, an install folder with a non-ASCII path, and an ini file
 * naming that install folder, then gives paths and InstallOptions built from them. FailingFileOps
 * passes each operation to RealFileOps unless a fault registered with failOn matches the operation
 * and path.
 */
#pragma once

#include "file_ops.h"
#include "installer.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

namespace qbt::download::test {

// Owner read, write and execute plus group and other read and execute, the usual mode for an
// executable file.
inline constexpr QFileDevice::Permissions kProgramPermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
    QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser | QFileDevice::ReadGroup |
    QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
inline constexpr QFileDevice::Permissions kPlainPermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
    QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;

inline void writeFile(const QString& path, const QByteArray& bytes,
                      QFileDevice::Permissions permissions = kProgramPermissions) {
    QFile f(path);
    // The ASSERT macros return from this void helper on failure, so the permissions are set only
    // after every byte was written and the file closed.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
    f.close();
    ASSERT_TRUE(f.setPermissions(permissions));
}

// The contents, or "<missing>" when there is no such file.
inline QByteArray readFile(const QString& path) {
    QFile f(path);
    // Any file that cannot be opened for reading, not only a missing one, gives the marker.
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll();
}

inline QStringList listing(const QString& folder) {
    // Hidden entries and subfolders are included and sorted by name, so leftover backups or
    // folders show up in a comparison.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// A source folder with the downloaded files and an installation folder recorded in an ini file,
// all in a temporary folder of their own.
class InstallerFolders {
  public:
    InstallerFolders() {
        EXPECT_TRUE(root_.isValid());
        QDir(root_.path()).mkpath(QStringLiteral("newUpdate"));
        QDir(root_.path()).mkpath(QStringLiteral("安裝/QUILLBY電子書工具"));
        QSettings ini(settingsFile(), QSettings::IniFormat);
        // The QSettings object is destroyed at the end of the constructor, which writes the ini
        // file to disk.
        ini.setValue(QString::fromUtf8(kInstallPathKey), install());
    }
    QString source() const { return root_.filePath(QStringLiteral("newUpdate")); }
    QString install() const { return root_.filePath(QStringLiteral("安裝/QUILLBY電子書工具")); }
    QString settingsFile() const { return root_.filePath(QStringLiteral("settings.ini")); }
    QString root() const { return root_.path(); }
    QString sourceFile(const QString& name) const { return QDir(source()).filePath(name); }
    QString installFile(const QString& name) const { return QDir(install()).filePath(name); }

    InstallOptions options() const {
        InstallOptions o;
        o.sourceFolder = source();
        o.settingsFile = settingsFile();
        // Matches the file name placeInstaller uses for the program in the source folder.
        o.ownName = QStringLiteral("DownLoad");
        return o;
    }

  private:
    QTemporaryDir root_;
};

// The real file system, except for one operation on one path, which fails: refused (reports
// failure, does nothing) or silent (reports success, does nothing).
class FailingFileOps : public RealFileOps {
  public:
    enum class Op { Remove, Keep, Stage, Replace };
    enum class Mode { Refused, Silent };

    // times: how many calls fail before the operation works again (-1: every call).
    void failOn(Op op, const QString& path, Mode mode = Mode::Refused, int times = -1) {
        faults_.push_back({op, QDir::cleanPath(path), mode, times});
    }

    bool remove(const QString& path) override {
        // A matching fault returns without calling the real operation: Silent reports success,
        // Refused reports failure.
        if (const Fault* f = fault(Op::Remove, path)) return f->mode == Mode::Silent;
        return RealFileOps::remove(path);
    }
    bool keep(const QString& file, const QString& copy) override {
        // keep is matched on the copy's path and stage on its destination, so failOn must be given
        // those paths.
        if (const Fault* f = fault(Op::Keep, copy)) return f->mode == Mode::Silent;
        return RealFileOps::keep(file, copy);
    }
    bool stage(const QString& from, const QString& to) override {
        if (const Fault* f = fault(Op::Stage, to)) return f->mode == Mode::Silent;
        return RealFileOps::stage(from, to);
    }
    bool replace(const QString& to) override {
        if (const Fault* f = fault(Op::Replace, to)) return f->mode == Mode::Silent;
        return RealFileOps::replace(to);
    }

  private:
    struct Fault {
        Op op;
        QString path;
        Mode mode;
        int times;
    };
    // Faults are checked in the order they were added and the first live match wins. times counts
    // down to zero, which disables the fault, while -1 is never decremented. For example,
    // failOn(Remove, p, Refused, 2) refuses two removes of p and lets the third run.
    const Fault* fault(Op op, const QString& path) {
        for (Fault& f : faults_) {
            if (f.op != op || f.path != QDir::cleanPath(path) || f.times == 0) continue;
            if (f.times > 0) --f.times;
            return &f;
        }
        return nullptr;
    }
    std::vector<Fault> faults_;
};

}  // namespace qbt::download::test
