// The real Update program in a temporary installation, with a stand-in DownLoad (a script that
// copies the program files beside it into the installation, as DownLoad does) and a stand-in
// QBT_Menu (a script that leaves a mark), its dialogs recorded in a transcript. Updates are
// published with the update server's own publishing command and the test key, and put in the
// new-update folder as the menu downloads them.
#include "server_process.h"
#include "signing.h"
#include "updater.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <functional>
#include <map>
#include <string>

using namespace qbt;
using namespace qbt::test;

namespace {

const QByteArray kInstallerScript = R"sh(#!/bin/sh
# Stand-in for DownLoad: copies the program files beside it over the installation.
here=$(cd "$(dirname "$0")" && pwd -P)
echo "$here" >> "$QBT_TEST_MARKS/installer-ran"
[ ! -e "$QBT_UPDATE_MENU_LOCK" ] || echo held >> "$QBT_TEST_MARKS/menu-locked-while-installing"
[ "${QBT_TEST_INSTALLER_EXIT:-0}" = 0 ] || exit "$QBT_TEST_INSTALLER_EXIT"
[ -z "$QBT_TEST_INSTALLER_IDLE" ] || exit 0
for f in "$here"/* "$here"/.[!.]*; do
  name=$(basename "$f")
  [ -f "$f" ] && [ ! -L "$f" ] && [ -x "$f" ] || continue
  case "$name" in [Dd][Oo][Ww][Nn][Ll][Oo][Aa][Dd]) continue;; esac
  # Beside the target first, then renamed over it, as DownLoad does.
  cp "$f" "$QBT_TEST_INSTALL/.$name.new" && mv -f "$QBT_TEST_INSTALL/.$name.new" "$QBT_TEST_INSTALL/$name" || exit 1
  echo "$name" >> "$QBT_TEST_MARKS/installer-copied"
done
# Cuts the update program off right after the program files are in place.
[ -z "$QBT_TEST_INSTALLER_KILLS_UPDATE" ] || kill -9 $PPID
)sh";

const QByteArray kNewInstallerScript = R"sh(#!/bin/sh
# The new version of the stand-in DownLoad; it must not run in this update.
echo ran >> "$QBT_TEST_MARKS/new-installer-ran"
)sh";

const QByteArray kMenuScript = R"sh(#!/bin/sh
[ -e "$QBT_UPDATE_MENU_LOCK" ] || echo free >> "$QBT_TEST_MARKS/menu-lock-free"
echo started >> "$QBT_TEST_MARKS/menu-started"
)sh";

constexpr QFileDevice::Permissions kProgram =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
    QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
constexpr QFileDevice::Permissions kData = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ReadGroup | QFileDevice::ReadOther;

QByteArray listText(const QString& version, const QString& target, const QString& file) {
    return (version + QStringLiteral("\r\n") + target + QStringLiteral("\r\n") + file +
            QStringLiteral("\r\n"))
        .toUtf8();
}

// Every entry below a folder: a file as its hash and permissions, a folder, a link and its target.
std::map<std::string, std::string> snapshot(const QString& folder) {
    std::map<std::string, std::string> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const std::string relative = QDir(folder).relativeFilePath(info.filePath()).toStdString();
        if (info.isSymLink())
            entries[relative] = "link " + info.symLinkTarget().toStdString();
        else if (info.isDir())
            entries[relative] = "folder";
        else
            entries[relative] =
                QCryptographicHash::hash(readBytes(info.filePath()), QCryptographicHash::Sha256)
                    .toHex()
                    .toStdString() +
                " " + QString::number(int(info.permissions()), 16).toStdString();
    }
    return entries;
}

// A temporary installation with the stand-ins, older installed versions and an empty
// new-update folder.
class UpdateInstall {
  public:
    UpdateInstall() {
        QDir(root()).mkpath(QStringLiteral("install/update/newUpdate"));
        QDir(root()).mkpath(QStringLiteral("install/update/server"));
        QDir(root()).mkpath(QStringLiteral("install/Sound"));
        QDir(root()).mkpath(QStringLiteral("marks"));
        QDir(root()).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(path(QStringLiteral("runtime")), QFileDevice::ReadOwner |
                                                                   QFileDevice::WriteOwner |
                                                                   QFileDevice::ExeOwner);
        EXPECT_TRUE(QFile::copy(builtProgram(QStringLiteral("update/Update")),
                                install(QStringLiteral("Update"))));
        putFile(install(QStringLiteral("DownLoad")), kInstallerScript, kProgram);
        putFile(install(QStringLiteral("QBT_Menu")), kMenuScript, kProgram);
        putFile(install(QStringLiteral("QBT_Publish")), "old publisher", kProgram);
        putFile(install(QStringLiteral("QBT_PictureWorker")), "old worker", kProgram);
        putFile(install(QStringLiteral("ebookObj/eBook")), "old player", kProgram);
        putFile(install(QStringLiteral("Sound/01.mp3")), "delivered sound", kData);
        putFile(install(QStringLiteral("update/client/QBT_Publish.txt")),
                listText(QStringLiteral("2026120101"), QStringLiteral("\\"),
                         QStringLiteral("QBT_Publish")),
                kData);
        recordInstallFolder(install(QString()));
    }

    QString root() const { return dir_.path(); }
    QString path(const QString& relative) const { return dir_.filePath(relative); }
    QString install(const QString& relative) const {
        return relative.isEmpty() ? path(QStringLiteral("install"))
                                  : path(QStringLiteral("install/") + relative);
    }
    QString newUpdate(const QString& name = {}) const {
        return install(QStringLiteral("update/newUpdate") +
                       (name.isEmpty() ? QString() : u'/' + name));
    }
    QString client(const QString& name = {}) const {
        return install(QStringLiteral("update/client") +
                       (name.isEmpty() ? QString() : u'/' + name));
    }
    QString mark(const QString& name) const { return path(QStringLiteral("marks/") + name); }
    QString lockFile() const { return path(QStringLiteral("menu.lock")); }

    static void putFile(const QString& file, const QByteArray& bytes,
                        QFileDevice::Permissions permissions) {
        writeBytes(file, bytes);
        QFile::setPermissions(file, permissions);
    }

    void recordInstallFolder(const QString& folder) {
        QSettings settings(path(QStringLiteral("install-settings.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("InstallPath"), QDir::toNativeSeparators(folder));
    }

    // Publishes an update file on the test server (with the update server's own command and the
    // test key) and puts it, its list and the new manifest into the new-update folder, as the
    // menu downloads them: without execute bits.
    void addUpdate(const QString& file, const QByteArray& bytes, const QString& target,
                   QFileDevice::Permissions mode = kProgram,
                   const QString& version = QStringLiteral("2026121301")) {
        const QString built = path(QStringLiteral("build/") + file);
        putFile(built, bytes, kData);
        publish(built, version, target, mode == kProgram ? "program" : "data");
        const QString listName = QFileInfo(file).completeBaseName() + QStringLiteral(".txt");
        for (const QString& name : {file, listName}) download(name);
    }

    // Runs the update server's publishing command; the manifest comes along to the new-update
    // folder.
    void publish(const QString& file, const QString& version, const QString& target,
                 const char* mode, const QStringList& extra = {}) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(builtProgram(QStringLiteral("server/QBT_Server")),
                QStringList{QStringLiteral("publish-update"), QStringLiteral("--data"),
                            path(QStringLiteral("server")), QStringLiteral("--key"),
                            sourceFile(QStringLiteral("tests/keys/update-test.key")),
                            QStringLiteral("--mode"), QString::fromUtf8(mode)} +
                    extra + QStringList{file, version, target});
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
        for (const char* name : {"manifest.json", "manifest.json.sig"})
            download(QString::fromUtf8(name));
    }

    // One published file into the new-update folder, as a download leaves it.
    void download(const QString& name) {
        putFile(newUpdate(name), readBytes(published(name)), kData);
    }
    QString published(const QString& name) const {
        return path(QStringLiteral("server/update/") + name);
    }

    struct Run {
        int exitCode = -1;
        QList<QJsonObject> dialogs;
        QString output;
    };

    // Runs the installed Update as the menu does: no arguments, from the installation folder.
    // whileStarting runs once the process has started.
    Run run(const QStringList& environment = {}, const std::function<void()>& whileStarting = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QBT_DIALOG_SCRIPT"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        env.insert(QStringLiteral("QBT_DIALOG_TRANSCRIPT"), path(QStringLiteral("dialogs.jsonl")));
        env.insert(QString::fromUtf8(updater::kMenuLockVariable), lockFile());
        env.insert(QString::fromUtf8(updater::kInstallSettingsVariable),
                   path(QStringLiteral("install-settings.ini")));
        env.insert(QStringLiteral("QBT_TEST_MARKS"), path(QStringLiteral("marks")));
        env.insert(QStringLiteral("QBT_TEST_INSTALL"), install(QString()));
        for (const QString& setting : environment)
            env.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(install(QStringLiteral("Update")), {});
        Run result;
        if (!process.waitForStarted(60000)) {
            ADD_FAILURE() << "Update did not start";
            return result;
        }
        if (whileStarting) whileStarting();
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "Update did not end";
        }
        result.output = QString::fromLocal8Bit(process.readAll());
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        for (const QByteArray& line : readBytes(path(QStringLiteral("dialogs.jsonl"))).split('\n'))
            if (!line.trimmed().isEmpty())
                result.dialogs.append(QJsonDocument::fromJson(line).object());
        for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
            EXPECT_FALSE(result.output.contains(QLatin1String(report)))
                << result.output.toStdString();
        return result;
    }

    // A mark of a detached program appears some time after Update ended.
    bool waitForMark(const QString& name) const {
        for (int i = 0; i < 600 && !QFileInfo::exists(mark(name)); ++i) QThread::msleep(50);
        return QFileInfo::exists(mark(name));
    }

  private:
    QTemporaryDir dir_;
};

void expectOneFailureMessage(const UpdateInstall::Run& run, const QString& fragment) {
    EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
    ASSERT_EQ(run.dialogs.size(), 1) << run.output.toStdString();
    const QJsonObject& box = run.dialogs.first();
    EXPECT_EQ(box.value("kind").toString(), QStringLiteral("message"));
    EXPECT_EQ(box.value("title").toString(), QStringLiteral("系統更新"));
    EXPECT_EQ(box.value("icon").toString(), QStringLiteral("critical"));
    EXPECT_EQ(box.value("buttons").toString(), QStringLiteral("ok"));
    EXPECT_TRUE(box.value("text").toString().contains(fragment))
        << box.value("text").toString().toStdString() << "\n  wanted: " << fragment.toStdString();
}

}  // namespace

TEST(UpdateProgram, AppliesVerifiedFilesRecordsTheListsAndStartsTheMenuAgain) {
    UpdateInstall u;
    // The menu has put the new update program in place already; its list comes along.
    const QByteArray updateProgram = readBytes(u.install(QStringLiteral("Update")));
    u.addUpdate(QStringLiteral("Update"), updateProgram, QStringLiteral("\\"));
    // A download carries no execute bit; the manifest says which files are programs. A program
    // that the installation does not have yet is one too.
    u.addUpdate(QStringLiteral("QBT_Publish"), "new publisher", QStringLiteral("\\"));
    u.addUpdate(QStringLiteral("QBT_PictureWorker"), "new worker", QStringLiteral("\\"));
    u.addUpdate(QStringLiteral("QBT_Share"), "new sharing program", QStringLiteral("\\"));
    u.addUpdate(QStringLiteral("helper"), "new helper", QStringLiteral("\\tools\\"));
    u.addUpdate(QStringLiteral("eBook"), "new player", QStringLiteral("\\ebookObj\\"));
    u.addUpdate(QStringLiteral("chime.mp3"), "new chime", QStringLiteral("\\Sound\\"), kData);
    u.addUpdate(QStringLiteral("教學說明.doc"), "new guide", QStringLiteral("\\"), kData);
    u.addUpdate(QStringLiteral("DownLoad"), kNewInstallerScript, QStringLiteral("\\"));
    // A program file that no list names is never installed.
    UpdateInstall::putFile(u.newUpdate(QStringLiteral("stray")), "unlisted program", kProgram);
    const auto published = snapshot(u.newUpdate());

    // The menu is still ending when Update starts.
    auto menuLock = std::make_unique<QLockFile>(u.lockFile());
    ASSERT_TRUE(menuLock->tryLock(0));
    const auto run = u.run({}, [&] { menuLock.reset(); });

    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.dialogs.isEmpty());
    // DownLoad (the installed one) ran in the new-update folder and installed the program file
    // of the installation folder; nothing else was beside it.
    EXPECT_EQ(readBytes(u.mark(QStringLiteral("installer-ran"))).trimmed(),
              QFileInfo(u.newUpdate()).canonicalFilePath().toUtf8());
    QList<QByteArray> copied =
        readBytes(u.mark(QStringLiteral("installer-copied"))).trimmed().split('\n');
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, (QList<QByteArray>{"QBT_PictureWorker", "QBT_Publish", "QBT_Share"}));
    EXPECT_FALSE(QFileInfo::exists(u.mark(QStringLiteral("new-installer-ran"))));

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
    for (const char* program : {"QBT_Publish", "QBT_PictureWorker", "QBT_Share", "tools/helper",
                                "ebookObj/eBook", "DownLoad", "Update"})
        EXPECT_EQ(QFile::permissions(u.install(QString::fromUtf8(program))) & kProgram, kProgram)
            << program;
    for (const char* data : {"Sound/chime.mp3", "教學說明.doc"})
        EXPECT_EQ(QFile::permissions(u.install(QString::fromUtf8(data))) & kProgram, kData) << data;
    EXPECT_FALSE(QFileInfo::exists(u.install(QStringLiteral("eBook"))));
    EXPECT_FALSE(QFileInfo::exists(u.install(QStringLiteral("stray"))));
    EXPECT_FALSE(QFileInfo::exists(u.install(QStringLiteral("chime.mp3"))));

    // The applied lists are the installed versions now.
    std::map<std::string, std::string> lists;
    for (const auto& [name, content] : published)
        if (QString::fromStdString(name).endsWith(QStringLiteral(".txt"))) lists[name] = content;
    EXPECT_EQ(lists.size(), 9u);
    EXPECT_EQ(snapshot(u.client()), lists);
    const QJsonObject manifest =
        QJsonDocument::fromJson(readBytes(u.published(QStringLiteral("manifest.json")))).object();
    EXPECT_EQ(readBytes(u.install(QStringLiteral("update/installed-manifest-version"))).trimmed(),
              manifest.value("version").toString().toUtf8());
    EXPECT_FALSE(QFileInfo::exists(u.install(QStringLiteral("update/install-journal.json"))));
    EXPECT_FALSE(QFileInfo::exists(u.install(QStringLiteral("update/kept"))));
    EXPECT_TRUE(QFileInfo(u.newUpdate()).isDir());
    EXPECT_EQ(snapshot(u.newUpdate()), (std::map<std::string, std::string>{}));
    EXPECT_TRUE(u.waitForMark(QStringLiteral("menu-started")));
    // No menu could start (and empty the new-update folder) before Update was done.
    EXPECT_TRUE(QFileInfo::exists(u.mark(QStringLiteral("menu-locked-while-installing"))));
    EXPECT_TRUE(QFileInfo::exists(u.mark(QStringLiteral("menu-lock-free"))));
}

TEST(UpdateProgram, RefusesWhatCannotBeTrustedAndChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(UpdateInstall&)> prepare;  // after a good update is in place
        QString message;
        QStringList environment = {};
    };
    const auto writeList = [](const char* bytes) {
        return [bytes](UpdateInstall& u) {
            writeBytes(u.newUpdate(QStringLiteral("QBT_Publish.txt")), QByteArray(bytes));
        };
    };
    const auto target = [](const char* folder) {
        return [folder](UpdateInstall& u) {
            writeBytes(u.newUpdate(QStringLiteral("QBT_Publish.txt")),
                       listText(QStringLiteral("2026121301"), QString::fromUtf8(folder),
                                QStringLiteral("QBT_Publish")));
        };
    };
    const QString outside = QStringLiteral("目標資料夾不在安裝資料夾內");
    const QString format = QStringLiteral("格式不正確");
    const OtherKey other;
    std::unique_ptr<QLockFile> menuLock;
    const std::vector<Case> cases = {
        {"a changed byte",
         [](UpdateInstall& u) {
             writeBytes(u.newUpdate(QStringLiteral("QBT_Publish")), "new publisheR");
         },
         QStringLiteral("更新檔案與更新說明檔不符：QBT_Publish")},
        {"the second of two files changed",
         [](UpdateInstall& u) {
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
             writeBytes(sig, readBytes(sig).left(63));
         },
         QStringLiteral("更新說明檔沒有通過簽章驗證")},
        {"a changed manifest",
         [](UpdateInstall& u) {
             const QString manifest = u.newUpdate(QStringLiteral("manifest.json"));
             writeBytes(manifest, readBytes(manifest).replace("\"program\"", "\"data\""));
         },
         QStringLiteral("更新說明檔沒有通過簽章驗證")},
        {"a manifest signed with another key",
         [&other](UpdateInstall& u) {
             writeBytes(u.newUpdate(QStringLiteral("manifest.json.sig")),
                        signature(QByteArray("QBT update manifest 1\n") +
                                      readBytes(u.newUpdate(QStringLiteral("manifest.json"))),
                                  other.secretKey));
         },
         QStringLiteral("更新說明檔沒有通過簽章驗證")},
        {"a file's own signature in the manifest's place",
         [](UpdateInstall& u) {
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
             u.addUpdate(QStringLiteral("QBT_Menu"), "new menu", QStringLiteral("\\"));
             u.putFile(u.newUpdate(QStringLiteral("QBT_Menu")), "new publisher", kData);
         },
         QStringLiteral("更新檔案與更新說明檔不符：QBT_Menu")},
        {"a signed sound listed as a program of the installation folder",
         [](UpdateInstall& u) {
             u.addUpdate(QStringLiteral("chime.mp3"), "new chime", QStringLiteral("\\Sound\\"),
                         kData);
             writeBytes(u.newUpdate(QStringLiteral("chime.txt")),
                        listText(QStringLiteral("2026121301"), QStringLiteral("\\"),
                                 QStringLiteral("chime.mp3")));
         },
         QStringLiteral("更新清單與更新說明檔不符（目標資料夾）：chime.txt")},
        {"a signed sound under a program's list",
         [](UpdateInstall& u) {
             u.addUpdate(QStringLiteral("chime.mp3"), "new chime", QStringLiteral("\\Sound\\"),
                         kData);
             writeBytes(u.newUpdate(QStringLiteral("QBT_Publish.txt")),
                        listText(QStringLiteral("2026121301"), QStringLiteral("\\"),
                                 QStringLiteral("chime.mp3")));
         },
         QStringLiteral("更新清單與更新說明檔不符（檔案名稱）：QBT_Publish.txt")},
        {"a list stamp far in the future",
         [](UpdateInstall& u) {
             writeBytes(u.newUpdate(QStringLiteral("QBT_Publish.txt")),
                        listText(QStringLiteral("9999/99/99"), QStringLiteral("\\"),
                                 QStringLiteral("QBT_Publish")));
         },
         QStringLiteral("更新清單與更新說明檔不符（版本）：QBT_Publish.txt")},
        {"a list the manifest does not name",
         [](UpdateInstall& u) {
             u.putFile(u.newUpdate(QStringLiteral("Evil")), "evil program", kData);
             u.putFile(u.newUpdate(QStringLiteral("Evil.txt")),
                       listText(QStringLiteral("2026121301"), QStringLiteral("\\"),
                                QStringLiteral("Evil")),
                       kData);
         },
         QStringLiteral("更新清單與更新說明檔不符（沒有這個清單）：Evil.txt")},
        {"an older manifest than the installed one",
         [](UpdateInstall& u) {
             u.putFile(u.install(QStringLiteral("update/installed-manifest-version")),
                       "2030-01-01T00:00:00Z\n", kData);
         },
         QStringLiteral("這次的更新不比已安裝的更新新")},
        {"the same manifest again",
         [](UpdateInstall& u) {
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
             QDir().mkpath(u.path(QStringLiteral("other")));
             u.recordInstallFolder(u.path(QStringLiteral("other")));
         },
         QStringLiteral("設定中記錄的安裝資料夾")},
        {"no installer",
         [](UpdateInstall& u) { QFile::remove(u.install(QStringLiteral("DownLoad"))); },
         QStringLiteral("找不到更新安裝程式")},
        {"the menu still running",
         [&menuLock](UpdateInstall& u) {
             menuLock = std::make_unique<QLockFile>(u.lockFile());
             EXPECT_TRUE(menuLock->tryLock(0));
         },
         QStringLiteral("主選單程式仍在執行中"),
         {QStringLiteral("QBT_UPDATE_MENU_WAIT=1")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateInstall u;
        u.addUpdate(QStringLiteral("QBT_Publish"), "new publisher", QStringLiteral("\\"));
        c.prepare(u);
        const auto install = snapshot(u.install(QString()));
        const auto run = u.run(c.environment);
        menuLock.reset();
        expectOneFailureMessage(run, c.message);
        EXPECT_EQ(snapshot(u.install(QString())), install);  // the new-update folder included
        EXPECT_FALSE(QFileInfo::exists(u.mark(QStringLiteral("installer-ran"))));
        EXPECT_FALSE(QFileInfo::exists(u.mark(QStringLiteral("menu-started"))));
    }
}

TEST(UpdateProgram, AnInstallerThatFailsLeavesTheUpdateUnrecorded) {
    struct Case {
        const char* name;
        QStringList environment = {};
        const char* message;
    };
    const Case cases[] = {
        {"non-zero exit code", {QStringLiteral("QBT_TEST_INSTALLER_EXIT=3")}, "結束代碼 3"},
        {"nothing installed", {QStringLiteral("QBT_TEST_INSTALLER_IDLE=1")}, "檔案沒有更新"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateInstall u;
        u.addUpdate(QStringLiteral("QBT_Publish"), "new publisher", QStringLiteral("\\"));
        u.addUpdate(QStringLiteral("eBook"), "new player", QStringLiteral("\\ebookObj\\"));
        u.addUpdate(QStringLiteral("chime.mp3"), "new chime", QStringLiteral("\\Sound\\"), kData);
        u.addUpdate(QStringLiteral("DownLoad"), kNewInstallerScript, QStringLiteral("\\"));
        const auto install = snapshot(u.install(QString()));
        const auto run = u.run(c.environment);
        expectOneFailureMessage(run, QString::fromUtf8(c.message));
        EXPECT_TRUE(QFileInfo::exists(u.mark(QStringLiteral("installer-ran"))));
        // Nothing installed, nothing recorded, the new-update folder as the menu left it.
        EXPECT_EQ(snapshot(u.install(QString())), install);
        EXPECT_FALSE(QFileInfo::exists(u.mark(QStringLiteral("menu-started"))));
    }
}

// The update program cut off after DownLoad put the program files in place: a rerun finishes the
// update from the journal, or, when a downloaded file is gone meanwhile, puts the old versions
// back.
TEST(UpdateProgram, ARerunAfterACutOffRunFinishesTheUpdateOrRollsItBack) {
    for (const bool fileLost : {false, true}) {
        SCOPED_TRACE(fileLost ? "a downloaded file lost" : "all there");
        UpdateInstall u;
        u.addUpdate(QStringLiteral("QBT_Publish"), "new publisher", QStringLiteral("\\"));
        u.addUpdate(QStringLiteral("QBT_Share"), "new sharing program", QStringLiteral("\\"));
        u.addUpdate(QStringLiteral("eBook"), "new player", QStringLiteral("\\ebookObj\\"));
        const auto before = snapshot(u.install(QString()));

        const auto cut = u.run({QStringLiteral("QBT_TEST_INSTALLER_KILLS_UPDATE=1")});
        EXPECT_EQ(cut.exitCode, -1);
        EXPECT_TRUE(QFileInfo::exists(u.install(QStringLiteral("update/install-journal.json"))));
        EXPECT_EQ(readBytes(u.install(QStringLiteral("QBT_Publish"))), "new publisher");
        EXPECT_EQ(readBytes(u.install(QStringLiteral("ebookObj/eBook"))), "old player");

        if (fileLost)
            for (const char* place : {"eBook", ".held/eBook"})
                QFile::remove(u.newUpdate(QString::fromUtf8(place)));
        QFile::remove(u.mark(QStringLiteral("installer-ran")));
        const auto rerun = u.run();
        if (fileLost) {
            expectOneFailureMessage(
                rerun, QStringLiteral("上次沒有完成的更新無法完成，已還原為更新前的版本。"));
            auto after = snapshot(u.install(QString()));
            // Everything as before, but for the lost download and the new-update folder's modes.
            for (auto* side : {&after, const_cast<std::map<std::string, std::string>*>(&before)})
                std::erase_if(*side, [](const auto& entry) {
                    return entry.first.rfind("update/newUpdate", 0) == 0;
                });
            EXPECT_EQ(after, before);
            EXPECT_FALSE(QFileInfo::exists(u.install(QStringLiteral("QBT_Share"))));
        } else {
            EXPECT_EQ(rerun.exitCode, 0) << rerun.output.toStdString();
            EXPECT_TRUE(rerun.dialogs.isEmpty());
            EXPECT_EQ(readBytes(u.install(QStringLiteral("QBT_Publish"))), "new publisher");
            EXPECT_EQ(readBytes(u.install(QStringLiteral("QBT_Share"))), "new sharing program");
            EXPECT_EQ(readBytes(u.install(QStringLiteral("ebookObj/eBook"))), "new player");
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
    for (const bool tampered : {false, true}) {
        SCOPED_TRACE(tampered ? "a changed file" : "as published");
        UpdateInstall u;
        u.addUpdate(QStringLiteral("QBT_Publish"), "new publisher", QStringLiteral("\\"));
        ServerProcess server;
        for (const char* name : {"manifest.json", "manifest.json.sig"}) {
            writeBytes(server.updateFolder() + u'/' + QString::fromUtf8(name),
                       readBytes(u.published(QString::fromUtf8(name))));
            QFile::remove(u.newUpdate(QString::fromUtf8(name)));
        }
        ASSERT_TRUE(server.start());
        if (tampered) writeBytes(u.newUpdate(QStringLiteral("QBT_Publish")), "evil publisher");
        const auto run = u.run({QStringLiteral("QBT_SERVER_URLS=") + server.url()});
        if (tampered) {
            expectOneFailureMessage(run, QStringLiteral("更新檔案與更新說明檔不符：QBT_Publish"));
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
    UpdateInstall::putFile(u.install(QStringLiteral("update/install-journal.json")),
                           "{\"entries\":[", kData);
    expectOneFailureMessage(u.run(), QStringLiteral("已放棄上次沒有完成的更新"));
    EXPECT_FALSE(QFileInfo::exists(u.install(QStringLiteral("update/install-journal.json"))));
    EXPECT_EQ(readBytes(u.install(QStringLiteral("QBT_Publish"))), "old publisher");

    const auto again = u.run();
    EXPECT_EQ(again.exitCode, 0) << again.output.toStdString();
    EXPECT_EQ(readBytes(u.install(QStringLiteral("QBT_Publish"))), "new publisher");
}
