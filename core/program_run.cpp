/*
 * Starts external programs either detached or as a ProgramRun that owns its QProcess, so both are
 * deleted together once the run deletes itself.
 */
#include "program_run.h"

#include <QProcess>

namespace qbt {

namespace {
QStringList argumentList(const QString& argumentText) {
    // The whole text is one argument, spaces and all.
    return argumentText.isEmpty() ? QStringList() : QStringList{argumentText};
}
}  // namespace

ProgramRun* runAndWait(const QString& program, const QString& argumentText) {
    auto* run = new ProgramRun;
    auto* process = new QProcess(run);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    // finished also follows a crash, so only FailedToStart ends the run from errorOccurred, and
    // end ignores any second call.
    QObject::connect(process, &QProcess::finished, run, [run] { run->end(true); });
    QObject::connect(process, &QProcess::errorOccurred, run, [run](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) run->end(false);
    });
    process->start(program, argumentList(argumentText));
    return run;
}

ProgramRun* ProgramRun::ended(bool started) {
    auto* run = new ProgramRun;
    run->end(started);
    return run;
}

void ProgramRun::end(bool started) {
    if (ended_) return;
    ended_ = true;
    QMetaObject::invokeMethod(
        this,
        [this, started] {
            Q_EMIT finished(started);
            // deleteLater after the emit lets the slots still use the run while finished is
            // delivered.
            deleteLater();
        },
        Qt::QueuedConnection);
}

bool startDetached(const QString& program, const QString& argumentText) {
    return QProcess::startDetached(program, argumentList(argumentText));
}

}  // namespace qbt
