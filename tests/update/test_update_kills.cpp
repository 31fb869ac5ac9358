// The real Update and the real DownLoad killed (kill -9) at random moments while they install a
// 64 MB program and the menu program, published with the update server's own command. After
// each kill, and after a rerun, every program file must be its old or its new version, whole and
// runnable; the rerun must finish the update.
#include "signing.h"
#include "updater.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <iostream>
#include <map>
#include <random>

using namespace qbt;
using namespace qbt::test;

namespace {

// 64 << 20 is 67,108,864 bytes.
constexpr qsizetype kProgramBytes = 64 << 20;
// All three execute bits are required together on every program file after each run.
constexpr QFileDevice::Permissions kExecute =
    QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;

// The bytes are fixed by the seed and filled 8 at a time, so the old (seed 1) and new (seed 2)
// programs differ yet stay the same on every run.
QByteArray randomBytes(qsizetype size, unsigned seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    std::mt19937_64 random(seed);
    auto* words = reinterpret_cast<quint64*>(bytes.data());
    for (qsizetype i = 0; i < size / 8; ++i) words[i] = random();
    return bytes;
}

QByteArray sha256Of(const QString& path) {
    QFile f(path);
    // The 9-byte marker can never equal a 32-byte SHA-256 digest, so a missing file fails every
    // hash comparison.
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result();
}

void runServer(const QStringList& arguments) {
    QProcess p;
    // The channels are merged so the server's error text appears in the failure message; the limit
    // is five minutes.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(builtProgram(QStringLiteral("server/QBT_Server")), arguments);
    ASSERT_TRUE(p.waitForFinished(300000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
}

void link(const QString& from, const QString& to) {
    QDir().mkpath(QFileInfo(to).path());
    // A hard link gives each round its own name for the same data without copying 64 MB. A write
    // into any one of the names shows through all the others, including Published's copies used by
    // later rounds.
    ASSERT_EQ(::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0)
        << to.toStdString();
}

// The published update (a 64 MB QBT_Publish and a new QBT_Menu) and the old versions, made once.
// Large enough that copying, flushing and checking it take most of a run, so that the random
// kills land in the middle of them; small enough for 25 rounds of each in the test run.
class Published {
  public:
    Published() {
        const QString build = dir_.filePath(QStringLiteral("build"));
        QDir().mkpath(build);
        // The old QBT_Publish comes from seed 1 and the new one from seed 2; both menus are small
        // shell scripts that print which version they are.
        writeBytes(dir_.filePath(QStringLiteral("old/QBT_Publish")), randomBytes(kProgramBytes, 1));
        writeBytes(dir_.filePath(QStringLiteral("old/QBT_Menu")), "#!/bin/sh\necho old menu\n");
        writeBytes(build + QStringLiteral("/QBT_Publish"), randomBytes(kProgramBytes, 2));
        writeBytes(build + QStringLiteral("/QBT_Menu"), "#!/bin/sh\necho new menu\n");
        for (const char* name : {"QBT_Publish", "QBT_Menu"}) {
            // The old copies get mode 755.
            QFile::setPermissions(dir_.filePath(QStringLiteral("old/") + name),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | kExecute |
                                      QFileDevice::ReadGroup | QFileDevice::ReadOther);
            // Each program is published on its own with the test key, as version 2026121301 with
            // target "\\", the installation's root.
            runServer({QStringLiteral("publish-update"), QStringLiteral("--data"), server(),
                       QStringLiteral("--key"),
                       sourceFile(QStringLiteral("tests/keys/update-test.key")),
                       QStringLiteral("--mode"), QStringLiteral("program"),
                       build + u'/' + QString::fromUtf8(name), QStringLiteral("2026121301"),
                       QStringLiteral("\\")});
            oldHash[name] = sha256Of(dir_.filePath(QStringLiteral("old/") + name));
            newHash[name] = sha256Of(build + u'/' + QString::fromUtf8(name));
        }
        QFile::copy(builtProgram(QStringLiteral("update/Update")),
                    dir_.filePath(QStringLiteral("old/Update")));
        QFile::copy(builtProgram(QStringLiteral("download/DownLoad")),
                    dir_.filePath(QStringLiteral("old/DownLoad")));
        // Update and DownLoad are not part of the update: their old and new hashes are the same,
        // so the checks only require them to stay whole and executable.
        for (const char* name : {"Update", "DownLoad"})
            oldHash[name] = newHash[name] = sha256Of(dir_.filePath(QStringLiteral("old/") + name));
        // Only the server folder is kept; each Installation links to the published copies inside
        // it.
        QDir(build).removeRecursively();
    }
    QString server() const { return dir_.filePath(QStringLiteral("server")); }
    QString old(const QString& name) const { return dir_.filePath(QStringLiteral("old/") + name); }
    QString published(const QString& name) const {
        return server() + QStringLiteral("/update/") + name;
    }

    std::map<std::string, QByteArray> oldHash, newHash;

  private:
    QTemporaryDir dir_;
};

// One installation with the downloaded update in its new-update folder, as the menu leaves it.
class Installation {
  public:
    explicit Installation(const Published& p) : p_(p) {
        for (const char* name : {"QBT_Publish", "QBT_Menu", "Update", "DownLoad"})
            link(p.old(QString::fromUtf8(name)), install(QString::fromUtf8(name)));
        // The downloaded files: second names of the published ones, which nothing writes into.
        for (const char* name : {"QBT_Publish", "QBT_Menu"})
            link(p.published(QString::fromUtf8(name)),
                 install(QStringLiteral("update/newUpdate/") + name));
        // The lists, the manifest and its signature are written as separate copies rather than
        // links.
        for (const char* name :
             {"QBT_Publish.txt", "QBT_Menu.txt", "manifest.json", "manifest.json.sig"})
            writeBytes(install(QStringLiteral("update/newUpdate/") + name),
                       readBytes(p.published(QString::fromUtf8(name))));
        QDir().mkpath(install(QStringLiteral("update/client")));
        QDir().mkpath(dir_.filePath(QStringLiteral("runtime")));
        // Qt expects XDG_RUNTIME_DIR to be owner-only (0700).
        QFile::setPermissions(
            dir_.filePath(QStringLiteral("runtime")),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // InstallPath names the install folder; Update finds this file through
        // kInstallSettingsVariable.
        QSettings ini(dir_.filePath(QStringLiteral("install.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("InstallPath"), install(QString()));
    }

    QString install(const QString& relative) const {
        return dir_.filePath(QStringLiteral("install") +
                             (relative.isEmpty() ? QString() : u'/' + relative));
    }

    void prepare(QProcess& process) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With the offscreen platform, Update runs without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("QBT_DIALOG_TRANSCRIPT"),
                   dir_.filePath(QStringLiteral("dialogs.jsonl")));
        env.insert(QString::fromUtf8(updater::kMenuLockVariable),
                   dir_.filePath(QStringLiteral("menu.lock")));
        env.insert(QString::fromUtf8(updater::kInstallSettingsVariable),
                   dir_.filePath(QStringLiteral("install.ini")));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setProgram(install(QStringLiteral("Update")));
    }

    // The pid of the running DownLoad, read from the lock it holds; 0 when none runs.
    qint64 installerPid() const {
        const QByteArray lock =
            readBytes(install(QStringLiteral("update/newUpdate/.DownLoad.lock")));
        // The lock's first line is the pid; a missing lock reads as empty, and toLongLong of that
        // gives 0.
        return lock.split('\n').value(0).toLongLong();
    }

    // Every program file is its old or its new version, whole, with its execute bits.
    void expectEachProgramOldOrNew(bool allNew) const {
        // Covers all four names, including Update and DownLoad.
        for (const auto& [name, oldHash] : p_.oldHash) {
            SCOPED_TRACE(name);
            const QString file = install(QString::fromStdString(name));
            const QByteArray hash = sha256Of(file);
            const QByteArray& newHash = p_.newHash.at(name);
            // After a finished run every file must be new; after a kill either version passes.
            if (allNew)
                EXPECT_TRUE(hash == newHash) << "not the new version";
            else
                EXPECT_TRUE(hash == oldHash || hash == newHash)
                    << "neither the old nor the new version";
            // The execute bits are required in both cases, so a replaced file must carry them too.
            EXPECT_EQ(QFile::permissions(file) & kExecute, kExecute);
        }
    }

  private:
    const Published& p_;
    QTemporaryDir dir_;
};

int runToTheEnd(const Installation& i) {
    QProcess process;
    i.prepare(process);
    process.start();
    // Returns -2 when Update fails to start or finish in time, -1 when it crashed or was killed,
    // and its exit code otherwise.
    if (!process.waitForStarted(60000) || !process.waitForFinished(300000)) return -2;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void waitWhileRunning(qint64 pid) {
    // Signal 0 only tests that the process exists, and the wait is at most 6000 × 10 ms = 60 s. A
    // pid of 0 is skipped because kill(0, 0) would address the whole process group.
    for (int i = 0; i < 6000 && pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; ++i)
        QThread::msleep(10);
}

void killAtRandomMoments(const char* victim, int rounds) {
    // Built once per call and shared by every round.
    const Published published;
    qint64 wholeRunMs = 0;
    {
        // A first undisturbed run must succeed, and its length sets the range of the random
        // delays.
        Installation i(published);
        QElapsedTimer timer;
        timer.start();
        ASSERT_EQ(runToTheEnd(i), 0);
        wholeRunMs = std::max<qint64>(timer.elapsed(), 1);
        i.expectEachProgramOldOrNew(true);
    }
    // The seed is shown in every failure trace, so a failing sequence of delays can be reproduced
    // by fixing it.
    const quint32 seed = std::random_device{}();
    QRandomGenerator random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    // "DownLoad" kills the child found through its lock; any other name kills Update itself.
    const bool installer = std::string(victim) == "DownLoad";
    int killed = 0, rolledForward = 0;
    QElapsedTimer all;
    all.start();
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Installation i(published);
        QProcess update;
        i.prepare(update);
        update.start();
        ASSERT_TRUE(update.waitForStarted(60000));
        qint64 installerPid = 0;
        if (installer) {
            // DownLoad runs in the middle of the update: its lock names it.
            for (int w = 0; w < 6000 && installerPid == 0 && update.state() == QProcess::Running;
                 ++w) {
                installerPid = i.installerPid();
                if (installerPid == 0) QThread::msleep(2);
            }
            // The delay is at most half a whole run, since DownLoad runs only during part of it;
            // with a 4000 ms run the kill lands 0 to 2000 ms after the lock is seen.
            QThread::msleep(static_cast<unsigned long>(random.bounded(wholeRunMs / 2 + 1)));
            // A kill is counted only when the signal was delivered; DownLoad may already have
            // exited. Update keeps running and has five minutes to finish.
            if (installerPid > 0 && ::kill(static_cast<pid_t>(installerPid), SIGKILL) == 0)
                ++killed;
            ASSERT_TRUE(update.waitForFinished(300000));
        } else {
            QThread::msleep(static_cast<unsigned long>(random.bounded(wholeRunMs + 1)));
            // The lock is read before Update is killed, so a DownLoad it started can be waited for
            // afterwards.
            installerPid = i.installerPid();
            // A round counts as killed while working only when Update was still running at that
            // moment.
            if (update.state() == QProcess::Running) ++killed;
            update.kill();
            ASSERT_TRUE(update.waitForFinished(60000));
        }
        i.expectEachProgramOldOrNew(false);
        // Counts the rounds whose kill came after the new QBT_Publish was already in place.
        if (sha256Of(i.install(QStringLiteral("QBT_Publish"))) ==
            published.newHash.at("QBT_Publish"))
            ++rolledForward;
        // A DownLoad left running by a killed Update goes on; the rerun waits for it.
        waitWhileRunning(installerPid);

        const int rerun = runToTheEnd(i);
        // The rerun may exit with 0 or 1, but afterwards every file must be new.
        EXPECT_TRUE(rerun == 0 || rerun == 1) << rerun;
        i.expectEachProgramOldOrNew(true);
        // After a finished rerun, no journal, kept folder, temporary .new files or Bk backups may
        // remain.
        EXPECT_FALSE(QFileInfo::exists(i.install(QStringLiteral("update/install-journal.json"))));
        EXPECT_FALSE(QFileInfo::exists(i.install(QStringLiteral("update/kept"))));
        for (const char* leftover :
             {".QBT_Publish.new", ".QBT_Menu.new", "QBT_PublishBk", "QBT_MenuBk"})
            EXPECT_FALSE(QFileInfo::exists(i.install(QString::fromUtf8(leftover)))) << leftover;
        const QJsonObject manifest =
            QJsonDocument::fromJson(readBytes(published.published(QStringLiteral("manifest.json"))))
                .object();
        // The recorded installed version must equal the version in the published manifest.
        EXPECT_EQ(
            readBytes(i.install(QStringLiteral("update/installed-manifest-version"))).trimmed(),
            manifest.value(QStringLiteral("version")).toString().toUtf8());
        // The client's copy of the list must carry the published version on its first line.
        EXPECT_TRUE(readBytes(i.install(QStringLiteral("update/client/QBT_Publish.txt")))
                        .startsWith("2026121301"));
    }
    // Shows how many kills actually landed while Update or DownLoad was still working.
    std::cout << victim << ": whole run " << wholeRunMs << " ms; " << killed << " of " << rounds
              << " runs killed while working, " << rolledForward
              << " with the new program already in place; " << all.elapsed() / 1000 << " s\n";
}

}  // namespace

TEST(UpdateKills, UpdateKilledAtRandomMomentsLeavesEveryProgramWholeAndARerunFinishes) {
    // 25 rounds, each killing Update at a random point within one whole run.
    killAtRandomMoments("Update", 25);
}

TEST(UpdateKills, DownLoadKilledAtRandomMomentsLeavesEveryProgramWholeAndARerunFinishes) {
    // 25 rounds, each killing the DownLoad child at a random point.
    killAtRandomMoments("DownLoad", 25);
}
