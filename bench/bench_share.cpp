// A classroom opening a shared book at once: 30 browsers each fetch the whole 200-page package
// (player, page list, every picture, thumbnail and voice) from QBT_Share, and from nginx serving
// the same folder with keep-alive (as QBT_Share keeps connections) and with one request per
// connection. Every response's status and length is checked, and a sample of bodies byte for
// byte, so that a server answering errors fast cannot win. Prints requests/s, MB/s, latency
// percentiles and errors side by side; asserts nothing.
#include "bench_pages.h"
#include "helpers.h"
#include "package.h"
#include "page_voices.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Each page adds a picture, a thumbnail and a voice to the package.
constexpr int kPages = 200;
// One thread per client; client c connects from 127.0.1.(c + 1), so from .1 to .30.
constexpr int kClients = 30;
// Both the length ffmpeg encodes, as whole seconds, and the length recorded for every page's
// voice.
constexpr double kVoiceSeconds = 5;
// Send and receive timeout of every client socket, so a stalled server fails the request instead
// of hanging its thread.
constexpr int kTimeoutSeconds = 20;

// ---------------------------------------------------------------------------------------------
// The package.

bool makeVoice(const fs::path& file) {
    // A 330 Hz sine tone lasting kVoiceSeconds, encoded to MP3. The path is single-quoted for the
    // shell, and standard input is /dev/null so ffmpeg never waits on the terminal. Success needs
    // exit status 0 and a regular file at the path.
    const std::string command =
        "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=330:duration=" +
        std::to_string(static_cast<int>(kVoiceSeconds)) + " -c:a libmp3lame '" + file.string() +
        "' </dev/null";
    return std::system(command.c_str()) == 0 && fs::is_regular_file(file);
}

// The e-book's pictures as an import leaves them (pages and thumbnails), a voice on every page,
// then the package the publisher generates from them. Returns the package folder, empty on
// failure.
fs::path makePackage(const fs::path& root) {
    // Pages are named E1-00001.jpg to E1-00200.jpg, in MyBooks/E1 under the root.
    const QString pictures = QString::fromStdString((root / "MyBooks" / "E1").string());
    QDir().mkpath(pictures);
    QStringList files;
    for (int k = 1; k <= kPages; ++k)
        files << QStringLiteral("E1-%1.jpg").arg(k, 5, 10, QLatin1Char('0'));
    // The threads share the drawing through one atomic counter: each takes the next page number
    // until it reaches kPages, so every page is drawn once however many threads run.
    // hardware_concurrency() may report 0, hence at least one thread.
    std::atomic<int> next{0};
    std::vector<std::thread> drawers;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
        drawers.emplace_back([&] {
            for (int k = next++; k < kPages; k = next++) {
                const QImage page = qbt::bench::drawPage(k + 1);
                const QString file = pictures + u'/' + files[k];
                // The page is saved at JPEG quality 90. Its thumbnail is stretched to 120 x 88 and
                // saved at quality 80, under the name thumbFileName gives.
                page.save(file, "JPEG", 90);
                page.scaled(120, 88, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .save(pictures + u'/' + qbt::thumbFileName(files[k]), "JPEG", 80);
            }
        });
    for (std::thread& t : drawers) t.join();

    // The tone is encoded once, then copied for every page under the name voiceFileName gives.
    const fs::path voice = root / "voice.mp3";
    if (!makeVoice(voice)) {
        std::fprintf(stderr, "ffmpeg cannot make the voice\n");
        return {};
    }
    std::vector<qbt::PageVoice> voices;
    for (const QString& file : files) {
        const QString name = qbt::voiceFileName(file);
        fs::copy_file(voice, (pictures + u'/' + name).toStdString());
        voices.push_back({name, kVoiceSeconds});
    }

    const QString source = QStringLiteral(QBT_SOURCE_DIR);
    const fs::path package = root / "out" / "書(E1)";
    // The package is written from the asset folder and sound in the source tree, the pictures and
    // their names, and the voices; the output folder is passed with a trailing slash.
    const qbt::PackageResult made =
        qbt::writePackage({source + QStringLiteral("/assets/ebookObj"),
                           source + QStringLiteral("/assets/Sound/wind_chime.mp3"),
                           pictures,
                           files,
                           QStringLiteral("示範幼兒園製作"),
                           QString::fromStdString(package.string()) + u'/',
                           QStringLiteral("書"),
                           QString(),
                           {},
                           QStringLiteral("書"),
                           QStringLiteral("示範幼兒園"),
                           voices});
    // On failure the caller gets an empty path and removes the whole temporary folder.
    if (!made.status) {
        std::fprintf(stderr, "package failed: %s\n", qPrintable(made.status.error()));
        return {};
    }
    return package;
}

// One file of the package as a browser asks for it, with the bytes it must get.
struct Resource {
    std::string url;  // under the token, e.g. "content/book/E1-00001.jpg"; "" is index.html
    // The file's exact bytes, against which each response is compared.
    std::string body;
};

// Keeps letters, digits and -._~/ and writes every other byte as %XX in upper-case hex, so a space
// becomes %20 and '(' becomes %28. In the default C locale, bytes above 127 are not alphanumeric,
// so each byte of a UTF-8 character gets its own %XX. Taking bytes as unsigned char keeps isalnum
// defined for them.
std::string percentEncoded(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("-._~/", c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Every file of the package, in the order a browser reading the book through asks for them:
// the page, its scripts and page list first, then the thumbnail strip, then page after page with
// its voice.
std::vector<Resource> packageResources(const fs::path& package) {
    // Each file gets a rank and a key; sorting by rank, then key, gives the browser order. Rank 0
    // is index.html, 1 every other file, 2 the thumbnails, 3 pages and voices.
    struct Entry {
        int rank;
        std::string key, path;
    };
    std::vector<Entry> entries;
    for (const auto& e : fs::recursive_directory_iterator(package)) {
        if (!e.is_regular_file()) continue;
        const std::string path = fs::relative(e.path(), package).generic_string();
        if (path == "index.html") {
            // index.html gets an empty path, so its request is the bare prefix, as when a browser
            // opens the folder; the read below maps it back to index.html.
            entries.push_back({0, "", ""});
        } else if (path.rfind("miniature/", 0) == 0) {
            entries.push_back({2, path, path});
        } else if (path.rfind("content/book/", 0) == 0) {
            // E1-00007.jpg sorts beside voice 007.mp3.
            const std::string name = e.path().stem().string();
            // The key is the stem's last three characters plus "a", so E1-00007 gives "007a". A
            // voice stem of the same three digits gives "007b", so each voice follows its page.
            // Stems need at least three characters.
            entries.push_back({3, name.substr(name.size() - 3) + "a", path});
        } else if (path.rfind("content/voice/", 0) == 0) {
            entries.push_back({3, e.path().stem().string() + "b", path});
        } else {
            entries.push_back({1, path, path});
        }
    }
    // Keys compare bytewise, which orders the zero-padded numbers correctly.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.rank != b.rank ? a.rank < b.rank : a.key < b.key;
    });
    std::vector<Resource> resources;
    for (const Entry& e : entries) {
        // Every body is held in memory, so clients check sizes and bytes without touching the disk
        // during the load.
        std::ifstream in(package / (e.path.empty() ? "index.html" : e.path), std::ios::binary);
        std::ostringstream body;
        body << in.rdbuf();
        // Only the URL is percent-encoded; the file was read by its plain path.
        resources.push_back({percentEncoded(e.path), body.str()});
    }
    return resources;
}

// ---------------------------------------------------------------------------------------------
// The servers.

struct Server {
    // For nginx, both servers carry the master's pid, so their CPU is read from the same process
    // tree.
    pid_t pid = -1;
    std::string address;  // "127.0.0.2"
    int port = 0;
    std::string prefix;  // "/TOKEN/"
};

// Starts a program with its standard output on a pipe to us (when out is given) and its errors in
// a file; it ends when we do, whatever becomes of us.
pid_t spawn(const std::vector<std::string>& args, const fs::path& errors, int* out) {
    int pipeFds[2] = {-1, -1};
    // The pipe is close-on-exec so it leaks into no other child; dup2 onto standard output does
    // not copy that flag, so the child's copy survives execvp.
    if (out && pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    // argv is built before fork, so the child only opens files, duplicates descriptors, execs and
    // exits.
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // The kernel sends SIGTERM to the child when its parent dies; checking getppid afterwards
        // covers a parent that died before prctl ran.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        // Standard error goes to the errors file, truncated first, and standard input to
        // /dev/null.
        const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) dup2(err, 2);
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        if (out) dup2(pipeFds[1], 1);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails, so the parent sees exit status 127.
        _exit(127);
    }
    if (out) {
        // The parent closes its write end, so reads on the pipe see end of stream once the child's
        // output closes.
        close(pipeFds[1]);
        *out = pipeFds[0];
    }
    return pid;
}

// The exit code after SIGTERM, waiting at most half a minute (then the child is killed: -1).
int stop(pid_t pid) {
    // pidfd_open lets poll wait up to 30 s for the exit without reaping; waitpid then reaps either
    // way. A child killed by the SIGTERM itself, rather than exiting, also returns -1, as does one
    // that had to be killed.
    if (pid <= 0) return -1;
    kill(pid, SIGTERM);
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pollfd p{pidfd, POLLIN, 0};
    const bool ended = poll(&p, 1, 30000) > 0;
    close(pidfd);
    if (!ended) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool exited(pid_t pid) {
    int status = 0;
    // Non-blocking. It is true only when the child has ended, and it reaps that child, so it is
    // true at most once for a pid.
    return waitpid(pid, &status, WNOHANG) == pid;
}

sockaddr_in socketAddress(const std::string& address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
}

// A port that is free on that address now (nginx is told a number, not 0).
int freePort(const std::string& address) {
    // The socket is closed once its port is read back; 0 means no port could be had.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = socketAddress(address, 0);
    socklen_t length = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        close(fd);
        return 0;
    }
    close(fd);
    return ntohs(a.sin_port);
}

// A blocking connect: true when something accepts on the port, false at once when the connection
// is refused.
bool answers(const std::string& address, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = socketAddress(address, port);
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// A missing or unreadable file gives an empty string.
std::string fileText(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// nginx as a child of ours with a configuration of its own (no system configuration, no log but
// errors): one server keeps connections alive as it does by default, the other closes each after
// one request. Both serve the package folder under the same token.
struct Nginx {
    pid_t pid = -1;
    Server keepAlive, oneRequest;
};

std::optional<Nginx> startNginx(const fs::path& prefix, const fs::path& package,
                                const std::string& token) {
    // Everything nginx writes goes under this prefix: logs, pid file and temporary folders.
    fs::create_directories(prefix);
    const std::string address = "127.0.0.2";
    const int keepPort = freePort(address), closePort = freePort(address);
    const std::string p = prefix.string();
    std::string config;
    // daemon off keeps the master in the foreground as our child, so the spawned pid is the
    // master's; worker_processes auto starts its workers as the master's children.
    config += "daemon off;\nmaster_process on;\nworker_processes auto;\n";
    // As root its workers would be nobody, who cannot read our temporary folder.
    if (geteuid() == 0) config += "user root;\n";
    config += "error_log \"" + p + "/error.log\" warn;\npid \"" + p + "/nginx.pid\";\n";
    config += "events { worker_connections 1024; }\n";
    config += "http {\n";
    // These types cover the listed extensions; anything else is served as
    // application/octet-stream.
    config +=
        "  types { text/html html; text/css css; application/javascript js; "
        "application/json json; application/xml xml; image/jpeg jpg; audio/mpeg mp3; }\n";
    config += "  default_type application/octet-stream;\n  access_log off;\n  sendfile on;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        config += std::string("  ") + temp + "_temp_path \"" + p + "/" + temp + "\";\n";
    // alias maps /TOKEN/x to the package folder's x, e.g. /TOKEN/content/book/E1-00001.jpg to
    // package/content/book/E1-00001.jpg.
    const std::string location =
        "    location /" + token + "/ { alias \"" + package.string() + "/\"; }\n";
    config += "  server {\n    listen " + address + ":" + std::to_string(keepPort) + ";\n" +
              location + "  }\n";
    // keepalive_timeout 0 makes nginx close every connection after its response.
    config += "  server {\n    listen " + address + ":" + std::to_string(closePort) +
              ";\n    keepalive_timeout 0;\n" + location + "  }\n";
    config += "}\n";
    std::ofstream(prefix / "nginx.conf") << config;

    // When /usr/sbin/nginx is absent, execvp searches PATH.
    const std::string program = fs::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
    Nginx nginx;
    // -p and -c point nginx at this prefix and configuration; -e sends errors to the prefix's log
    // from the start, before the configuration is read.
    nginx.pid = spawn({program, "-p", p + "/", "-c", p + "/nginx.conf", "-e", p + "/error.log"},
                      prefix / "stderr.log", nullptr);
    // Polls every 20 ms, for up to 10 s, until both ports accept. An nginx that exits early, say
    // on a bad configuration, ends the wait at once, and both logs are printed.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline && !exited(nginx.pid)) {
        if (answers(address, keepPort) && answers(address, closePort)) {
            nginx.keepAlive = {nginx.pid, address, keepPort, "/" + token + "/"};
            nginx.oneRequest = {nginx.pid, address, closePort, "/" + token + "/"};
            return nginx;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::fprintf(stderr, "nginx did not start:\n%s%s\n", fileText(prefix / "stderr.log").c_str(),
                 fileText(prefix / "error.log").c_str());
    stop(nginx.pid);
    return std::nullopt;
}

// QBT_Share on a port of its choice; its first line names the address and the token.
[[maybe_unused]] std::optional<Server> startShare(const fs::path& program, const fs::path& package,
                                                  const fs::path& errors) {
    int out = -1;
    const pid_t pid = spawn({program.string(), package.string(), "--listen", "127.0.0.3:0",
                             "--parent", std::to_string(getpid())},
                            errors, &out);
    std::string line;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    char c;
    // Reads standard output one byte at a time until a newline, end of stream, or 30 s. Each poll
    // waits at most 200 ms so the deadline is checked. Only this first line is read before the
    // pipe is closed.
    while (Clock::now() < deadline) {
        pollfd p{out, POLLIN, 0};
        if (poll(&p, 1, 200) < 0) break;
        if (!(p.revents & (POLLIN | POLLHUP))) continue;
        if (read(out, &c, 1) != 1 || c == '\n') break;
        line += c;
    }
    close(out);
    // "serving http://127.0.0.3:PORT/TOKEN/"
    const std::string lead = "serving http://";
    const auto colon = line.find(':', lead.size());
    const auto slash = line.find('/', lead.size());
    if (line.rfind(lead, 0) != 0 || colon == std::string::npos || slash == std::string::npos ||
        colon > slash) {
        std::fprintf(stderr, "QBT_Share did not start (first line \"%s\"):\n%s\n", line.c_str(),
                     fileText(errors).c_str());
        stop(pid);
        return std::nullopt;
    }
    return Server{pid, line.substr(lead.size(), colon - lead.size()),
                  std::atoi(line.c_str() + colon + 1), line.substr(slash)};
}

// CPU seconds of a process (all its threads).
double processSeconds(pid_t pid) {
    // The name in parentheses may itself hold spaces or ')', so fields are counted from after the
    // last ')'. A vanished process gives 0. Time of children already reaped, fields 16 and 17, is
    // not included.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::atof(field.c_str());
    // Ticks to seconds: 250 ticks at 100 per second give 2.5 s.
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds of a process and all its descendants (nginx's workers).
double cpuSeconds(pid_t pid) {
    // The children file lists only the children of the process's main thread; the recursion adds
    // their descendants. Only processes alive when read are counted.
    double seconds = processSeconds(pid);
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                           "/children");
    for (pid_t child; children >> child;) seconds += cpuSeconds(child);
    return seconds;
}

// The machine's busy and idle CPU seconds so far, over all cores: whatever else runs on the
// machine during a run (a build, tests) shows in the figures.
struct MachineSeconds {
    double busy = 0, idle = 0;
};

MachineSeconds machineSeconds() {
    // The first line of /proc/stat sums all cores. Busy is user, nice, system, irq, softirq and
    // steal; idle is idle plus iowait.
    std::ifstream stat("/proc/stat");
    std::string cpu;
    stat >> cpu;
    // user nice system idle iowait irq softirq steal
    double t[8] = {};
    for (double& v : t) stat >> v;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    return {(t[0] + t[1] + t[2] + t[5] + t[6] + t[7]) / tick, (t[3] + t[4]) / tick};
}

// ---------------------------------------------------------------------------------------------
// The load: plain sockets, HTTP/1.1 as a browser speaks it (keep-alive unless the server closes).

// A response's body in a buffer that each client keeps, so that a request costs no allocation.
struct Body {
    // Kept across requests; clear() only resets size, so the capacity grows to the largest body
    // and stays.
    std::vector<char> data;
    std::size_t size = 0;

    void clear() { size = 0; }
    // Room for n more bytes at the end.
    char* grow(std::size_t n) {
        // Capacity at least doubles: with 1,000 bytes held and used, asking for 500 grows the
        // vector to 2,000. The pointer is valid only until the next grow. The n bytes count as
        // filled at once, so a caller that gets fewer must lower size itself, as readToEnd does.
        if (size + n > data.size()) data.resize(std::max(2 * data.size(), size + n));
        char* at = data.data() + size;
        size += n;
        return at;
    }
};

// One client socket with a 16 KiB read buffer whose unread bytes lie between begin_ and end_.
// Headers are parsed line by line from the buffer, while bodies take the buffered bytes first and
// then receive straight into the Body.
class Connection {
  public:
    ~Connection() { reset(); }

    bool isOpen() const { return fd_ >= 0; }

    bool open(const sockaddr_in& server, const std::optional<sockaddr_in>& source) {
        // Any earlier socket is closed first. On failure the new descriptor stays open until
        // reset(), which load calls.
        reset();
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        const timeval timeout{kTimeoutSeconds, 0};
        // A blocked recv or send gives up after kTimeoutSeconds and returns an error.
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        if (source) {
            // The port is chosen at connect, per destination, not at bind.
            const int one = 1;
            setsockopt(fd_, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
            // A bind failure returns false, and load then retries without binding.
            if (bind(fd_, reinterpret_cast<const sockaddr*>(&*source), sizeof *source) != 0)
                return false;
        }
        return connect(fd_, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0;
    }

    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        // The buffer window is emptied too, so bytes left from an old connection are never read as
        // the next response.
        begin_ = end_ = 0;
    }

    bool send(const std::string& request) {
        // send may take only part of the request, so it loops. MSG_NOSIGNAL turns a closed peer
        // into an error instead of SIGPIPE. An error or timeout returns false.
        for (std::size_t sent = 0; sent < request.size();) {
            const ssize_t n =
                ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // One line without its CR LF; false at the end of the stream.
    bool line(std::string& text) {
        // A line split across two receives is joined, and only one trailing CR is dropped. At end
        // of stream it returns false even if part of a line arrived.
        text.clear();
        for (;;) {
            for (; begin_ < end_; ++begin_) {
                if (buffer_[begin_] == '\n') {
                    ++begin_;
                    if (!text.empty() && text.back() == '\r') text.pop_back();
                    return true;
                }
                text += buffer_[begin_];
            }
            if (!fill()) return false;
        }
    }

    // Exactly n bytes appended to body; big bodies go straight from the socket.
    bool read(Body& body, std::size_t n) {
        // The body grows by n first: with n = 300,000 and 9,000 bytes buffered, it copies the
        // 9,000 and receives the other 291,000 directly. On failure, size already includes the
        // missing bytes, so the body counts only when true is returned.
        char* to = body.grow(n);
        const std::size_t buffered = std::min(n, end_ - begin_);
        std::memcpy(to, buffer_ + begin_, buffered);
        begin_ += buffered;
        for (std::size_t got = buffered; got < n;) {
            const ssize_t r = recv(fd_, to + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    }

    // Everything up to the end of the stream.
    bool readToEnd(Body& body) {
        // Buffered bytes move first, then it receives 64 KiB at a time and gives back the unused
        // room. A receive of 1,000 bytes lowers size by 64,536; an error lowers it by the whole
        // 65,536. It returns true only when the server closes the stream.
        std::memcpy(body.grow(end_ - begin_), buffer_ + begin_, end_ - begin_);
        begin_ = end_;
        constexpr std::size_t kStep = 65536;
        for (;;) {
            char* to = body.grow(kStep);
            const ssize_t r = recv(fd_, to, kStep, 0);
            body.size -= kStep - static_cast<std::size_t>(std::max<ssize_t>(r, 0));
            if (r < 0) return false;
            if (r == 0) return true;
        }
    }

  private:
    bool fill() {
        // Called only when the buffer is empty, so refilling from the start loses nothing. End of
        // stream and errors both leave the buffer empty and return false.
        begin_ = 0;
        const ssize_t r = recv(fd_, buffer_, sizeof buffer_, 0);
        end_ = r > 0 ? static_cast<std::size_t>(r) : 0;
        return r > 0;
    }

    int fd_ = -1;
    char buffer_[16384];
    std::size_t begin_ = 0, end_ = 0;
};

struct Response {
    bool answered = false;  // a whole, well-formed response arrived
    int status = 0;
    bool closes = false;  // the server ends the connection after it
};

bool sameText(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

// Reads one response: Content-Length, chunked, or up to the end of the stream.
Response readResponse(Connection& c, Body& body) {
    Response r;
    std::string line;
    // "HTTP/1.1 200 OK" is 15 characters; at least 12 ensures the three status digits at offsets 9
    // to 11 exist. atoi reads 200 from offset 9; '0' at offset 7 marks HTTP/1.0, which closes by
    // default.
    if (!c.line(line) || line.rfind("HTTP/1.", 0) != 0 || line.size() < 12) return r;
    r.status = std::atoi(line.c_str() + 9);
    const bool http10 = line[7] == '0';
    r.closes = http10;
    std::optional<std::size_t> length;
    bool chunked = false;
    for (;;) {
        if (!c.line(line)) return r;
        if (line.empty()) break;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        // Header names match regardless of case, and values lose leading blanks; a line without a
        // colon is skipped.
        value.erase(0, value.find_first_not_of(" \t"));
        if (sameText(name, "Content-Length")) length = std::strtoull(value.c_str(), nullptr, 10);
        if (sameText(name, "Transfer-Encoding") && strcasestr(value.c_str(), "chunked"))
            chunked = true;
        // When a Connection value names both close and keep-alive, keep-alive wins because it is
        // checked last.
        if (sameText(name, "Connection")) {
            if (strcasestr(value.c_str(), "close")) r.closes = true;
            if (strcasestr(value.c_str(), "keep-alive")) r.closes = false;
        }
    }
    // Chunked takes precedence over Content-Length. With neither, the body runs to end of stream
    // and the connection counts as closing.
    if (chunked) {
        for (;;) {
            if (!c.line(line)) return r;
            // The size line is hex, and strtoull stops at any ';' extension, so "4000" means
            // 16,384 bytes. Size 0 ends the body, after which trailer lines are skipped up to the
            // empty line. Each chunk's own CR LF is consumed by the line() call after it.
            const std::size_t size = std::strtoull(line.c_str(), nullptr, 16);
            if (size == 0) {
                while (c.line(line) && !line.empty()) {
                }
                break;
            }
            if (!c.read(body, size) || !c.line(line)) return r;
        }
    } else if (length) {
        if (!c.read(body, *length)) return r;
    } else {
        if (!c.readToEnd(body)) return r;
        r.closes = true;
    }
    // Reached only once the whole body is read. On a false answer, status may already be set.
    r.answered = true;
    return r;
}

struct RunFigures {
    // Wall time from the start signal until every client has finished.
    double seconds = 0;
    // requests is the number of timed requests, one per resource per client, answered or not.
    long requests = 0, errors = 0, connections = 0;
    long checkedBodies = 0;
    // Counts only 200 responses of the right size.
    double bytes = 0;
    // CPU seconds over the run; idleShare is the idle fraction of all cores' time, from 0 to 1.
    double serverCpu = 0, clientCpu = 0, otherCpu = 0, idleShare = 0;
    std::vector<double> latencies;       // ms, every request
    std::vector<double> smallLatencies;  // ms, files under 16 KB (thumbnails, scripts)
    std::vector<double> pageLatencies;   // ms, page pictures
    std::string firstError;
    // False when any client had to give up its own source address.
    bool sourcesBound = true;
};

double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    // Nearest rank, rounded: 101 samples at 0.99 give 99.5, truncated to index 99, and 1,000
    // samples at 0.5 give index 500. Empty input gives 0.
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[index];
}

// 30 clients, each fetching the whole book from the first file to the last, all at once.
RunFigures load(const Server& server, const std::vector<Resource>& resources) {
    struct ClientFigures {
        std::vector<double> latencies, small, pages;
        long errors = 0, connections = 0, checked = 0;
        double bytes = 0;
        std::string firstError;
        bool bound = true;
    };
    // Each client writes only its own slot, so the threads share no figures until the merge after
    // join.
    std::vector<ClientFigures> figures(kClients);
    const sockaddr_in target = socketAddress(server.address, server.port);
    const std::string host = server.address + ":" + std::to_string(server.port);
    // Every thread increments ready, then spins until go. The main thread takes the CPU baselines
    // once all 30 are waiting, then releases them together.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c)
        threads.emplace_back([&, c] {
            ClientFigures& f = figures[static_cast<std::size_t>(c)];
            std::optional<sockaddr_in> source =
                socketAddress("127.0.1." + std::to_string(c + 1), 0);
            Connection connection;
            Body body;
            const auto fail = [&f](const std::string& what) {
                ++f.errors;
                if (f.firstError.empty()) f.firstError = what;
            };
            ++ready;
            while (!go) std::this_thread::yield();
            for (std::size_t i = 0; i < resources.size(); ++i) {
                const Resource& resource = resources[i];
                // Identity encoding keeps each body the size of its file.
                const std::string request = "GET " + server.prefix + resource.url +
                                            " HTTP/1.1\r\nHost: " + host +
                                            "\r\nUser-Agent: bench_share\r\nAccept: */*\r\n"
                                            "Accept-Encoding: identity\r\n\r\n";
                // Latency spans connecting, any retry, and reading the whole body.
                const auto t0 = Clock::now();
                Response response;
                // A kept connection may have been closed by the server meanwhile: one more try on
                // a new one.
                for (int attempt = 0; attempt < 2 && !response.answered; ++attempt) {
                    // Only a reused connection earns a second attempt; a fresh one that fails, or
                    // cannot be opened, ends the loop.
                    const bool reused = connection.isOpen();
                    if (!reused) {
                        bool opened = connection.open(target, source);
                        if (!opened && source) {
                            // No address of our own here: from 127.0.0.1 then.
                            source.reset();
                            // From then on this client connects without a source address.
                            f.bound = false;
                            opened = connection.open(target, source);
                        }
                        if (!opened) {
                            connection.reset();
                            break;
                        }
                        ++f.connections;
                    }
                    // Each attempt starts with an empty body, so a failed first attempt leaves
                    // nothing behind.
                    body.clear();
                    if (connection.send(request)) response = readResponse(connection, body);
                    if (!response.answered) {
                        connection.reset();
                        if (!reused) break;
                    }
                }
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                f.latencies.push_back(ms);
                // Small means the expected file is under 16 KiB, whatever actually arrived.
                if (resource.body.size() < 16384) f.small.push_back(ms);
                if (resource.url.rfind("content/book/", 0) == 0) f.pages.push_back(ms);
                // Each request counts as one error at most, from the first failing check: no whole
                // response, then status, then length, then the sampled bytes.
                if (!response.answered) {
                    fail("no whole response for /" + resource.url);
                } else if (response.status != 200) {
                    fail("status " + std::to_string(response.status) + " for /" + resource.url);
                } else if (body.size != resource.body.size()) {
                    fail(std::to_string(body.size) + " bytes instead of " +
                         std::to_string(resource.body.size()) + " for /" + resource.url);
                } else {
                    f.bytes += static_cast<double>(body.size);
                    // A sample byte for byte, different files for each client; the first files
                    // (page, scripts, page list) always.
                    if (i < 8 || (i + static_cast<std::size_t>(c)) % 16 == 0) {
                        // Indexes 0 to 7 are always checked, then every 16th index shifted by c:
                        // client 0 checks 16, 32 and so on, client 5 checks 11, 27 and so on. Any
                        // 16 consecutive clients cover every index, so 30 cover each at least
                        // once.
                        ++f.checked;
                        if (std::memcmp(body.data.data(), resource.body.data(), body.size) != 0)
                            fail("wrong bytes for /" + resource.url);
                    }
                }
                // A closing server's socket is dropped now, so the next request opens a fresh
                // connection rather than spending its retry on a dead one.
                if (response.closes) connection.reset();
            }
        });
    while (ready < kClients) std::this_thread::yield();
    // Server CPU covers the spawned process and its living descendants; client CPU is this whole
    // process, every client thread included.
    const double server0 = cpuSeconds(server.pid), client0 = processSeconds(getpid());
    const MachineSeconds machine0 = machineSeconds();
    const auto start = Clock::now();
    go = true;
    for (std::thread& t : threads) t.join();
    RunFigures run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const MachineSeconds machine1 = machineSeconds();
    run.serverCpu = cpuSeconds(server.pid) - server0;
    run.clientCpu = processSeconds(getpid()) - client0;
    // Busy machine time not used by server or client, floored at 0.
    run.otherCpu = std::max(0.0, machine1.busy - machine0.busy - run.serverCpu - run.clientCpu);
    const double all = machine1.busy - machine0.busy + machine1.idle - machine0.idle;
    // 0 when no CPU time was recorded at all.
    run.idleShare = all > 0 ? (machine1.idle - machine0.idle) / all : 0;
    for (ClientFigures& f : figures) {
        run.latencies.insert(run.latencies.end(), f.latencies.begin(), f.latencies.end());
        run.smallLatencies.insert(run.smallLatencies.end(), f.small.begin(), f.small.end());
        run.pageLatencies.insert(run.pageLatencies.end(), f.pages.begin(), f.pages.end());
        run.errors += f.errors;
        run.connections += f.connections;
        run.checkedBodies += f.checked;
        run.bytes += f.bytes;
        run.sourcesBound = run.sourcesBound && f.bound;
        // The first error of the lowest-numbered client that had one.
        if (run.firstError.empty()) run.firstError = f.firstError;
    }
    // One entry per timed request, so this is kClients times the number of resources.
    run.requests = static_cast<long>(run.latencies.size());
    // Sorted for percentile() and so that latencies.back() is the maximum.
    for (auto* v : {&run.latencies, &run.smallLatencies, &run.pageLatencies})
        std::sort(v->begin(), v->end());
    return run;
}

// Two runs, the better kept (the first also warms the server and the page cache).
RunFigures measure(const char* name, const Server& server, const std::vector<Resource>& resources) {
    RunFigures best;
    for (int run = 0; run < 2; ++run) {
        RunFigures figures = load(server, resources);
        std::printf("  %-22s run %d: %.2f s, %ld errors\n", name, run + 1, figures.seconds,
                    figures.errors);
        // Flushed so each progress line shows at once when output goes to a pipe.
        std::fflush(stdout);
        // The first run is taken, then replaced by a later one with fewer errors or, on equal
        // errors, less time.
        if (run == 0 || figures.errors < best.errors ||
            (figures.errors == best.errors && figures.seconds < best.seconds))
            best = std::move(figures);
    }
    return best;
}

}  // namespace

int main() {
    // Writing to a closed peer then gives an error instead of ending the process, even where
    // MSG_NOSIGNAL is not passed.
    signal(SIGPIPE, SIG_IGN);
    std::string pattern = (fs::temp_directory_path() / "bench_share_XXXXXX").string();
    // mkdtemp replaces XXXXXX in place with a new folder's unique name; data() of a non-const
    // string is writable.
    if (!mkdtemp(pattern.data())) return 1;
    const fs::path dir = pattern;

    auto t0 = Clock::now();
    const fs::path package = makePackage(dir);
    if (package.empty()) {
        fs::remove_all(dir);
        return 1;
    }
    const std::vector<Resource> resources = packageResources(package);
    double bookBytes = 0;
    // The sum of all bodies, i.e. one client's full download.
    for (const Resource& r : resources) bookBytes += static_cast<double>(r.body.size());
    std::printf(
        "share benchmark: a %d-page book (2048 x 1500 pictures, thumbnails, a %.0f s voice on "
        "every page), %zu files, %.1f MB; %d clients each fetch all of it at once; %u cores\n",
        kPages, kVoiceSeconds, resources.size(), bookBytes / 1e6, kClients,
        std::thread::hardware_concurrency());
    std::printf("  package made in %.1f s\n",
                std::chrono::duration<double>(Clock::now() - t0).count());
    std::fflush(stdout);

    struct Column {
        const char* name;
        std::optional<RunFigures> figures;
    };
    // The order is fixed: the comparisons at the end read nginx from indexes 0 and 1 and QBT_Share
    // from 2. A column never measured prints "-".
    std::vector<Column> columns = {
        {"nginx keep-alive", {}}, {"nginx 1 req/conn", {}}, {"QBT_Share", {}}};

    // nginx serves the package under this token; QBT_Share's prefix comes from its own first line
    // instead.
    const std::string token = "b3c1e07a5d";
    if (const std::optional<Nginx> nginx = startNginx(dir / "nginx", package, token)) {
        columns[0].figures = measure(columns[0].name, nginx->keepAlive, resources);
        columns[1].figures = measure(columns[1].name, nginx->oneRequest, resources);
        // Its exit code is not reported.
        stop(nginx->pid);
    }

    // Stays 0 when QBT_Share is not measured; stop() gives -1 when it did not exit on its own.
    int shareExit = 0;
#ifdef QBT_SHARE_PROGRAM
    const fs::path shareProgram = QBT_SHARE_PROGRAM;
    if (const std::optional<Server> share =
            startShare(shareProgram, package, dir / "share-errors.log")) {
        columns[2].figures = measure(columns[2].name, *share, resources);
        shareExit = stop(share->pid);
    }
#else
    std::printf("  QBT_Share is not part of this build: not measured\n");
#endif

    // value maps a run's figures to the text of one cell; each cell is 20 characters wide.
    const auto row = [&columns](const char* label, auto value) {
        std::printf("  %-28s", label);
        for (const Column& c : columns) {
            if (c.figures)
                std::printf("%20s", value(*c.figures).c_str());
            else
                std::printf("%20s", "-");
        }
        std::printf("\n");
    };
    // Counts such as errors arrive as long and convert to the double parameter, so %.0f formats
    // them.
    const auto number = [](const char* format, double v) {
        char text[64];
        std::snprintf(text, sizeof text, format, v);
        return std::string(text);
    };
    std::printf("\n  %-28s", "");
    for (const Column& c : columns) std::printf("%20s", c.name);
    std::printf("\n");
    row("wall time (s)", [&](const RunFigures& f) { return number("%.2f", f.seconds); });
    // Only right answers count: an error is no quicker way to a better figure.
    row("right answers/s",
        [&](const RunFigures& f) { return number("%.0f", (f.requests - f.errors) / f.seconds); });
    row("MB/s", [&](const RunFigures& f) { return number("%.0f", f.bytes / 1e6 / f.seconds); });
    row("latency p50 (ms)",
        [&](const RunFigures& f) { return number("%.2f", percentile(f.latencies, 0.5)); });
    row("latency p99 (ms)",
        [&](const RunFigures& f) { return number("%.1f", percentile(f.latencies, 0.99)); });
    row("latency max (ms)",
        [&](const RunFigures& f) { return number("%.1f", f.latencies.back()); });
    row("small files p50 (ms)",
        [&](const RunFigures& f) { return number("%.2f", percentile(f.smallLatencies, 0.5)); });
    row("page pictures p50 (ms)",
        [&](const RunFigures& f) { return number("%.2f", percentile(f.pageLatencies, 0.5)); });
    row("errors", [&](const RunFigures& f) { return number("%.0f", f.errors); });
    row("connections", [&](const RunFigures& f) { return number("%.0f", f.connections); });
    row("bodies checked byte for byte",
        [&](const RunFigures& f) { return number("%.0f", f.checkedBodies); });
    row("server CPU (s)", [&](const RunFigures& f) { return number("%.2f", f.serverCpu); });
    // Server CPU seconds per 1e9 bytes delivered correctly.
    row("server CPU per GB (s)",
        [&](const RunFigures& f) { return number("%.2f", f.serverCpu / (f.bytes / 1e9)); });
    row("client CPU (s)", [&](const RunFigures& f) { return number("%.2f", f.clientCpu); });
    row("other programs' CPU (s)", [&](const RunFigures& f) { return number("%.2f", f.otherCpu); });
    row("idle CPU (%)", [&](const RunFigures& f) { return number("%.0f", 100 * f.idleShare); });
    std::printf("\n");
    for (const Column& c : columns)
        if (c.figures && !c.figures->firstError.empty())
            std::printf("  %s, first error: %s\n", c.name, c.figures->firstError.c_str());
    for (const Column& c : columns)
        if (c.figures && !c.figures->sourcesBound)
            std::printf("  %s: some clients could not bind 127.0.1.N and came from 127.0.0.1\n",
                        c.name);

    // Bytes delivered correctly per wall second; e.g. 800 MB/s against nginx's 1,000 MB/s gives
    // 0.80x, exactly the goal.
    const auto throughput = [](const RunFigures& f) { return f.bytes / f.seconds; };
    if (const auto& share = columns[2].figures) {
        for (int n = 0; n < 2; ++n)
            if (const auto& nginx = columns[static_cast<std::size_t>(n)].figures)
                std::printf("  QBT_Share's throughput / %s's: %.2fx (goal at least 0.8x)\n",
                            columns[static_cast<std::size_t>(n)].name,
                            throughput(*share) / throughput(*nginx));
        // Taken over every request of the kept run, failed ones included.
        const double p99 = percentile(share->latencies, 0.99);
        std::printf("  QBT_Share's p99 %.0f ms: %s 1 s (goal under 1 s)\n", p99,
                    p99 < 1000 ? "under" : "NOT under");
        std::printf("  QBT_Share's exit code after SIGTERM: %d\n", shareExit);
    }
    // Removes the book, nginx's files and the logs before exit.
    fs::remove_all(dir);
    return 0;
}
