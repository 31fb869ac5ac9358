/*
 * Offers the machine's IPv4 addresses for sharing and runs the share server as a child process,
 * learning its state from lines on its standard output. start launches it, and readLines turns
 * "serving" and "device" lines into signals. Every end, whether a crash, a failed launch or stop,
 * passes through ended, which clears the state; stopping_ decides whether failed is emitted.
 */
#include "share_session.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkInterface>
#include <QProcess>

namespace qbt {

namespace {

constexpr int kStopWaitMs = 3000;

// The interface that carries the default route, when the system says.
QString defaultRouteInterface() {
#ifdef __linux__
    // Linux only: the second column of /proc/net/route is the destination, and the row matched
    // here names the default-route interface. On other systems no network is marked default.
    QFile routes(QStringLiteral("/proc/net/route"));
    if (!routes.open(QIODevice::ReadOnly)) return QString();
    for (const QByteArray& line : routes.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 2 && fields[1] == "00000000") return QString::fromLatin1(fields[0]);
    }
#endif
    return QString();
}

}  // namespace

std::vector<ShareNetwork> shareNetworks() {
    const QString routed = defaultRouteInterface();
    std::vector<ShareNetwork> networks;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        const auto flags = i.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : i.addressEntries()) {
            const QHostAddress a = entry.ip();
            if (a.protocol() != QAbstractSocket::IPv4Protocol || a.isLoopback()) continue;
            // There is one entry per IPv4 address, so an interface with two addresses is offered
            // twice.
            networks.push_back({i.humanReadableName(), a.toString(), i.name() == routed});
        }
    }
    // The system's interface order is kept within the default group and within the rest.
    std::stable_partition(networks.begin(), networks.end(),
                          [](const ShareNetwork& n) { return n.isDefault; });
    return networks;
}

ShareSession::ShareSession(QString serverProgram, QObject* parent)
    : QObject(parent), program_(std::move(serverProgram)) {}

ShareSession::~ShareSession() {
    stop();
}

bool ShareSession::start(const QStringList& packageFolders, const QString& address) {
    if (process_) return false;
    url_.clear();
    devices_.clear();
    pending_.clear();
    stopping_ = false;
    // false comes only when a server already runs. A launch that fails is reported later through
    // errorOccurred, ended and failed.
    process_ = new QProcess(this);
    process_->setStandardErrorFile(QProcess::nullDevice());
    connect(process_, &QProcess::readyReadStandardOutput, this, &ShareSession::readLines);
    connect(process_, &QProcess::finished, this, &ShareSession::ended);
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) ended();
    });
    // The server ends with this program, even when this one is killed.
    process_->start(
        program_,
        packageFolders + QStringList{QStringLiteral("--listen"), address + QStringLiteral(":0"),
                                     QStringLiteral("--parent"),
                                     QString::number(QCoreApplication::applicationPid())});
    return true;
}

void ShareSession::stop() {
    QProcess* process = process_;
    if (!process) return;
    stopping_ = true;
    process->terminate();
    // This can block for up to twice kStopWaitMs. The finished signal may already have run ended
    // during the wait, and the call below then returns at its null check.
    if (!process->waitForFinished(kStopWaitMs)) {
        process->kill();
        process->waitForFinished(kStopWaitMs);
    }
    ended();
}

void ShareSession::readLines() {
    if (!process_) return;
    pending_ += process_->readAllStandardOutput();
    qsizetype end = 0;
    // pending_ carries a partial line across reads, so only text up to a newline is parsed; 8 and
    // 7 are the lengths of the two prefixes.
    while ((end = pending_.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(pending_.left(end)).trimmed();
        pending_.remove(0, end + 1);
        if (line.startsWith(u"serving ")) {
            url_ = line.mid(8);
            Q_EMIT serving(url_);
        } else if (line.startsWith(u"device ")) {
            const qsizetype before = devices_.size();
            // A repeated device does not re-signal, and the count resets only at the next start.
            devices_.insert(line.mid(7));
            if (devices_.size() != before) Q_EMIT devicesChanged(devices());
        }
    }
}

void ShareSession::ended() {
    QProcess* process = process_;
    if (!process) return;
    // Buffered output is read first so a last "serving" line is not lost. The process is
    // disconnected and deleted later because ended can run inside one of its own signals.
    readLines();
    process_ = nullptr;
    process->disconnect(this);
    process->deleteLater();
    const bool wasServing = !url_.isEmpty();
    url_.clear();
    if (stopping_) return;
    Q_EMIT failed(wasServing
                      ? QStringLiteral("分享已經停止了。")
                      : QStringLiteral("無法開始分享：這個網路位址不能使用，或電子書已不在。"));
}

}  // namespace qbt
