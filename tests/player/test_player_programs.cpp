/*
 * Runs built player programs as separate processes on the offscreen platform and checks what they
 * showed. runPlayer passes the keys to press and two transcript paths in the scratch folder
 * through the environment. It then waits for the program to end and reads each transcript back
 * through jsonLines into a PlayerRun. One test walks a packaged book and ends it with Esc. The
 * other checks that a damaged page configuration, and a previewer started without its hand-off
 * file, each end with exit code 1 and a single critical dialog.
 */
#include "book_fixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

using namespace qbt;
using namespace qbt::test;

namespace {

struct PlayerRun {
    int exitCode = -1;
    QList<QJsonObject> views;
    QList<QJsonObject> dialogs;
};

QList<QJsonObject> jsonLines(const QString& file) {
    QList<QJsonObject> out;
    const QByteArray bytes = readFile(file);
    // A transcript read back as "<missing>" gives an empty list, so a program that wrote nothing
    // shows as no views or dialogs.
    if (bytes == "<missing>") return out;
    for (const QByteArray& line : bytes.split('\n'))
        if (!line.trimmed().isEmpty()) out << QJsonDocument::fromJson(line).object();
    return out;
}

// Runs a player program offscreen with the test variables: keys to press, a transcript of the
// shown views and of the dialogs (which answer by themselves).
PlayerRun runPlayer(const QString& program, const QStringList& arguments, const QString& keys,
                    const QString& scratch) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QBT_PLAYER_TRANSCRIPT"), scratch + QStringLiteral("/views.jsonl"));
    env.insert(QStringLiteral("QBT_PLAYER_KEYS"), keys);
    env.insert(QStringLiteral("QBT_DIALOG_TRANSCRIPT"), scratch + QStringLiteral("/dialogs.jsonl"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    PlayerRun run;
    // After 60 seconds the program is killed and reaped, the test fails, and the returned run
    // keeps exit code -1 and empty transcripts.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "the player did not end";
        return run;
    }
    // A crash gives -1, so it cannot pass for the 0 or 1 the tests expect.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.views = jsonLines(scratch + QStringLiteral("/views.jsonl"));
    run.dialogs = jsonLines(scratch + QStringLiteral("/dialogs.jsonl"));
    return run;
}

QString text(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toString();
}

}  // namespace

TEST(PlayerProgram, ThePlayerInsideAPackageShowsItsBookAndEnds) {
    BookFixture f;
    const QString package = f.makePackage(3, QStringLiteral("示範"), {}, {}, true);
    const QString player = package + u'/' + programFileName(QStringLiteral("eBook"));
    ASSERT_TRUE(QFileInfo(player).isExecutable());
    // Four views are logged: the cover at start, page 1 after Right, page 3 after End, and page 2
    // after Left; Esc then ends the player.
    const PlayerRun run = runPlayer(player, {}, QStringLiteral("Right,End,Left,Esc"), f.tmp.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.dialogs.isEmpty());
    ASSERT_EQ(run.views.size(), 4);
    EXPECT_EQ(text(run.views[0], "title"), QStringLiteral("小熊"));
    EXPECT_EQ(run.views[0].value(QStringLiteral("views")).toInt(), 4);
    EXPECT_EQ(text(run.views[0], "label"), QStringLiteral("封面"));
    EXPECT_EQ(text(run.views[1], "pageNumber"), QStringLiteral("1"));
    EXPECT_EQ(text(run.views[2], "pageNumber"), QStringLiteral("3"));
    EXPECT_EQ(text(run.views[3], "label"), QStringLiteral("第 2 頁／共 3 頁"));
    for (const QJsonObject& v : run.views)
        EXPECT_FALSE(v.value(QStringLiteral("placeholder")).toBool());
}

TEST(PlayerProgram, ABrokenPackageOrHandOffIsSaidAndThePlayerEnds) {
    BookFixture f;
    const QString package = f.makePackage(1, QStringLiteral("示範"), {}, {}, true);
    // The unescaped & and the unclosed elements make the page configuration unreadable, so no view
    // is ever shown.
    writeFile(package + QStringLiteral("/content/PageConfig.xml"), "<content word=\"&\"><course>");
    const PlayerRun broken = runPlayer(package + u'/' + programFileName(QStringLiteral("eBook")),
                                       {}, QString(), f.tmp.path());
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_TRUE(broken.views.isEmpty());
    ASSERT_EQ(broken.dialogs.size(), 1);
    EXPECT_EQ(text(broken.dialogs[0], "title"), QStringLiteral("電子書"));
    EXPECT_EQ(text(broken.dialogs[0], "icon"), QStringLiteral("critical"));
    EXPECT_TRUE(text(broken.dialogs[0], "text")
                    .startsWith(QStringLiteral("電子書的頁面設定檔有誤，無法開啟。")));

    // The previewer started by hand, without its hand-off file.
    QTemporaryDir scratch;
    const PlayerRun bare = runPlayer(
        builtProgram(QStringLiteral("player/") + programFileName(QStringLiteral("QBT_Preview"))),
        {QStringLiteral("T01,../../etc/passwd")}, QString(), scratch.path());
    EXPECT_EQ(bare.exitCode, 1);
    ASSERT_EQ(bare.dialogs.size(), 1);
    EXPECT_EQ(text(bare.dialogs[0], "title"), QStringLiteral("預覽電子書"));
    EXPECT_EQ(text(bare.dialogs[0], "text"), QStringLiteral("系統參數錯誤！請勿直接執行此程式。"));
}
