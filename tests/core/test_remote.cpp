/*
 * Checks the remote client against server processes started on this machine. It covers which
 * addresses may receive a password, the choice of the first server that answers, login answers,
 * the listing and download of update files, and what happens when no server answers. kDead is a
 * loopback port where nothing listens.
 */
#include "remote.h"
#include "scripted_dialogs.h"
#include "server_process.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <QFile>

using namespace qbt;
using namespace qbt::test;

namespace {
const QString kDead = QStringLiteral("http://127.0.0.1:1");  // nothing listens there

}  // namespace

TEST(RemoteClient, APasswordTravelsOnlyEncryptedOrToThisMachine) {
    // A password may go over https to any host, but over plain http only to a loopback address;
    // other schemes and an empty URL are refused.
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:8765", true},    {"http://localhost:8765", true},
        {"http://[::1]:8765", true},        {"https://member.example", true},
        {"http://192.168.1.5:8765", false}, {"http://member.example", false},
        {"ftp://127.0.0.1", false},         {"", false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(passwordMayTravelTo(url), allowed) << url;
    // Refused before any connection is made.
    RemoteClient client({QStringLiteral("http://192.0.2.1:8765")});
    EXPECT_EQ(client.login(client.baseUrls()[0], "A001", "secret").result,
              RemoteClient::Login::Insecure);
}

TEST(RemoteClient, TheFirstServerThatAnswersIsChosen) {
    ServerProcess a, b;
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    // Servers are tried in the order given, skipping one that doesn't answer; when none answers
    // the result is empty.
    EXPECT_EQ(RemoteClient({kDead, a.url(), b.url()}).selectRemoteServer(), a.url());
    EXPECT_EQ(RemoteClient({b.url(), a.url()}).selectRemoteServer(), b.url());
    EXPECT_EQ(RemoteClient({kDead, kDead}).selectRemoteServer(), QString());
    EXPECT_EQ(RemoteClient({a.url()}).probe(a.url()).size(), 8);
}

TEST(RemoteClient, TheServerComparesThePassword) {
    ServerProcess server;
    // Member A001 gets a school name and a password before the server starts.
    ASSERT_TRUE(server.addMember(QStringLiteral("A001"), QStringLiteral("小星星幼兒園"),
                                 QStringLiteral("Secret7")));
    ASSERT_TRUE(server.start());
    RemoteClient client({server.url()});
    // Blanks around the password and its letter case don't matter: '  sECRET7 ' is accepted for
    // 'Secret7'.
    RemoteClient::LoginAnswer ok = client.login(server.url(), "A001", "  sECRET7 ");
    EXPECT_EQ(ok.result, RemoteClient::Login::Accepted);
    EXPECT_EQ(ok.schoolName, QStringLiteral("小星星幼兒園"));
    // A wrong password and an unknown member both give Refused; only a server that cannot be
    // reached gives Unreachable.
    EXPECT_EQ(client.login(server.url(), "A001", "wrong").result, RemoteClient::Login::Refused);
    EXPECT_EQ(client.login(server.url(), "nobody", "Secret7").result, RemoteClient::Login::Refused);
    EXPECT_EQ(client.login(kDead, "A001", "Secret7").result, RemoteClient::Login::Unreachable);
}

TEST(RemoteClient, UpdateFilesAreListedAndDownloadedWhole) {
    ServerProcess server;
    // The update folder holds a list file and the file it names.
    writeFile(server.updateFolder() + "/QBT_Publish.lst", "2026121201\r\nQBT_Publish\r\n\\\r\n");
    writeFile(server.updateFolder() + "/QBT_Publish", "new");
    ASSERT_TRUE(server.start());
    RemoteClient client({server.url(), kDead, kDead});
    QStringList names;
    // Only names ending in '.lst' are listed.
    ASSERT_TRUE(remoteListFiles(client, QStringLiteral(".lst"), names).ok());
    EXPECT_EQ(names, QStringList{QStringLiteral("QBT_Publish.lst")});

    QTemporaryDir local;
    const QString target = local.filePath("QBT_Publish");
    // The local copy starts at 100 bytes, so any old bytes left past the new content would show.
    writeFile(target, QByteArray(100, 'x'));  // an older, longer file
    ASSERT_TRUE(remoteDownloadFile(client, QStringLiteral("QBT_Publish"), target).ok());
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("new"));
}

TEST(RemoteClient, TenFailedAttemptsNameTheSite) {
    RemoteClient client({kDead});
    for (int call = 0; call < 2; ++call) {
        QStringList names;
        QTemporaryDir local;
        // The first pass lists and the second downloads, both with only the unreachable address
        // configured.
        const Status s = call == 0
                             ? remoteListFiles(client, QStringLiteral(".lst"), names)
                             : remoteDownloadFile(client, QStringLiteral("x"), local.filePath("x"));
        EXPECT_FALSE(s.ok());
        // The error names the site followed by '(Error)', and a failed download leaves no local
        // file.
        EXPECT_EQ(s.error(), kDead + QStringLiteral("(Error)"));
        EXPECT_FALSE(QFile::exists(local.filePath("x")));
    }
}
