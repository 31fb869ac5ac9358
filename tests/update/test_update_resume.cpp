// The real Update program after a cut-off run, without a manifest, or with an unreadable journal.
#include "update_install_fixture.h"

using namespace qbt;
using namespace qbt::test;

// The first run is killed by the installer script, which sends kill -9 to its parent once the root
// programs are copied. The rerun then either completes the update, or, with eBook deleted from
// both places it is kept in the new-update folder, must bring back the state from before the first
// run.
TEST(UpdateProgram, ARerunAfterACutOffRunFinishesTheUpdateOrRollsItBack) {
    for (const bool fileLost : {false, true}) {
        SCOPED_TRACE(fileLost ? "a downloaded file lost" : "all there");
        UpdateInstall u;
        u.addUpdate(QStringLiteral("QBT_Publish"), "new publisher", QStringLiteral("\\"));
        u.addUpdate(QStringLiteral("QBT_Share"), "new sharing program", QStringLiteral("\\"));
        u.addUpdate(QStringLiteral("eBook"), "new player", QStringLiteral("\\ebookObj\\"));
        const auto before = snapshot(u.install(QString()));

        // run() reports a process that did not exit normally as -1.
        const auto cut = u.run({QStringLiteral("QBT_TEST_INSTALLER_KILLS_UPDATE=1")});
        EXPECT_EQ(cut.exitCode, -1);
        EXPECT_TRUE(QFileInfo::exists(u.install(QStringLiteral("update/install-journal.json"))));
        // At the cut, the root program copied by DownLoad is already new while ebookObj/eBook is
        // still old, so the journal is left with the work half done.
        EXPECT_EQ(readBytes(u.install(QStringLiteral("QBT_Publish"))), "new publisher");
        EXPECT_EQ(readBytes(u.install(QStringLiteral("ebookObj/eBook"))), "old player");

        // Both the downloaded eBook and its copy under .held are removed, so no copy is left to
        // finish with.
        if (fileLost)
            for (const char* place : {"eBook", ".held/eBook"})
                QFile::remove(u.newUpdate(QString::fromUtf8(place)));
        // Clears the first run's mark before the rerun.
        QFile::remove(u.mark(QStringLiteral("installer-ran")));
        const auto rerun = u.run();
        if (fileLost) {
            expectOneFailureMessage(
                rerun, QStringLiteral("上次沒有完成的更新無法完成，已還原為更新前的版本。"));
            auto after = snapshot(u.install(QString()));
            // Everything as before, but for the lost download and the new-update folder's modes.
            for (auto* side : {&after, const_cast<std::map<std::string, std::string>*>(&before)})
                std::erase_if(*side, [](const auto& entry) {
                    // rfind at position 0 matches only at the start, so every entry not under
                    // update/newUpdate is kept for the comparison.
                    return entry.first.rfind("update/newUpdate", 0) == 0;
                });
            EXPECT_EQ(after, before);
            // QBT_Share was new to the installation, so bringing back the old state means removing
            // it.
            EXPECT_FALSE(QFileInfo::exists(u.install(QStringLiteral("QBT_Share"))));
        } else {
            EXPECT_EQ(rerun.exitCode, 0) << rerun.output.toStdString();
            EXPECT_TRUE(rerun.dialogs.isEmpty());
            EXPECT_EQ(readBytes(u.install(QStringLiteral("QBT_Publish"))), "new publisher");
            EXPECT_EQ(readBytes(u.install(QStringLiteral("QBT_Share"))), "new sharing program");
            EXPECT_EQ(readBytes(u.install(QStringLiteral("ebookObj/eBook"))), "new player");
            // The installed list now carries the published default version.
            EXPECT_TRUE(
                readBytes(u.client(QStringLiteral("QBT_Publish.txt"))).startsWith("2026121301"));
            EXPECT_FALSE(
                QFileInfo::exists(u.install(QStringLiteral("update/install-journal.json"))));
            EXPECT_FALSE(QFileInfo::exists(u.install(QStringLiteral("update/kept"))));
            EXPECT_TRUE(u.waitForMark(QStringLiteral("menu-started")));
        }
    }
}

// A menu of an earlier version brings the lists and files but no manifest: Update fetches the
// manifest from the update site and checks everything against it as always.
TEST(UpdateProgram, FetchesAManifestThatTheMenuDidNotBring) {
    // In both rounds the manifest and its signature exist only on a local update server. In the
    // second round the publisher file is changed after download, and the fetched manifest must
    // catch it.
    for (const bool tampered : {false, true}) {
        SCOPED_TRACE(tampered ? "a changed file" : "as published");
        UpdateInstall u;
        u.addUpdate(QStringLiteral("QBT_Publish"), "new publisher", QStringLiteral("\\"));
        ServerProcess server;
        // The server gets the published manifest and signature, and the new-update folder loses
        // them.
        for (const char* name : {"manifest.json", "manifest.json.sig"}) {
            writeBytes(server.updateFolder() + u'/' + QString::fromUtf8(name),
                       readBytes(u.published(QString::fromUtf8(name))));
            QFile::remove(u.newUpdate(QString::fromUtf8(name)));
        }
        ASSERT_TRUE(server.start());
        if (tampered) writeBytes(u.newUpdate(QStringLiteral("QBT_Publish")), "evil publisher");
        // QBT_SERVER_URLS points Update at the local server.
        const auto run = u.run({QStringLiteral("QBT_SERVER_URLS=") + server.url()});
        if (tampered) {
            expectOneFailureMessage(run, QStringLiteral("更新檔案與更新說明檔不符：QBT_Publish"));
            // The refused update leaves the old publisher in place.
            EXPECT_EQ(readBytes(u.install(QStringLiteral("QBT_Publish"))), "old publisher");
        } else {
            EXPECT_EQ(run.exitCode, 0)
                << run.output.toStdString()
                << QJsonDocument(run.dialogs.value(0)).toJson().toStdString();
            EXPECT_EQ(readBytes(u.install(QStringLiteral("QBT_Publish"))), "new publisher");
        }
    }
}

// A journal that cannot be read would stop every later start of the menu: it is dropped with a
// message, and the next run installs the update as usual.
TEST(UpdateProgram, AnUnreadableJournalIsDroppedAndTheUpdateRunsAgain) {
    UpdateInstall u;
    u.addUpdate(QStringLiteral("QBT_Publish"), "new publisher", QStringLiteral("\\"));
    // An unterminated JSON array, which cannot be parsed.
    UpdateInstall::putFile(u.install(QStringLiteral("update/install-journal.json")),
                           "{\"entries\":[", kData);
    // The first run only drops the journal: it fails with this message and installs nothing.
    expectOneFailureMessage(u.run(), QStringLiteral("已放棄上次沒有完成的更新"));
    EXPECT_FALSE(QFileInfo::exists(u.install(QStringLiteral("update/install-journal.json"))));
    EXPECT_EQ(readBytes(u.install(QStringLiteral("QBT_Publish"))), "old publisher");

    // The update files are still in the new-update folder, so the second run installs them.
    const auto again = u.run();
    EXPECT_EQ(again.exitCode, 0) << again.output.toStdString();
    EXPECT_EQ(readBytes(u.install(QStringLiteral("QBT_Publish"))), "new publisher");
}
