#pragma once

#include <QObject>
#include <QString>

namespace qbt {

// A started program that its caller waits for without blocking its window: finished arrives on
// the caller's thread once the program has ended (true, whatever its exit code) or could not be
// started (false). The run deletes itself after finished.
class ProgramRun : public QObject {
    Q_OBJECT
  public:
    // A run that ends at once with the given result (for starters that start nothing).
    static ProgramRun* ended(bool started);

  Q_SIGNALS:
    void finished(bool started);

  private:
    ProgramRun() = default;
    // Always delivered from the event loop: a start can fail inside QProcess::start, before the
    // caller has connected to finished.
    void end(bool started);

    bool ended_ = false;

    friend ProgramRun* runAndWait(const QString& program, const QString& argumentText);
};

// Starts the program (argumentText as one argument, none when empty) and waits for its end
// without blocking: the returned run says when it has ended.
ProgramRun* runAndWait(const QString& program, const QString& argumentText = {});

// Starts the program without waiting for it.
bool startDetached(const QString& program, const QString& argumentText = {});

}  // namespace qbt
