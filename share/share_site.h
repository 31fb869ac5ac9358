#pragma once
// The share server's answers: one book (a package folder) at /TOKEN/, or a shelf of several at
// /TOKEN/ with book N at /TOKEN/N/. Read-only, GET and HEAD only; every file is sent from an
// open descriptor by the listener, as the client takes it.

#include "share_http.h"
#include "share_paths.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace httplib {
class Stream;
}

namespace qbt::share {

struct Book {
    std::filesystem::path root;  // canonical
    std::string title;
    std::string cover;                       // its cover picture, relative to root
    std::shared_ptr<const OpenFile> folder;  // root, held open
};

// A package folder as a book; nothing, with the reason in error, when it is not one.
std::optional<Book> loadBook(const std::filesystem::path& folder, std::string& error);

// The package folder's name without its "(key)" ending.
std::string bookTitle(const std::string& folderName);

// The shelf: each book's cover and title, linking to its number.
std::string shelfPage(const std::vector<Book>& books);

// What every answer carries; the player runs under this policy.
constexpr const char* contentSecurityPolicy =
    "default-src 'self'; img-src 'self' data: blob:; media-src 'self' blob:; "
    "style-src 'self' 'unsafe-inline'; script-src 'self'; object-src 'none'; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

class Site {
  public:
    // deviceSeen: called once for each peer address that asks with the right token.
    using DeviceSeen = std::function<void(const std::string& address)>;

    Site(std::vector<Book> books, std::string token, DeviceSeen deviceSeen);

    // What a kept connection's answers announce: how long it waits and for how many requests.
    void keepConnections(int seconds, int requests);

    // Answers the request the listener has read whole; true when the connection may carry
    // another (last: it may not).
    bool handle(httplib::Stream& stream, bool last);

    void answer(const Request& req, Answer& res);

  private:
    void serveFile(const Book& book, std::string_view relative, const Request& req,
                   Answer& res) const;
    void noteDevice(const std::string& address);

    std::vector<Book> books_;
    std::string token_;
    DeviceSeen deviceSeen_;
    int keepSeconds_ = 5;
    int keepRequests_ = 100;
    std::mutex devicesMutex_;
    std::set<std::string> devices_;
};

}  // namespace qbt::share
