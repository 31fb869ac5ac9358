#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <vector>

class QProcess;

// Sharing books with the class's tablets and the families' phones over the school network: the
// share server (a program of its own) serves the books' browser player read-only behind a
// random address, while the teacher's window is open.
namespace qbt {

// A network the machine is on, by one of its IPv4 addresses.
struct ShareNetwork {
    QString name;            // the interface ("eth0", "wlan0")
    QString address;         // what the phones reach us at
    bool isDefault = false;  // carries the default route
};

// The networks to offer, the default one first; empty when the machine is on none.
std::vector<ShareNetwork> shareNetworks();

class ShareSession : public QObject {
    Q_OBJECT
  public:
    ShareSession(QString serverProgram, QObject* parent = nullptr);
    ~ShareSession() override;  // serving stops with the session

    // Serves the package folders (one book, or a shelf of several) on address, any free port.
    // False when the server cannot be started (failed() then follows too).
    bool start(const QStringList& packageFolders, const QString& address);
    void stop();
    bool isServing() const { return !url_.isEmpty(); }
    QString url() const { return url_; }
    int devices() const { return static_cast<int>(devices_.size()); }

  Q_SIGNALS:
    void serving(const QString& url);
    void devicesChanged(int count);
    void failed(const QString& message);

  private:
    void readLines();
    void ended();

    QString program_;
    QProcess* process_ = nullptr;
    QByteArray pending_;
    QString url_;
    QSet<QString> devices_;
    bool stopping_ = false;
};

}  // namespace qbt
