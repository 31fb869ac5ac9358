/*
 * Runs the member server program in a temporary data folder that holds an "update" subfolder.
 * addMember and publish run one-shot commands of the same program through runProgram. start
 * launches "serve" on port 0 and keeps reading server.out until the "listening on" line gives the
 * real address, so url() stays empty until start succeeds. stop asks the server to end with
 * SIGTERM and kills it after five seconds, and the destructor calls stop.
 */
#pragma once

#include "child_process.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <memory>

namespace qbt::test {

// The real member server on a free loopback port, with its data in a folder of its own.
class ServerProcess {
  public:
    ServerProcess() { QDir(data_.path()).mkpath(QStringLiteral("update")); }
    ~ServerProcess() { stop(); }

    QString dataFolder() const { return data_.path(); }
    QString updateFolder() const { return data_.filePath(QStringLiteral("update")); }
    QString url() const { return url_; }

    bool addMember(const QString& account, const QString& school, const QString& password) {
        // The password goes to the command's standard input, followed by a newline. Success means
        // exit code 0.
        return run({"add-member", "--data", data_.path().toStdString(), account.toStdString(),
                    school.toStdString()},
                   password.toStdString() + '\n')
                   .exitCode == 0;
    }

    bool start() {
        ChildProcess::Options options;
        options.outputFile = data_.filePath(QStringLiteral("server.out")).toStdString();
        options.errorFile = data_.filePath(QStringLiteral("server.err")).toStdString();
        process_ = std::make_unique<ChildProcess>(
            program().toStdString(),
            std::vector<std::string>{"serve", "--data", data_.path().toStdString(), "--listen",
                                     "127.0.0.1:0"},
            options);
        const QRegularExpression listening(QStringLiteral("listening on ([0-9.]+):([0-9]+)\n"));
        // At most 3000 tries with a 20 ms sleep each, about a minute, ending early once the
        // process is gone. Each try rereads the whole output file.
        for (int i = 0; i < 3000 && process_->running(); ++i) {
            const auto m = listening.match(
                QString::fromUtf8(readFile(QString::fromStdString(options.outputFile))));
            if (m.hasMatch()) {
                url_ = QStringLiteral("http://%1:%2").arg(m.captured(1), m.captured(2));
                return true;
            }
            QThread::msleep(20);
        }
        return false;
    }

    void stop() {
        // Nothing happens when start was never called or the server has already ended, so
        // destroying the object after a failed start is harmless.
        if (!process_ || !process_->running()) return;
        process_->signal(SIGTERM);
        // waitForExit gives -1 when the server has not ended within the time.
        if (process_->waitForExit(std::chrono::seconds(5)) < 0) process_->kill();
    }

    // Publishes an update file with the server's own command and the test key.
    bool publish(const QString& file, const QString& version, const QString& target,
                 const QString& mode = QStringLiteral("program")) {
        const ProgramOutput done = run(
            {"publish-update", "--data", data_.path().toStdString(), "--key",
             sourceFile(QStringLiteral("tests/keys/update-test.key")).toStdString(), "--mode",
             mode.toStdString(), file.toStdString(), version.toStdString(), target.toStdString()});
        // The command's combined output is logged only when it fails.
        if (done.exitCode != 0) qWarning("%s", done.output.c_str());
        return done.exitCode == 0;
    }

    static QString program() { return builtProgram(QStringLiteral("server/QBT_Server")); }

  private:
    static ProgramOutput run(const std::vector<std::string>& arguments,
                             const std::string& input = {}) {
        return runProgram(program().toStdString(), arguments, input);
    }

    QTemporaryDir data_;
    // Members are destroyed in reverse order, so the process is gone before data_ removes its
    // folder.
    std::unique_ptr<ChildProcess> process_;
    QString url_;
};

}  // namespace qbt::test
