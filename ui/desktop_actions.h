#pragma once

#include "system_actions.h"

#include <functional>

namespace qbt {

// The real starts of programs and documents, and the real end of this program.
class DesktopActions : public SystemActions {
  public:
    // Runs before the program ends (closing the database, for one).
    void setBeforeExit(std::function<void()> beforeExit) { beforeExit_ = std::move(beforeExit); }

    bool startDetached(const QString& program, const QString& argumentText) override;
    ProgramRun* runAndWait(const QString& program, const QString& argumentText) override;
    bool openDocument(const QString& pathOrUrl) override;
    [[noreturn]] void endProgram(int exitCode) override;

  private:
    std::function<void()> beforeExit_;
};

}  // namespace qbt
