#pragma once

#include "result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

namespace qbt {

class Cancellation;

// The member and update server's base addresses, in the order they are tried: the environment
// variable QBT_SERVER_URLS (comma-separated) when set, else the ones built in.
QStringList serverBaseUrls();

// A password may travel only over HTTPS (with the certificate checked) or to this machine.
bool passwordMayTravelTo(const QString& baseUrl);

// The client side of the member server and the update folder. Calls are synchronous: windows make
// them from a BackgroundJob, whose cancellation ends a call in flight.
class RemoteClient {
  public:
    explicit RemoteClient(QStringList baseUrls = serverBaseUrls());

    const QStringList& baseUrls() const { return baseUrls_; }
    // The first of the three servers also serves the update files.
    QString updateSiteURL() const { return baseUrls_.value(0); }

    // Today's date on the server ("YYYYMMDD"), "" when it does not answer.
    QString probe(const QString& baseUrl) const;
    // The first server whose probe answers; "" when none does.
    QString selectRemoteServer() const;

    // Busy: the server has more passwords to check than it can take now (HTTP 503).
    enum class Login { Accepted, Refused, Busy, Unreachable, Insecure };
    struct LoginAnswer {
        Login result = Login::Unreachable;
        QString schoolName;
    };
    // The server compares the password; a refused answer does not say why.
    LoginAnswer login(const QString& baseUrl, const QString& account,
                      const QString& password) const;

    // One attempt each; false when the server did not answer as expected.
    bool listFiles(const QString& baseUrl, const QString& extension, QStringList& names) const;
    // Streams one file into localFile (whole or not at all), refusing more than maxBytes.
    bool downloadToFile(const QString& baseUrl, const QString& name, const QString& localFile,
                        qint64 maxBytes = kMaxDownload) const;

    static constexpr qint64 kMaxDownload = 512LL * 1024 * 1024;

    void setTimeouts(int connectMs, int readMs) {
        connectMs_ = connectMs;
        readMs_ = readMs;
    }
    // Calls end (failing) as soon as this is cancelled.
    void setCancellation(std::shared_ptr<Cancellation> cancellation) {
        cancellation_ = std::move(cancellation);
    }
    bool isCancelled() const;

  private:
    std::shared_ptr<Cancellation> cancellation_;
    QStringList baseUrls_;
    int connectMs_ = 3000;
    int readMs_ = 15000;
};

// Up to ten attempts on the update site (none after a cancellation). When all fail, the error
// is the site's address + "(Error)", which the window shows before the program ends.
Status remoteListFiles(const RemoteClient& client, const QString& extension, QStringList& names);
// The same for one file, written whole to localFile (replacing a longer old file completely).
Status remoteDownloadFile(const RemoteClient& client, const QString& name,
                          const QString& localFile);

}  // namespace qbt
