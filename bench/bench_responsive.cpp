// Whether the menu's windows stay live while the network is slow or silent.
//  1. The first window: every configured server accepts connections and never answers.
//  2. The update window while a 200 MB update comes from a slow local server: how often the
//     window repaints, and how soon its cancel button closes it.
//  3. The menu while a sibling tool that it waits for runs for two seconds.
// The update is published and signed with the test key pair, as the tests do (scripts/bench
// builds with its public key).
#include "background_job.h"
#include "frmLogin.h"
#include "frmMenu.h"
#include "frmSystemUpdate.h"
#include "menu_app.h"
#include "menu_context.h"
#include "program_run.h"
#include "scripted_dialogs.h"
#include "settings.h"
#include "system_actions.h"

#include <httplib.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

namespace {

// Lets the windows start, open or end nothing real. Starting reports failure, a wait returns
// ProgramRun::ended(false) at once, opening a document reports success, and endProgram does
// nothing.
class NoActions : public qbt::SystemActions {
  public:
    bool startDetached(const QString&, const QString&) override { return false; }
    qbt::ProgramRun* runAndWait(const QString&, const QString&) override {
        return qbt::ProgramRun::ended(false);
    }
    bool openDocument(const QString&) override { return true; }
    void endProgram(int) override {}
};

// Runs the programs it is asked to wait for; starts nothing else.
class ToolActions : public NoActions {
  public:
    // The run comes from qbt::runAndWait on the actual program and argument text.
    qbt::ProgramRun* runAndWait(const QString& program, const QString& argumentText) override {
        return qbt::runAndWait(program, argumentText);
    }
};

// A socket that takes connections (the kernel completes them) and never reads or answers.
int silentServer(const char* address) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free port, which portOf reads back.
    at.sin_port = 0;
    inet_pton(AF_INET, address, &at.sin_addr);
    // Up to 64 connections complete in the backlog without accept(), so a client's connect
    // succeeds and its request then waits for an answer that never comes. A failed bind or listen
    // returns -1.
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(fd, 64) != 0)
        return -1;
    return fd;
}

// The port the kernel gave the socket, in host byte order, for the server URL.
int portOf(int fd) {
    sockaddr_in at{};
    socklen_t size = sizeof at;
    getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
    return ntohs(at.sin_port);
}

// Gaps between the ticks of a 10 ms timer on the window thread, and between paints of a widget
// that the timer asks to repaint.
class Liveness : public QObject {
  public:
    // Each tick of the 10 ms timer records how late it came, then asks the watched widget to
    // repaint; the event filter records when those paints arrive. Both run on the thread that owns
    // this object, so a long tick gap means that thread's event loop was blocked. The widget must
    // outlive this object, since every tick calls update() on it; in this file each Liveness is
    // declared after its widget and so is destroyed first.
    explicit Liveness(QWidget* watched) : watched_(watched) {
        watched->installEventFilter(this);
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.elapsed();
            // The first tick only sets the baseline. Ticks at 0, 10, 20 and 250 ms give a longest
            // gap of 230.
            if (lastTick_ >= 0) maxTick_ = std::max(maxTick_, now - lastTick_);
            lastTick_ = now;
            watched_->update();
        });
        clock_.start();
        timer_.start();
    }
    qint64 maxTickGap() const { return maxTick_; }
    qint64 maxPaintGap() const { return maxPaint_; }
    int paints() const { return paints_; }

  protected:
    // Returns false so the paint still reaches the widget; only paints of the watched widget
    // itself are counted.
    bool eventFilter(QObject* object, QEvent* event) override {
        if (object == watched_ && event->type() == QEvent::Paint) {
            const qint64 now = clock_.elapsed();
            if (lastPaint_ >= 0) maxPaint_ = std::max(maxPaint_, now - lastPaint_);
            lastPaint_ = now;
            ++paints_;
        }
        return false;
    }

  private:
    QWidget* watched_;
    QTimer timer_;
    QElapsedTimer clock_;
    // -1 means no tick or paint has been seen yet; the maxima start at 0.
    qint64 lastTick_ = -1, maxTick_ = 0, lastPaint_ = -1, maxPaint_ = 0;
    int paints_ = 0;
};

// Three loopback addresses each get a silent server, and their URLs are the menu's only servers.
// Five runs time the menu from construction until its login window is exposed. The first run also
// presses login and watches the window for two seconds while the servers stay silent.
void firstWindow() {
    std::vector<int> sockets;
    QStringList urls;
    for (const char* address : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
        sockets.push_back(silentServer(address));
        urls.append(QStringLiteral("http://%1:%2")
                        .arg(QString::fromLatin1(address))
                        .arg(portOf(sockets.back())));
    }
    std::vector<double> shown;
    qint64 loginTickGap = 0;
    for (int run = 0; run < 5; ++run) {
        // Each run gets a fresh folder for the Database folder, lock file and settings file, so no
        // run sees another's state.
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath(QStringLiteral("Database")));
        qbt::ScriptedDialogs dialogs;
        NoActions actions;
        qbt::MenuApp::Options options;
        options.installFolder = dir.path();
        options.lockFile = dir.filePath(QStringLiteral("QBT_Menu.lock"));
        options.settingsFile = dir.filePath(QStringLiteral("user.ini"));
        options.adminUser = true;
        options.checkUpdates = false;
        options.serverUrls = urls;
        // Started before MenuApp is built, so the figure covers construction, start() and
        // exposure.
        QElapsedTimer t;
        t.start();
        qbt::MenuApp app(options, dialogs, actions);
        app.start();
        // A login window that is missing, or not exposed within 60 s, ends the whole measurement
        // without printing figures.
        if (!app.login() || !QTest::qWaitForWindowExposed(app.login(), 60000)) {
            std::printf("the login window did not show\n");
            return;
        }
        shown.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        if (run == 0) {
            // A login against the silent servers: the window stays live while it waits.
            app.login()->account()->setText(QStringLiteral("A001"));
            app.login()->password()->setText(QStringLiteral("secret"));
            Liveness live(app.login());
            app.login()->loginButton()->click();
            // Runs the event loop for two seconds so the timer can tick and the login's work
            // proceeds; the longest tick gap over that span is kept.
            QTest::qWait(2000);
            loginTickGap = live.maxTickGap();
        }
    }
    // After sorting, index 2 of the five is the median and the last value is the worst.
    std::sort(shown.begin(), shown.end());
    std::printf(
        "first window with three silent servers: median %.0f ms, worst %.0f ms of 5 "
        "(goal: under 500 ms; a server's read timeout is 15 s)\n",
        shown[shown.size() / 2], shown.back());
    std::printf("a login waiting on silent servers: longest stall of the window %lld ms over 2 s\n",
                static_cast<long long>(loginTickGap));
    // The sockets stay open across all five runs, so every run meets the same silent servers.
    for (int fd : sockets) close(fd);
}

// Makes a 200 MB file, publishes it with the server program, and serves it from a throttled local
// site. It then opens the update window, starts the update and cancels three seconds into the big
// file. It reports how live the window stayed, how long the cancel took to close it, and whether a
// file was left behind.
void updateWindow(const QString& serverProgram, const QString& key) {
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("server"));
    const QString big = dir.filePath(QStringLiteral("QBT_Big"));
    {
        QFile f(big);
        if (!f.open(QIODevice::WriteOnly)) return;
        // One 1 MiB block is refilled with random words 200 times, 209,715,200 bytes in all.
        // fillRange counts quint32 values, hence size / 4 = 262,144. Uninitialized is enough
        // because each fill overwrites the whole block.
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < 200; ++i) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()),
                                                  block.size() / 4);
            f.write(block);
        }
    }
    QProcess publish;
    // Merged channels make a failure print the program's error output too; publishing may take up
    // to five minutes.
    publish.setProcessChannelMode(QProcess::MergedChannels);
    publish.start(serverProgram,
                  {QStringLiteral("publish-update"), QStringLiteral("--data"), data,
                   QStringLiteral("--key"), key, QStringLiteral("--mode"), QStringLiteral("data"),
                   big, QStringLiteral("2026121301"), QStringLiteral("\\")});
    if (!publish.waitForFinished(300000) || publish.exitCode() != 0) {
        std::printf("publishing failed: %s\n", publish.readAll().constData());
        return;
    }
    const QString folder = data + QStringLiteral("/update/");

    // The update site, slow: 256 KB every 25 ms (about 10 MB/s) for large files.
    httplib::Server site;
    // Lists the update folder's files whose names end with the requested extension. An empty or
    // absent extension matches every file, since every name ends with an empty string.
    site.Post("/api/files", [&](const httplib::Request& req, httplib::Response& res) {
        const QString extension = QJsonDocument::fromJson(QByteArray::fromStdString(req.body))
                                      .object()
                                      .value("extension")
                                      .toString();
        QJsonArray names;
        for (const QString& name : QDir(folder).entryList(QDir::Files))
            if (name.endsWith(extension)) names.append(name);
        res.set_content(
            QJsonDocument(QJsonObject{{"ok", true}, {"names", names}}).toJson().toStdString(),
            "application/json");
    });
    // A name that cannot be opened, or that contains '/', gets 404. Otherwise the file's size is
    // announced and its bytes come from the content provider below.
    site.Post("/api/download", [&](const httplib::Request& req, httplib::Response& res) {
        const QString name = QJsonDocument::fromJson(QByteArray::fromStdString(req.body))
                                 .object()
                                 .value("name")
                                 .toString();
        const std::string path = (folder + name).toStdString();
        auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
        const qint64 size = QFileInfo(folder + name).size();
        if (!*in || name.contains(u'/')) {
            res.status = 404;
            return;
        }
        // httplib asks for data from an offset. Each call sends up to 256 KiB from there and, for
        // files over 1 MiB, first sleeps 25 ms. The 200 MiB file therefore takes 800 calls and
        // about 20 s of sleeping; smaller files go at full speed. The shared_ptr keeps the stream
        // open as long as httplib holds the provider.
        res.set_content_provider(
            static_cast<size_t>(size), "application/octet-stream",
            [in, size](size_t offset, size_t, httplib::DataSink& sink) {
                std::vector<char> block(256 * 1024);
                in->seekg(static_cast<std::streamoff>(offset));
                in->read(block.data(), static_cast<std::streamsize>(block.size()));
                if (size > (1 << 20)) std::this_thread::sleep_for(std::chrono::milliseconds(25));
                return sink.write(block.data(), static_cast<size_t>(in->gcount()));
            });
    });
    // Binds any free port on 127.0.0.1. listen_after_bind blocks until stop(), so it runs on its
    // own thread, joined at the end.
    const int port = site.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { site.listen_after_bind(); });

    const QString install = dir.filePath(QStringLiteral("install"));
    qbt::ScriptedDialogs dialogs;
    NoActions actions;
    // The update window's only server is this site.
    qbt::MenuContext context(install, dialogs, actions, qbt::systemClock(),
                             qbt::RemoteClient({QStringLiteral("http://127.0.0.1:%1").arg(port)}));
    context.adminUser = true;
    qbt::createUpdateFolders(context.settings);
    {
        // The form lives in this block, so it and its Liveness are destroyed before the site
        // stops.
        qbt::frmSystemUpdate form(context, nullptr);
        form.show();
        if (!QTest::qWaitForWindowExposed(&form)) std::printf("the update window did not show\n");
        Liveness live(&form);
        form.okButton()->click();
        QElapsedTimer wait;
        wait.start();
        // Polls every 10 ms, for at most a minute, until the status text names the big file.
        while (!form.statusText().contains(QStringLiteral("QBT_Big")) && wait.elapsed() < 60000)
            QTest::qWait(10);
        QTest::qWait(3000);  // three seconds into the 200 MB file
        // Read before cancelling; afterwards this folder is checked for a QBT_Big left by the
        // cancelled download.
        const QString partial = context.settings.newUpdateFolder;
        QElapsedTimer cancel;
        cancel.start();
        form.cancelButton()->click();
        while (form.isVisible() && cancel.elapsed() < 60000) QTest::qWait(1);
        // Polled every millisecond, so a window that never closes shows as about 60,000 ms.
        const qint64 cancelMs = cancel.elapsed();
        std::printf(
            "update window during a slow 200 MB download: %d paints, longest gap between "
            "paints %lld ms, longest stall %lld ms (goal: a repaint at least every 100 ms)\n",
            live.paints(), static_cast<long long>(live.maxPaintGap()),
            static_cast<long long>(live.maxTickGap()));
        std::printf(
            "cancel to closed window: %lld ms (goal: within 500 ms); download left behind: "
            "%s\n",
            static_cast<long long>(cancelMs),
            QFile::exists(partial + QStringLiteral("QBT_Big")) ? "yes" : "none");
    }
    // stop() makes listen_after_bind return, so the join cannot hang.
    site.stop();
    serving.join();
}

// Writes a two-second shell script into the folder the menu is given, and ToolActions makes the
// menu's waits run real programs. After command 5 is pressed, the timer runs until the menu is
// enabled again with its tools menu closed, for at most 30 s. Meanwhile Liveness records how live
// the menu stayed.
void siblingTool() {
    QTemporaryDir dir;
    const QString tool = dir.filePath(QStringLiteral("PhotoDesk"));
    {
        QFile f(tool);
        if (!f.open(QIODevice::WriteOnly)) return;
        // The #! line lets the file run as a program on its own.
        f.write("#!/bin/sh\nsleep 2\n");
    }
    // Executable by its owner, the user running the benchmark.
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qbt::ScriptedDialogs dialogs;
    ToolActions actions;
    qbt::MenuContext context(dir.path(), dialogs, actions, qbt::systemClock(),
                             qbt::RemoteClient(QStringList()));
    qbt::frmMenu menu(context);
    menu.show();
    if (!QTest::qWaitForWindowExposed(&menu)) std::printf("the menu did not show\n");
    Liveness live(&menu);
    menu.command(3)->click();
    QElapsedTimer t;
    t.start();
    menu.command(5)->click();
    // Polled every 5 ms, with the event loop running between checks.
    while (!menu.isEnabled() || menu.toolsMenuOpen()) {
        if (t.elapsed() > 30000) break;
        QTest::qWait(5);
    }
    std::printf(
        "the menu while a sibling tool runs for 2 s: waited %lld ms, %d paints, longest gap "
        "between paints %lld ms, longest stall %lld ms (goal: a repaint at least every 100 ms)\n",
        static_cast<long long>(t.elapsed()), live.paints(),
        static_cast<long long>(live.maxPaintGap()), static_cast<long long>(live.maxTickGap()));
}

}  // namespace

int main(int argc, char** argv) {
    // One QApplication serves the three measurements, which run in turn.
    QApplication application(argc, argv);
    firstWindow();
    updateWindow(QStringLiteral(QBT_SERVER_PROGRAM),
                 QStringLiteral(QBT_SOURCE_DIR "/tests/keys/update-test.key"));
    siblingTool();
    return 0;
}
