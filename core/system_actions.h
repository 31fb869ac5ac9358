#pragma once

#include "program_run.h"

#include <QString>

namespace qbt {

// Starting other programs, opening documents and ending this program. Windows reach these
// only through this interface so that tests can observe them.
class SystemActions {
  public:
    virtual ~SystemActions() = default;

    // Starts the program beside this one. argumentText arrives as one argument.
    virtual bool startDetached(const QString& program, const QString& argumentText) = 0;
    // Starts the program; the run says when it has ended or that it could not start. The
    // caller's window keeps painting meanwhile.
    virtual ProgramRun* runAndWait(const QString& program, const QString& argumentText) = 0;
    // Opens a document, folder or web address with the program associated with it.
    virtual bool openDocument(const QString& pathOrUrl) = 0;
    // Ends this program at once. In tests it only records the request and returns.
    virtual void endProgram(int exitCode) = 0;
};

// Starts nothing and ends nothing: for tools that show windows without a desktop around them.
class InertActions : public SystemActions {
  public:
    bool startDetached(const QString&, const QString&) override { return true; }
    ProgramRun* runAndWait(const QString&, const QString&) override {
        return ProgramRun::ended(true);
    }
    bool openDocument(const QString&) override { return true; }
    void endProgram(int) override {}
};

}  // namespace qbt
