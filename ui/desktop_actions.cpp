/*
 * Carries out the system actions: starts and opens pass to the free functions startDetached,
 * runAndWait and shellOpen, and endProgram runs the before-exit hook, then ends the process.
 */
#include "desktop_actions.h"

#include "helpers.h"
#include "program_run.h"
#include "ui_helpers.h"

#include <cstdio>
#include <cstdlib>

namespace qbt {

bool DesktopActions::startDetached(const QString& program, const QString& argumentText) {
    return qbt::startDetached(program, argumentText);
}

ProgramRun* DesktopActions::runAndWait(const QString& program, const QString& argumentText) {
    return qbt::runAndWait(program, argumentText);
}

bool DesktopActions::openDocument(const QString& pathOrUrl) {
    return shellOpen(pathOrUrl);
}

void DesktopActions::endProgram(int exitCode) {
    if (beforeExit_) beforeExit_();
    // std::_Exit neither flushes stdio buffers nor runs destructors, so buffered output is written
    // out here first.
    std::fflush(nullptr);
    // At once: no further window events may run.
    std::_Exit(exitCode);
}

}  // namespace qbt
