#pragma once

#include "test_support.h"

#include <gtest/gtest.h>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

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
        QProcess p;
        p.start(program(), {QStringLiteral("add-member"), QStringLiteral("--data"), data_.path(),
                            account, school});
        p.write(password.toUtf8() + '\n');
        p.closeWriteChannel();
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0;
    }

    bool start() {
        process_.start(program(), {QStringLiteral("serve"), QStringLiteral("--data"), data_.path(),
                                   QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
        QByteArray out;
        const QRegularExpression listening(QStringLiteral("listening on ([0-9.]+):([0-9]+)"));
        for (int i = 0; i < 100 && process_.state() != QProcess::NotRunning; ++i) {
            process_.waitForReadyRead(100);
            out += process_.readAllStandardOutput();
            const auto m = listening.match(QString::fromUtf8(out));
            if (m.hasMatch()) {
                url_ = QStringLiteral("http://%1:%2").arg(m.captured(1), m.captured(2));
                return true;
            }
        }
        return false;
    }

    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) process_.kill();
        process_.waitForFinished(5000);
    }

    // Publishes an update file with the server's own command and the test key.
    bool publish(const QString& file, const QString& version, const QString& target,
                 const QString& mode = QStringLiteral("program")) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program(),
                {QStringLiteral("publish-update"), QStringLiteral("--data"), data_.path(),
                 QStringLiteral("--key"), sourceFile(QStringLiteral("tests/keys/update-test.key")),
                 QStringLiteral("--mode"), mode, file, version, target});
        const bool done =
            p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (!done) qWarning("%s", p.readAll().constData());
        return done;
    }

    static QString program() { return builtProgram(QStringLiteral("server/QBT_Server")); }

  private:
    QTemporaryDir data_;
    QProcess process_;
    QString url_;
};

}  // namespace qbt::test
