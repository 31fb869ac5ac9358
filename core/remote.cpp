/*
 * Talks to the member and update servers with blocking HTTP calls. Each call builds a fresh
 * Endpoint from a base address and wraps it in a CallGuard, so a shared Cancellation can stop the
 * connection mid-call. The answer becomes a plain value: a date, a LoginAnswer, a name list or a
 * committed file. The update helpers at the end repeat listFiles or downloadToFile against
 * updateSiteURL and turn the outcome into a Status.
 */
#include "remote.h"

#include "background_job.h"

#include <httplib.h>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QUrl>
#include <functional>
#include <memory>

namespace qbt {

// When the environment variable is set, it replaces the built-in list rather than adding to it;
// pieces are split on commas, empty ones dropped, then trimmed.
QStringList serverBaseUrls() {
    const QString fromEnvironment = qEnvironmentVariable("QBT_SERVER_URLS");
    QStringList urls;
    for (const QString& u :
         (fromEnvironment.isEmpty() ? QStringLiteral(QBT_DEFAULT_SERVER_URLS) : fromEnvironment)
             .split(u',', Qt::SkipEmptyParts))
        urls.append(u.trimmed());
    return urls;
}

bool passwordMayTravelTo(const QString& baseUrl) {
    const QUrl url(baseUrl);
    if (url.scheme() == u"https") return true;
    if (url.scheme() != u"http") return false;
    const QString host = url.host();
    return host == u"localhost" || QHostAddress(host).isLoopback();
}

namespace {

// client is null when the base address is unusable, and each caller checks that before anything
// else.
struct Endpoint {
    std::unique_ptr<httplib::Client> client;
    std::string prefix;  // path of the base address, without a trailing slash
};

Endpoint endpoint(const QString& baseUrl, int connectMs, int readMs) {
    Endpoint e;
    const QUrl url(baseUrl);
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https") ||
        url.host().isEmpty())
        return e;
    const int port = url.port(url.scheme() == u"https" ? 443 : 80);
    const QString hostPort =
        url.scheme() + QStringLiteral("://") + url.host() + u':' + QString::number(port);
    e.client = std::make_unique<httplib::Client>(hostPort.toStdString());
    if (!e.client->is_valid()) {
        e.client.reset();
        return e;
    }
    e.client->set_connection_timeout(std::chrono::milliseconds(connectMs));
    e.client->set_read_timeout(std::chrono::milliseconds(readMs));
    e.client->set_write_timeout(std::chrono::milliseconds(readMs));
    e.client->set_keep_alive(false);
    e.client->set_follow_location(false);
    e.client->enable_server_certificate_verification(true);
    QString path = url.path();
    while (path.endsWith(u'/')) path.chop(1);
    e.prefix = path.toStdString();
    return e;
}

// While a call waits, a cancellation shuts its connection.
class CallGuard {
  public:
    // The hook holds a raw client pointer, so the guard must die before the Endpoint that owns the
    // client; each caller declares the guard after its Endpoint, which gives that order.
    CallGuard(const std::shared_ptr<Cancellation>& cancellation, httplib::Client* client)
        : cancellation_(cancellation) {
        if (cancellation_ && client) cancellation_->attach([client] { client->stop(); });
    }
    ~CallGuard() {
        if (cancellation_) cancellation_->detach();
    }
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;
    bool cancelled() const { return cancellation_ && cancellation_->isCancelled(); }

  private:
    std::shared_ptr<Cancellation> cancellation_;
};

// status gets the HTTP code, or 0 when no answer arrived. Any code other than 200, or a body that
// is not a JSON object, gives an empty object, so callers reading "ok" see false.
QJsonObject post(Endpoint& e, const char* route, const QJsonObject& body, int* status = nullptr) {
    const std::string payload = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
    auto res = e.client->Post((e.prefix + route).c_str(), payload, "application/json");
    if (status) *status = res ? res->status : 0;
    if (!res || res->status != 200) return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object();
}

}  // namespace

RemoteClient::RemoteClient(QStringList baseUrls) : baseUrls_(std::move(baseUrls)) {}

bool RemoteClient::isCancelled() const {
    return cancellation_ && cancellation_->isCancelled();
}

QString RemoteClient::probe(const QString& baseUrl) const {
    Endpoint e = endpoint(baseUrl, connectMs_, readMs_);
    if (!e.client) return {};
    const CallGuard guard(cancellation_, e.client.get());
    if (guard.cancelled()) return {};
    auto res = e.client->Get((e.prefix + "/api/date").c_str());
    if (!res || res->status != 200) return {};
    const QString date = QJsonDocument::fromJson(QByteArray::fromStdString(res->body))
                             .object()
                             .value(QStringLiteral("date"))
                             .toString();
    // Only an eight-character date counts, so an empty or malformed date is treated as no answer.
    return date.size() == 8 ? date : QString();
}

QString RemoteClient::selectRemoteServer() const {
    for (const QString& url : baseUrls_)
        if (!isCancelled() && !probe(url).isEmpty()) return url;
    return {};
}

RemoteClient::LoginAnswer RemoteClient::login(const QString& baseUrl, const QString& account,
                                              const QString& password) const {
    LoginAnswer answer;
    // This check comes before any connection, so the password is never sent over a refused
    // transport.
    if (!passwordMayTravelTo(baseUrl)) {
        answer.result = Login::Insecure;
        return answer;
    }
    Endpoint e = endpoint(baseUrl, connectMs_, readMs_);
    if (!e.client) return answer;
    const CallGuard guard(cancellation_, e.client.get());
    if (guard.cancelled()) return answer;
    int status = 0;
    const QJsonObject reply = post(
        e, "/api/login",
        {{QStringLiteral("account"), account}, {QStringLiteral("password"), password}}, &status);
    // Only 503 is told apart; no answer, any other non-200 code, or a reply without "ok" keeps the
    // default Unreachable.
    if (status == 503) {
        answer.result = Login::Busy;
        return answer;
    }
    if (status != 200 || !reply.contains(QStringLiteral("ok"))) return answer;
    if (reply.value(QStringLiteral("ok")).toBool()) {
        answer.result = Login::Accepted;
        answer.schoolName = reply.value(QStringLiteral("schoolName")).toString();
    } else {
        answer.result = Login::Refused;
    }
    return answer;
}

bool RemoteClient::listFiles(const QString& baseUrl, const QString& extension,
                             QStringList& names) const {
    Endpoint e = endpoint(baseUrl, connectMs_, readMs_);
    if (!e.client) return false;
    const CallGuard guard(cancellation_, e.client.get());
    if (guard.cancelled()) return false;
    const QJsonObject reply = post(e, "/api/files", {{QStringLiteral("extension"), extension}});
    // A failed call returns before names is cleared, so the caller's list keeps its earlier
    // contents.
    if (!reply.value(QStringLiteral("ok")).toBool()) return false;
    names.clear();
    for (const QJsonValue v : reply.value(QStringLiteral("names")).toArray())
        names.append(v.toString());
    return true;
}

bool RemoteClient::downloadToFile(const QString& baseUrl, const QString& name,
                                  const QString& localFile, qint64 maxBytes) const {
    Endpoint e = endpoint(baseUrl, connectMs_, readMs_);
    if (!e.client) return false;
    const CallGuard guard(cancellation_, e.client.get());
    if (guard.cancelled()) return false;
    // The file is opened before the request, so an unwritable target fails without sending
    // anything; localFile is replaced only at commit.
    QSaveFile file(localFile);
    if (!file.open(QIODevice::WriteOnly)) return false;
    httplib::Request request;
    request.method = "POST";
    request.path = e.prefix + "/api/download";
    request.body = QJsonDocument(QJsonObject{{QStringLiteral("name"), name}})
                       .toJson(QJsonDocument::Compact)
                       .toStdString();
    request.set_header("Content-Type", "application/json");
    int status = 0;
    qint64 received = 0;
    bool tooLong = false;
    // Returning false for a non-200 status stops the transfer before any body bytes reach the
    // file.
    request.response_handler = [&](const httplib::Response& response) {
        status = response.status;
        return status == 200;
    };
    // A server that sends without end is cut off, and the file refused.
    request.content_receiver = [&](const char* data, size_t length, uint64_t, uint64_t) {
        if (guard.cancelled()) return false;
        received += static_cast<qint64>(length);
        // received is counted before writing. With maxBytes 100, a 60-byte chunk is written and a
        // following 50-byte chunk stops the transfer at 110.
        if (received > maxBytes) {
            tooLong = true;
            return false;
        }
        return file.write(data, static_cast<qint64>(length)) == static_cast<qint64>(length);
    };
    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    const bool sent = e.client->send(request, response, error);
    // Any failure, including a cancellation after the last chunk, discards the temporary file and
    // leaves the old localFile unchanged.
    if (!sent || status != 200 || tooLong || guard.cancelled()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

namespace {
// Cancellation is checked only before each try, so a cancellation during a call ends the loop once
// that attempt fails, and the result is still a failure.
Status retried(const RemoteClient& client, const std::function<bool()>& attempt) {
    for (int i = 0; i < 10 && !client.isCancelled(); ++i)
        if (attempt()) return Status::success();
    return Status::failure(client.updateSiteURL() + QStringLiteral("(Error)"));
}
}  // namespace

// Every attempt targets updateSiteURL, the first base address, whichever server selectRemoteServer
// picked.
Status remoteListFiles(const RemoteClient& client, const QString& extension, QStringList& names) {
    return retried(client,
                   [&] { return client.listFiles(client.updateSiteURL(), extension, names); });
}

Status remoteDownloadFile(const RemoteClient& client, const QString& name,
                          const QString& localFile) {
    // Written whole under a temporary name: never the old tail behind shorter new bytes.
    return retried(client,
                   [&] { return client.downloadToFile(client.updateSiteURL(), name, localFile); });
}

}  // namespace qbt
