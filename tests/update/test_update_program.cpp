// The real Update program: applying verified files, refusing what cannot be trusted, a failing
// installer.
#include "update_install_fixture.h"

using namespace qbt;
using namespace qbt::test;

// Runs one complete update from the files the menu left behind and checks the result from several
// sides: each listed file at its target folder with the mode the manifest gives, the DownLoad
// already installed doing the copying, the lists and the manifest version recorded, the journal
// gone, the new-update folder emptied, and the menu started again only after Update let go of the
// menu lock.
TEST(UpdateProgram, AppliesVerifiedFilesRecordsTheListsAndStartsTheMenuAgain) {
    UpdateInstall u;
    // The menu has put the new update program in place already; its list comes along.
    const QByteArray updateProgram = readBytes(u.install(QStringLiteral("Update")));
    // Publishing the Update program with its own installed bytes turns the later check of the
    // installed Update into a comparison against an unchanged program.
    u.addUpdate(QStringLiteral("Update"), updateProgram, QStringLiteral("\\"));
    // A download carries no execute bit; the manifest says which files are programs. A program
    // that the installation does not have yet is one too.
    u.addUpdate(QStringLiteral("QBT_Publish"), "new publisher", QStringLiteral("\\"));
    u.addUpdate(QStringLiteral("QBT_PictureWorker"), "new worker", QStringLiteral("\\"));
    u.addUpdate(QStringLiteral("QBT_Share"), "new sharing program", QStringLiteral("\\"));
    // The expected copy list below holds only the three root programs, so files for other folders,
    // such as tools\, have to reach their places without the installer script, which copies only
    // to the installation root.
    u.addUpdate(QStringLiteral("helper"), "new helper", QStringLiteral("\\tools\\"));
    // Only ebookObj/eBook may exist afterwards; a copy at the installation root would mean the
    // target folder was ignored.
    u.addUpdate(QStringLiteral("eBook"), "new player", QStringLiteral("\\ebookObj\\"));
    // Published as data, so the installed chime must end up with no execute bit.
    u.addUpdate(QStringLiteral("chime.mp3"), "new chime", QStringLiteral("\\Sound\\"), kData);
    // A non-ASCII name has to survive the list, the manifest and the copy.
    u.addUpdate(QStringLiteral("教學說明.doc"), "new guide", QStringLiteral("\\"), kData);
    // The new DownLoad is itself part of the update and must end up installed, yet the installer
    // that runs has to be the old one, as the new-installer-ran mark checks.
    u.addUpdate(QStringLiteral("DownLoad"), kNewInstallerScript, QStringLiteral("\\"));
    // A program file that no list names is never installed.
    UpdateInstall::putFile(u.newUpdate(QStringLiteral("stray")), "unlisted program", kProgram);
    // Taken before the run because the run empties the folder; its .txt entries are the lists
    // expected in the client folder afterwards.
    const auto published = snapshot(u.newUpdate());

    // The menu is still ending when Update starts.
    auto menuLock = std::make_unique<QLockFile>(u.lockFile());
    // The test holds the menu lock as a running menu would; tryLock(0) gives up at once instead of
    // waiting when the lock is taken.
    ASSERT_TRUE(menuLock->tryLock(0));
    // The lock is dropped only after Update has started, so Update has to wait for it. In the
    // refusing test, the same held lock together with QBT_UPDATE_MENU_WAIT=1 ends in a failure
    // message instead.
    const auto run = u.run({}, [&] { menuLock.reset(); });

    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.dialogs.isEmpty());
    // DownLoad (the installed one) ran in the new-update folder and installed the program file
    // of the installation folder; nothing else was beside it.
    EXPECT_EQ(readBytes(u.mark(QStringLiteral("installer-ran"))).trimmed(),
              QFileInfo(u.newUpdate()).canonicalFilePath().toUtf8());
    QList<QByteArray> copied =
        readBytes(u.mark(QStringLiteral("installer-copied"))).trimmed().split('\n');
    // Sorted so that the order in which the script's globs listed the files does not matter.
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, (QList<QByteArray>{"QBT_PictureWorker", "QBT_Publish", "QBT_Share"}));
    EXPECT_FALSE(QFileInfo::exists(u.mark(QStringLiteral("new-installer-ran"))));

    // Sound/01.mp3 and QBT_Menu are not part of the update, so they must still hold the bytes the
    // fixture installed.
    const std::pair<const char*, QByteArray> installed[] = {
        {"QBT_Publish", "new publisher"},
        {"QBT_PictureWorker", "new worker"},
        {"QBT_Share", "new sharing program"},
        {"tools/helper", "new helper"},
        {"ebookObj/eBook", "new player"},
        {"Sound/chime.mp3", "new chime"},
        {"Sound/01.mp3", "delivered sound"},
        {"教學說明.doc", "new guide"},
        {"DownLoad", kNewInstallerScript},
        {"Update", updateProgram},
        {"QBT_Menu", kMenuScript},
    };
    for (const auto& [file, bytes] : installed) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(readBytes(u.install(QString::fromUtf8(file))) == bytes);
    }
    // Masking with kProgram compares only the permission bits the fixture sets and ignores any
    // others.
    for (const char* program : {"QBT_Publish", "QBT_PictureWorker", "QBT_Share", "tools/helper",
                                "ebookObj/eBook", "DownLoad", "Update"})
        EXPECT_EQ(QFile::permissions(u.install(QString::fromUtf8(program))) & kProgram, kProgram)
            << program;
    // kData is kProgram without the execute bits, so the mask yields kData only for a file with
    // none of them: rw-r--r-- gives kData, while rwxr-xr-x gives kProgram.
    for (const char* data : {"Sound/chime.mp3", "教學說明.doc"})
        EXPECT_EQ(QFile::permissions(u.install(QString::fromUtf8(data))) & kProgram, kData) << data;
    // Each file may exist only at its target; these names at the installation root would mean a
    // wrong folder or an installed unlisted program.
    EXPECT_FALSE(QFileInfo::exists(u.install(QStringLiteral("eBook"))));
    EXPECT_FALSE(QFileInfo::exists(u.install(QStringLiteral("stray"))));
    EXPECT_FALSE(QFileInfo::exists(u.install(QStringLiteral("chime.mp3"))));

    // The applied lists are the installed versions now.
    std::map<std::string, std::string> lists;
    // The lists are picked by their .txt ending from the snapshot taken before the run.
    for (const auto& [name, content] : published)
        if (QString::fromStdString(name).endsWith(QStringLiteral(".txt"))) lists[name] = content;
    // Nine lists, one per addUpdate call; the stray program has none.
    EXPECT_EQ(lists.size(), 9u);
    // The client folder must hold exactly the new lists: the older QBT_Publish.txt replaced and
    // nothing extra added.
    EXPECT_EQ(snapshot(u.client()), lists);
    // The manifest is read from the server's published copy, since the new-update folder is empty
    // by now.
    const QJsonObject manifest =
        QJsonDocument::fromJson(readBytes(u.published(QStringLiteral("manifest.json")))).object();
    // The recorded version must equal the manifest's version field once the trailing newline is
    // trimmed.
    EXPECT_EQ(readBytes(u.install(QStringLiteral("update/installed-manifest-version"))).trimmed(),
              manifest.value("version").toString().toUtf8());
    EXPECT_FALSE(QFileInfo::exists(u.install(QStringLiteral("update/install-journal.json"))));
    EXPECT_FALSE(QFileInfo::exists(u.install(QStringLiteral("update/kept"))));
    // The folder itself stays; only its contents go.
    EXPECT_TRUE(QFileInfo(u.newUpdate()).isDir());
    EXPECT_EQ(snapshot(u.newUpdate()), (std::map<std::string, std::string>{}));
    // The menu runs detached and may leave its mark after Update has ended, so the test waits for
    // it.
    EXPECT_TRUE(u.waitForMark(QStringLiteral("menu-started")));
    // No menu could start (and empty the new-update folder) before Update was done.
    EXPECT_TRUE(QFileInfo::exists(u.mark(QStringLiteral("menu-locked-while-installing"))));
    EXPECT_TRUE(QFileInfo::exists(u.mark(QStringLiteral("menu-lock-free"))));
}

// Each case starts from a fresh installation with one good published QBT_Publish update and spoils
// one thing. It then expects exit code 1, a single critical message containing the fragment, an
// installation tree unchanged down to the new-update folder, no run of DownLoad and no menu start.
TEST(UpdateProgram, RefusesWhatCannotBeTrustedAndChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(UpdateInstall&)> prepare;  // after a good update is in place
        QString message;
        // Extra NAME=value settings for the run; most cases need none.
        QStringList environment = {};
    };
    // Replaces the QBT_Publish list with raw bytes, for the cases about the list's layout.
    const auto writeList = [](const char* bytes) {
        return [bytes](UpdateInstall& u) {
            writeBytes(u.newUpdate(QStringLiteral("QBT_Publish.txt")), QByteArray(bytes));
        };
    };
    // Writes a well-formed QBT_Publish list with the default version and file name, so the target
    // folder is the only thing that differs.
    const auto target = [](const char* folder) {
        return [folder](UpdateInstall& u) {
            writeBytes(u.newUpdate(QStringLiteral("QBT_Publish.txt")),
                       listText(QStringLiteral("2026121301"), QString::fromUtf8(folder),
                                QStringLiteral("QBT_Publish")));
        };
    };
    // Fragments shared by several cases below.
    const QString outside = QStringLiteral("目標資料夾不在安裝資料夾內");
    const QString format = QStringLiteral("格式不正確");
    // Another key pair, for a signature that is well formed but not made with the test key.
    const OtherKey other;
    // Declared outside the cases so that a lock taken in a case's prepare lives through the run.
    // The loop drops it after each run, and reset on an empty pointer does nothing.
    std::unique_ptr<QLockFile> menuLock;
    const std::vector<Case> cases = {
        {"a changed byte",
         [](UpdateInstall& u) {
             // Same length as the published bytes, with one letter changed in case.
             writeBytes(u.newUpdate(QStringLiteral("QBT_Publish")), "new publisheR");
         },
         QStringLiteral("更新檔案與更新說明檔不符：QBT_Publish")},
        {"the second of two files changed",
         [](UpdateInstall& u) {
             // QBT_Publish still matches, so the mismatch has to be found in the second file
             // checked.
             u.addUpdate(QStringLiteral("eBook"), "new player", QStringLiteral("\\ebookObj\\"));
             writeBytes(u.newUpdate(QStringLiteral("eBook")), "evil player");
         },
         QStringLiteral("更新檔案與更新說明檔不符：eBook")},
        {"no manifest",
         [](UpdateInstall& u) { QFile::remove(u.newUpdate(QStringLiteral("manifest.json"))); },
         QStringLiteral("找不到更新說明檔")},
        {"no manifest signature",
         [](UpdateInstall& u) { QFile::remove(u.newUpdate(QStringLiteral("manifest.json.sig"))); },
         QStringLiteral("更新說明檔沒有通過簽章驗證")},
        {"a short manifest signature",
         [](UpdateInstall& u) {
             const QString sig = u.newUpdate(QStringLiteral("manifest.json.sig"));
             // Keeps only the first 63 bytes of the signature file, cutting it short.
             writeBytes(sig, readBytes(sig).left(63));
         },
         QStringLiteral("更新說明檔沒有通過簽章驗證")},
        {"a changed manifest",
         [](UpdateInstall& u) {
             const QString manifest = u.newUpdate(QStringLiteral("manifest.json"));
             // Turns each program mode into data inside the signed text, so the bytes no longer
             // match their signature.
             writeBytes(manifest, readBytes(manifest).replace("\"program\"", "\"data\""));
         },
         QStringLiteral("更新說明檔沒有通過簽章驗證")},
        {"a manifest signed with another key",
         [&other](UpdateInstall& u) {
             // A signature over the same prefix and manifest bytes, made with the other key's
             // secret key.
             writeBytes(u.newUpdate(QStringLiteral("manifest.json.sig")),
                        signature(QByteArray("QBT update manifest 1\n") +
                                      readBytes(u.newUpdate(QStringLiteral("manifest.json"))),
                                  other.secretKey));
         },
         QStringLiteral("更新說明檔沒有通過簽章驗證")},
        {"a file's own signature in the manifest's place",
         [](UpdateInstall& u) {
             // Signs the bare manifest bytes without the prefix that the case above puts before
             // them, so a signature of the manifest as a plain file must not pass as the
             // manifest's signature.
             writeBytes(u.newUpdate(QStringLiteral("manifest.json.sig")),
                        signature(readBytes(u.newUpdate(QStringLiteral("manifest.json")))));
         },
         QStringLiteral("更新說明檔沒有通過簽章驗證")},
        {"no update file",
         [](UpdateInstall& u) { QFile::remove(u.newUpdate(QStringLiteral("QBT_Publish"))); },
         QStringLiteral("找不到更新檔案：QBT_Publish")},
        // What a hostile update server did with signed files before the manifest bound them.
        {"a signed publisher served as the menu",
         [](UpdateInstall& u) {
             // QBT_Menu is published properly, and then its downloaded copy is swapped for the
             // publisher's bytes, content the manifest vouches for under another name.
             u.addUpdate(QStringLiteral("QBT_Menu"), "new menu", QStringLiteral("\\"));
             u.putFile(u.newUpdate(QStringLiteral("QBT_Menu")), "new publisher", kData);
         },
         QStringLiteral("更新檔案與更新說明檔不符：QBT_Menu")},
        {"a signed sound listed as a program of the installation folder",
         [](UpdateInstall& u) {
             // The sound is published as data for the Sound folder; its list is then rewritten to
             // name the installation root, which the manifest does not say.
             u.addUpdate(QStringLiteral("chime.mp3"), "new chime", QStringLiteral("\\Sound\\"),
                         kData);
             writeBytes(u.newUpdate(QStringLiteral("chime.txt")),
                        listText(QStringLiteral("2026121301"), QStringLiteral("\\"),
                                 QStringLiteral("chime.mp3")));
         },
         QStringLiteral("更新清單與更新說明檔不符（目標資料夾）：chime.txt")},
        {"a signed sound under a program's list",
         [](UpdateInstall& u) {
             // The publisher's list is rewritten to name the sound, so the list and the manifest
             // disagree on the file name.
             u.addUpdate(QStringLiteral("chime.mp3"), "new chime", QStringLiteral("\\Sound\\"),
                         kData);
             writeBytes(u.newUpdate(QStringLiteral("QBT_Publish.txt")),
                        listText(QStringLiteral("2026121301"), QStringLiteral("\\"),
                                 QStringLiteral("chime.mp3")));
         },
         QStringLiteral("更新清單與更新說明檔不符（檔案名稱）：QBT_Publish.txt")},
        {"a list stamp far in the future",
         [](UpdateInstall& u) {
             // A stamp other than the published one; the refusal comes from the comparison with
             // the manifest.
             writeBytes(u.newUpdate(QStringLiteral("QBT_Publish.txt")),
                        listText(QStringLiteral("9999/99/99"), QStringLiteral("\\"),
                                 QStringLiteral("QBT_Publish")));
         },
         QStringLiteral("更新清單與更新說明檔不符（版本）：QBT_Publish.txt")},
        {"a list the manifest does not name",
         [](UpdateInstall& u) {
             // Neither file is published and both lack execute bits, so the missing manifest entry
             // is the only reason left for a refusal.
             u.putFile(u.newUpdate(QStringLiteral("Evil")), "evil program", kData);
             u.putFile(u.newUpdate(QStringLiteral("Evil.txt")),
                       listText(QStringLiteral("2026121301"), QStringLiteral("\\"),
                                QStringLiteral("Evil")),
                       kData);
         },
         QStringLiteral("更新清單與更新說明檔不符（沒有這個清單）：Evil.txt")},
        {"an older manifest than the installed one",
         [](UpdateInstall& u) {
             // A recorded version that sorts after the published one.
             u.putFile(u.install(QStringLiteral("update/installed-manifest-version")),
                       "2030-01-01T00:00:00Z\n", kData);
         },
         QStringLiteral("這次的更新不比已安裝的更新新")},
        {"the same manifest again",
         [](UpdateInstall& u) {
             // Recording exactly the published version shows that an equal version is refused too,
             // so the update must be strictly newer.
             const QJsonObject manifest =
                 QJsonDocument::fromJson(readBytes(u.published(QStringLiteral("manifest.json"))))
                     .object();
             u.putFile(u.install(QStringLiteral("update/installed-manifest-version")),
                       manifest.value("version").toString().toUtf8(), kData);
         },
         QStringLiteral("這次的更新不比已安裝的更新新")},
        {"a target above the installation", target("..\\..\\"), outside},
        {"a target through ..", target("\\Sound\\..\\..\\bin\\"), outside},
        {"a drive", target("C:\\Windows\\"), outside},
        {"a network path", target("\\\\server\\share\\"), outside},
        {"an absolute path", target("/usr/bin/"), outside},
        {"a folder that links outside",
         [target](UpdateInstall& u) {
             QDir().mkpath(u.path(QStringLiteral("elsewhere")));
             QFile::link(u.path(QStringLiteral("elsewhere")), u.install(QStringLiteral("linked")));
             target("\\linked\\")(u);
         },
         outside},
        {"two lines", writeList("2026121301\r\nQBT_Publish\r\n"), format},
        {"four lines", writeList("2026121301\r\n\\\r\nQBT_Publish\r\nmore\r\n"), format},
        {"a blank line", writeList("2026121301\r\n\r\n\\\r\nQBT_Publish\r\n"), format},
        {"a file outside the folder", writeList("2026121301\r\n\\\r\n../QBT_Publish\r\n"),
         QStringLiteral("檔案名稱不正確")},
        {"no list",
         [](UpdateInstall& u) { QFile::remove(u.newUpdate(QStringLiteral("QBT_Publish.txt"))); },
         QStringLiteral("沒有更新清單")},
        {"another installation recorded",
         [](UpdateInstall& u) {
             // The settings name a different, existing folder as the installation, so Update run
             // from this one must refuse.
             QDir().mkpath(u.path(QStringLiteral("other")));
             u.recordInstallFolder(u.path(QStringLiteral("other")));
         },
         QStringLiteral("設定中記錄的安裝資料夾")},
        {"no installer",
         [](UpdateInstall& u) { QFile::remove(u.install(QStringLiteral("DownLoad"))); },
         QStringLiteral("找不到更新安裝程式")},
        {"the menu still running",
         [&menuLock](UpdateInstall& u) {
             // Held through the run, with QBT_UPDATE_MENU_WAIT=1 set for this case only, so Update
             // finds the menu lock taken.
             menuLock = std::make_unique<QLockFile>(u.lockFile());
             EXPECT_TRUE(menuLock->tryLock(0));
         },
         QStringLiteral("主選單程式仍在執行中"),
         {QStringLiteral("QBT_UPDATE_MENU_WAIT=1")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh installation per case, so one case's changes cannot leak into the next.
        UpdateInstall u;
        u.addUpdate(QStringLiteral("QBT_Publish"), "new publisher", QStringLiteral("\\"));
        c.prepare(u);
        // Taken after prepare, so the case's own changes are part of what must stay as it is.
        const auto install = snapshot(u.install(QString()));
        const auto run = u.run(c.environment);
        // Released before the checks; only the last case takes the lock.
        menuLock.reset();
        expectOneFailureMessage(run, c.message);
        EXPECT_EQ(snapshot(u.install(QString())), install);  // the new-update folder included
        EXPECT_FALSE(QFileInfo::exists(u.mark(QStringLiteral("installer-ran"))));
        EXPECT_FALSE(QFileInfo::exists(u.mark(QStringLiteral("menu-started"))));
    }
}

// Lets DownLoad fail in two ways, by a non-zero exit code and by exiting 0 without copying
// anything. Update has to notice either one, leave the installation as it was and record nothing.
TEST(UpdateProgram, AnInstallerThatFailsLeavesTheUpdateUnrecorded) {
    struct Case {
        const char* name;
        QStringList environment = {};
        const char* message;
    };
    // QBT_TEST_INSTALLER_EXIT makes the installer script exit with that code;
    // QBT_TEST_INSTALLER_IDLE makes it exit 0 before copying.
    const Case cases[] = {
        {"non-zero exit code", {QStringLiteral("QBT_TEST_INSTALLER_EXIT=3")}, "結束代碼 3"},
        {"nothing installed", {QStringLiteral("QBT_TEST_INSTALLER_IDLE=1")}, "檔案沒有更新"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateInstall u;
        u.addUpdate(QStringLiteral("QBT_Publish"), "new publisher", QStringLiteral("\\"));
        // Files for other folders and a new DownLoad are added as well, so the unchanged snapshot
        // also covers what Update would place itself.
        u.addUpdate(QStringLiteral("eBook"), "new player", QStringLiteral("\\ebookObj\\"));
        u.addUpdate(QStringLiteral("chime.mp3"), "new chime", QStringLiteral("\\Sound\\"), kData);
        u.addUpdate(QStringLiteral("DownLoad"), kNewInstallerScript, QStringLiteral("\\"));
        const auto install = snapshot(u.install(QString()));
        const auto run = u.run(c.environment);
        expectOneFailureMessage(run, QString::fromUtf8(c.message));
        // The installer did run, so the unchanged tree below is reached after DownLoad, not by
        // refusing before it.
        EXPECT_TRUE(QFileInfo::exists(u.mark(QStringLiteral("installer-ran"))));
        // Nothing installed, nothing recorded, the new-update folder as the menu left it.
        EXPECT_EQ(snapshot(u.install(QString())), install);
        EXPECT_FALSE(QFileInfo::exists(u.mark(QStringLiteral("menu-started"))));
    }
}

// The update program cut off after DownLoad put the program files in place: a rerun finishes the
// update from the journal, or, when a downloaded file is gone meanwhile, puts the old versions
// back.
