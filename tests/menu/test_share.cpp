/*
 * Tests frmShare, the window that serves a generated e-book package over HTTP through the built
 * QBT_Share program, shows the address as text and as a QR code, counts the devices that open it,
 * and saves the book as a single file. Helpers build a three-page package with writePackage, fetch
 * a URL from a chosen loopback source address over a raw socket, and read the QR image with the
 * external zbarimg tool. Serving must stop when the window closes and when the process hosting it
 * is killed; the tests check this by binding the same port again.
 */
#include "book_file.h"
#include "frmShare.h"
#include "helpers.h"
#include "package.h"
#include "scripted_dialogs.h"
#include "test_support.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using namespace qbt;

namespace {

// A generated package of three pages, as the package writer makes it.
QString makeBook(const QTemporaryDir& dir) {
    // Each page is saved as a full JPEG next to a thumbnail named by thumbFileName, both in the
    // pictures folder passed to writePackage.
    const QString pictures = dir.filePath(QStringLiteral("MyBooks/E1"));
    QDir().mkpath(pictures);
    QStringList files;
    for (int k = 1; k <= 3; ++k) {
        QImage page(2048, 1500, QImage::Format_RGB32);
        // Hues of 90, 180 and 270 give each page its own colour.
        page.fill(QColor::fromHsv(k * 90, 120, 220));
        const QString file = QStringLiteral("E1-%1.jpg").arg(k);
        page.save(pictures + u'/' + file, "JPEG", 80);
        page.scaled(120, 88).save(pictures + u'/' + thumbFileName(file), "JPEG", 80);
        files << file;
    }
    // The output path has non-ASCII characters and parentheses. bookFileName later derives its
    // names from the last folder in this path.
    const QString folder = dir.filePath(QStringLiteral("out/動物/小熊(E1)"));
    const PackageResult made =
        writePackage({test::sourceFile(QStringLiteral("assets/ebookObj")),
                      test::sourceFile(QStringLiteral("assets/Sound/wind_chime.mp3")),
                      pictures,
                      files,
                      QStringLiteral("示範幼兒園製作"),
                      folder + u'/',
                      QStringLiteral("小熊"),
                      QString(),
                      {},
                      QStringLiteral("小熊"),
                      QStringLiteral("示範幼兒園"),
                      {}});
    // EXPECT is used rather than ASSERT because the helper returns a value. The folder is returned
    // even when the package failed.
    EXPECT_TRUE(made.status.ok()) << made.status.error().toStdString();
    return folder;
}

// One request from a device at `from` (an address of 127.0.0.0/8); the status line.
QByteArray fetchFrom(const QString& from, const QUrl& url) {
    // Binding the client socket to a chosen 127.x address makes each request come from a different
    // source address, which is how separate devices are told apart.
    QTcpSocket socket;
    // A failed bind or connect returns an empty result, so the callers' startsWith checks fail.
    if (!socket.bind(QHostAddress(from))) return {};
    socket.connectToHost(url.host(), static_cast<quint16>(url.port()));
    if (!socket.waitForConnected(5000)) return {};
    // With "Connection: close" the server ends the stream, and the read loop below stops once no
    // data arrives for 5 s.
    socket.write("GET " + url.path().toUtf8() + " HTTP/1.1\r\nHost: " + url.host().toUtf8() +
                 "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (socket.waitForReadyRead(5000)) answer += socket.readAll();
    // Only the status line is kept, for example "HTTP/1.1 200 OK".
    return answer.left(answer.indexOf("\r\n"));
}

// What zbarimg reads in a picture.
QString decodeQr(const QImage& image) {
    // zbarimg reads from a file, so the image goes through a temporary PNG. The parenthesised
    // error strings can never equal a URL, so any failure shows up as a mismatch.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("qr.png"));
    if (!image.save(file)) return QStringLiteral("(not saved)");
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), file});
    if (!zbar.waitForFinished(30000)) return QStringLiteral("(zbarimg did not end)");
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

}  // namespace

// The shared address: its QR code reads back as exactly the shown address, the devices that open
// it are counted once each, and closing the window stops serving (the port is free again).
TEST(ShareWindow, ServesWhileOpenWithAReadableCodeAndCountsDevices) {
    QTemporaryDir dir;
    const QString book = makeBook(dir);
    ScriptedDialogs dialogs;
    auto window = std::make_unique<frmShare>(
        test::builtProgram(QStringLiteral("share/QBT_Share")), QStringList{book},
        QStringLiteral("分享「小熊」"),
        std::vector<ShareNetwork>{{u"lo"_qs, u"127.0.0.7"_qs, true}}, dialogs, nullptr);
    window->show();
    // Serving starts asynchronously after show; if the wait times out, the note text is printed to
    // show why.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->session()->isServing(); }, 30000))
        << window->note()->text().toStdString();
    const QString shown = window->address()->text();
    const QUrl url(shown);
    EXPECT_EQ(url.scheme(), u"http"_qs);
    EXPECT_EQ(url.host(), u"127.0.0.7"_qs);
    EXPECT_GE(url.path().size(), 20);                    // the secret part
    EXPECT_FALSE(window->networkChoice()->isVisible());  // one network: nothing to choose
    EXPECT_EQ(decodeQr(window->qrCode()->pixmap().toImage()), shown);
    EXPECT_EQ(window->devices()->text(), QStringLiteral("已有 0 台裝置開啟"));

    EXPECT_TRUE(fetchFrom(u"127.0.0.21"_qs, url).startsWith("HTTP/1.1 200"));
    EXPECT_TRUE(fetchFrom(u"127.0.0.22"_qs, url).startsWith("HTTP/1.1 200"));
    EXPECT_TRUE(fetchFrom(u"127.0.0.21"_qs, url).startsWith("HTTP/1.1 200"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->devices()->text() == QStringLiteral("已有 2 台裝置開啟"); }, 10000))
        << window->devices()->text().toStdString();

    // close must stop serving right away. Binding the same host and port immediately afterwards
    // proves the socket was released.
    window->close();
    EXPECT_FALSE(window->session()->isServing());
    QTcpServer again;
    EXPECT_TRUE(again.listen(QHostAddress(url.host()), static_cast<quint16>(url.port())))
        << "the port is still taken";
    EXPECT_TRUE(dialogs.records().empty());
}

// With an empty network list the window says so, never starts serving and hides the QR code. The
// book path does not even have to exist.
TEST(ShareWindow, WithoutANetworkItSaysSoAndServesNothing) {
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    frmShare window(test::builtProgram(QStringLiteral("share/QBT_Share")),
                    {dir.filePath(u"book"_qs)}, QStringLiteral("分享「小熊」"), {}, dialogs,
                    nullptr);
    EXPECT_TRUE(window.note()->text().contains(QStringLiteral("沒有連上網路")));
    EXPECT_FALSE(window.session()->isServing());
    EXPECT_TRUE(window.qrCode()->isHidden());
}

// One file to hand over: the EPUB beside the package when there is one, else the package zipped
// so that it opens by its index.html.
TEST(ShareWindow, SavesTheBookAsOneFile) {
    QTemporaryDir dir;
    const QString book = makeBook(dir);
    ScriptedDialogs dialogs;
    frmShare window(test::builtProgram(QStringLiteral("share/QBT_Share")), {book},
                    QStringLiteral("分享「小熊」"), {}, dialogs, nullptr);
    // Without an EPUB beside the folder, the file name is the folder name plus .zip.
    EXPECT_EQ(bookFileName(book), QStringLiteral("小熊(E1).zip"));
    const QString zip = dir.filePath(QStringLiteral("給家長.zip"));
    // The "save:" answer gives the path the save-file dialog returns. Two records follow: the save
    // dialog itself and the confirmation.
    dialogs.addAnswer(QStringLiteral("save:") + zip);
    window.saveButton()->click();
    ASSERT_EQ(dialogs.records().size(), 2u);
    EXPECT_EQ(dialogs.records()[0].kind, u"saveFile"_qs);
    EXPECT_EQ(dialogs.records()[1].text, QStringLiteral("已經存好了：") + zip);
    QProcess list;
    // unzip -Z1 lists one entry name per line.
    list.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zip});
    ASSERT_TRUE(list.waitForFinished(30000));
    const QStringList names = QString::fromUtf8(list.readAllStandardOutput()).split(u'\n');
    for (const char* name : {"index.html", "content/PageConfig.js", "content/book/E1-2.jpg",
                             "player/player.js", "miniature/E1-3t.jpg"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(name))) << name;
    // No ".part" file may be left next to the finished zip.
    EXPECT_FALSE(QFile::exists(zip + u".part"_qs));

    // With an EPUB made beside the package, that is the file.
    const QString epub = book + QStringLiteral(".epub");
    // Once book + ".epub" exists, bookFileName switches to it and saving copies those bytes
    // unchanged.
    QFile made(epub);
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    made.write("PK an EPUB");
    made.close();
    EXPECT_EQ(bookFileName(book), QStringLiteral("小熊(E1).epub"));
    const QString copy = dir.filePath(QStringLiteral("給家長.epub"));
    dialogs.addAnswer(QStringLiteral("save:") + copy);
    window.saveButton()->click();
    QFile saved(copy);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("PK an EPUB"));

    // A folder that cannot be written: said, nothing left behind.
    dialogs.addAnswer(QStringLiteral("save:") + dir.filePath(u"no/such/folder/a.epub"_qs));
    // A path whose folders do not exist produces a Critical dialog.
    window.saveButton()->click();
    EXPECT_EQ(dialogs.records().back().icon, MsgIcon::Critical);
}

// A menu killed while it shares leaves no server behind: the port is free again at once.
TEST(ShareWindow, AKilledMenuLeavesNoServerBehind) {
    QTemporaryDir dir;
    const QString book = makeBook(dir);
    QProcess host;
    host.start(test::builtProgram(QStringLiteral("tests/qbt_share_host")),
               {test::builtProgram(QStringLiteral("share/QBT_Share")), book, u"127.0.0.9"_qs});
    ASSERT_TRUE(host.waitForStarted(10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.canReadLine(); }, 30000));
    const QUrl url(QString::fromUtf8(host.readLine()).trimmed());
    ASSERT_TRUE(fetchFrom(u"127.0.0.23"_qs, url).startsWith("HTTP/1.1 200"));
    // On Unix, QProcess::kill sends SIGKILL, so the host gets no chance to clean up; the server
    // must still end along with it.
    host.kill();  // as kill -9 does
    ASSERT_TRUE(host.waitForFinished(10000));
    // The rebind is retried for up to 10 s, each time with a new QTcpServer so that a failed
    // listen does not carry over to the next try.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QTcpServer again;
            return again.listen(QHostAddress(url.host()), static_cast<quint16>(url.port()));
        },
        10000))
        << "the server outlived the menu";
}
