#pragma once

#include "clock.h"
#include "settings.h"
#include "system_actions.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <vector>

namespace qbt::test {

// A clock that shows whatever time the test sets.
class FixedClock : public Clock {
  public:
    explicit FixedClock(QDateTime t = QDateTime(QDate(2026, 12, 12), QTime(14, 15, 0)))
        : time_(std::move(t)) {}
    QDateTime now() const override { return time_; }
    void set(const QDateTime& t) { time_ = t; }

  private:
    QDateTime time_;
};

// Records starts, opens and the end of the program instead of doing them.
class RecordingActions : public SystemActions {
  public:
    struct Start {
        QString program;
        QString argumentText;
        bool waited;
    };
    bool startDetached(const QString& program, const QString& argumentText) override {
        starts.push_back({program, argumentText, false});
        return startResult;
    }
    ProgramRun* runAndWait(const QString& program, const QString& argumentText) override {
        starts.push_back({program, argumentText, true});
        return ProgramRun::ended(startResult);
    }
    bool openDocument(const QString& path) override {
        opened.append(path);
        return true;
    }
    void endProgram(int exitCode) override { exitCodes.push_back(exitCode); }

    std::vector<Start> starts;
    QStringList opened;
    std::vector<int> exitCodes;
    bool startResult = true;
};

// Starts programs for real and waits for them; records everything else.
class RunningActions : public RecordingActions {
  public:
    ProgramRun* runAndWait(const QString& program, const QString& argumentText) override;
};

// An installation folder of its own for one test: a fresh catalog built from the delivered
// schema and rows, and the empty folders of an installation.
class TempInstall {
  public:
    TempInstall();
    QString path() const { return dir_.path(); }
    QString databaseFile() const { return settings_.databaseFile; }
    const ProductSettings& settings() const { return settings_; }
    QString filePath(const QString& relative) const { return dir_.filePath(relative); }

  private:
    QTemporaryDir dir_;
    ProductSettings settings_;
};

// Runs a list of SQL statements against a catalog file outside the layer under test.
void runSqlDirect(const QString& databaseFile, const QString& sql);
// Reads one value outside the layer under test ("" for NULL or no row).
QString readSqlDirect(const QString& databaseFile, const QString& sql);

// Writes a file whole, making its folder; program marks it executable.
void writeFile(const QString& path, const QByteArray& bytes, bool program = false);
// The bytes of a file, or "<missing>".
QByteArray readFile(const QString& path);

QString sourceFile(const QString& relative);  // a file of the source tree
QString builtProgram(const QString& name);    // a program of the build tree

}  // namespace qbt::test
