/*
 * Checks the general helpers against fixed expectations: SQL literal quoting, space trimming,
 * clock-based stamps, thumbnail names, random codes, folder creation, copying and deletion, UTF-8
 * writing with a byte order mark, starting external programs and the administrator rule. Most
 * tests work inside their own QTemporaryDir, so each starts from an empty folder that is removed
 * afterwards. The ProgramRuns fixture owns a QCoreApplication and runs a local QEventLoop, which
 * runAndWait needs to report its end.
 */
#include "helpers.h"
#include "program_run.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

using namespace qbt;
using namespace qbt::test;

TEST(Helpers, SqlValueQuotesTrimsAndDoublesApostrophes) {
    // Outer spaces are trimmed before quoting, so blank input gives '', and every apostrophe is
    // doubled: O'Neil becomes 'O''Neil', and two apostrophes become six characters with the outer
    // quotes. The semicolon case shows the whole text stays inside one literal.
    const std::pair<const char*, const char*> cases[] = {
        {"abc", "'abc'"},
        {"O'Neil", "'O''Neil'"},
        {"It's", "'It''s'"},
        {"", "''"},
        {"   ", "''"},
        {"  a b  ", "'a b'"},
        {"''", "''''''"},
        {"小'星", "'小''星'"},
        {"x'; drop table EBOOK_M01;--", "'x''; drop table EBOOK_M01;--'"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(sqlValue(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(Helpers, TrimTextRemovesOnlyOuterSpaces) {
    EXPECT_EQ(trimText(QStringLiteral("  Little Stars ")), QStringLiteral("Little Stars"));
    // Only spaces are trimmed; surrounding tabs survive, and all-space input yields an empty
    // string.
    EXPECT_EQ(trimText(QStringLiteral("\tx\t")), QStringLiteral("\tx\t"));
    EXPECT_EQ(trimText(QStringLiteral("   ")), QString());
}

TEST(Helpers, StampsComeFromTheClock) {
    // The fixed clock must format as an eight-digit date and a six-digit time, zero-padded, as the
    // 000001 case one second after midnight shows.
    test::FixedClock clock(QDateTime(QDate(2026, 3, 4), QTime(14, 15, 9)));
    EXPECT_EQ(dateStamp(clock), QStringLiteral("20260304"));
    EXPECT_EQ(timeStamp(clock), QStringLiteral("141509"));
    clock.set(QDateTime(QDate(2026, 12, 31), QTime(0, 0, 1)));
    EXPECT_EQ(timeStamp(clock), QStringLiteral("000001"));
    // Without a clock argument the live clock is used, so only the lengths can be checked.
    EXPECT_EQ(dateStamp().size(), 8);
    EXPECT_EQ(timeStamp().size(), 6);
}

TEST(Helpers, ThumbFileNameInsertsTBeforeTheLastDot) {
    // The t goes just before the last dot, so a.b.jpg becomes a.bt.jpg; a name without a dot gets
    // t. in front, and a trailing dot still takes the t before it.
    const std::pair<const char*, const char*> cases[] = {
        {"photo.jpg", "photot.jpg"},
        {"a.b.jpg", "a.bt.jpg"},
        {"IMG_0001.JPG", "IMG_0001t.JPG"},
        {"photo", "t.photo"},
        {"20261212000100001.jpg", "20261212000100001t.jpg"},
        {"x.", "xt."},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(thumbFileName(in), QString(out)) << in;
}

TEST(Helpers, RandomCodeIsUpperCaseLettersAndDigits) {
    const QRegularExpression pattern(QStringLiteral("^[A-Z0-9]{20}$"));
    // Digits are counted over 50 codes of 20 characters, 1000 in all; the bounds accept a digit
    // share between 30 and 70 percent.
    int digits = 0;
    for (int i = 0; i < 50; ++i) {
        const QString code = randomCode(20);
        ASSERT_TRUE(pattern.match(code).hasMatch()) << code.toStdString();
        for (QChar c : code) digits += c.isDigit();
    }
    EXPECT_GT(digits, 300);  // about half of 1000
    EXPECT_LT(digits, 700);
    // Two calls in a row must differ, and length 0 gives an empty string.
    EXPECT_NE(randomCode(20), randomCode(20));
    EXPECT_EQ(randomCode(0), QString());
}

TEST(Helpers, EnsureFolderCreatesMissingLevels) {
    QTemporaryDir tmp;
    const QString deep = tmp.filePath(QStringLiteral("一/two/三"));
    EXPECT_TRUE(ensureFolder(deep));
    EXPECT_TRUE(QFileInfo(deep).isDir());
    EXPECT_TRUE(ensureFolder(deep + u'/'));  // trailing separator, already there
    writeFile(tmp.filePath("file"), "x");
    // Any existing entry counts as success, even a file, but a folder below that file cannot be
    // made; an empty path fails and the root succeeds.
    EXPECT_TRUE(ensureFolder(tmp.filePath("file")));  // an existing entry of that name counts
    EXPECT_FALSE(ensureFolder(tmp.filePath("file/below")));
    EXPECT_FALSE(ensureFolder(QString()));
    EXPECT_TRUE(ensureFolder(QStringLiteral("/")));
}

TEST(Helpers, CopyFolderTreeCopiesEverythingAndReplacesFiles) {
    QTemporaryDir tmp;
    const QString src = tmp.filePath("src"), dst = tmp.filePath("dst/package");
    // The source mixes hidden entries, an empty folder, an executable and a read-only folder, and
    // the destination already holds an older eBook that must be overwritten.
    writeFile(src + "/content/blank.jpg", "cover");
    writeFile(src + "/content/file/toolsound/chagPage.mp3", "sound");
    writeFile(src + "/.hidden", "h");
    writeFile(src + "/.settings/player.ini", "ini");  // a hidden folder is still a folder
    writeFile(src + "/eBook", "player");
    QDir().mkpath(src + "/empty");
    QFile::setPermissions(src + "/eBook", QFile::permissions(src + "/eBook") | QFile::ExeOwner);
    QDir().mkpath(src + "/locked");  // a read-only folder is still a folder
    writeFile(src + "/locked/in.txt", "in");
    QFile::setPermissions(src + "/locked", QFile::ReadOwner | QFile::ExeOwner);
    writeFile(dst + "/eBook", "old player");

    // The trailing slash on the destination is accepted like the bare path.
    ASSERT_TRUE(copyFolderTree(src, dst + "/"));
    EXPECT_EQ(readFile(dst + "/content/blank.jpg"), "cover");
    EXPECT_EQ(readFile(dst + "/content/file/toolsound/chagPage.mp3"), "sound");
    EXPECT_EQ(readFile(dst + "/.hidden"), "h");
    EXPECT_EQ(readFile(dst + "/.settings/player.ini"), "ini");
    EXPECT_EQ(readFile(dst + "/eBook"), "player");
    EXPECT_EQ(readFile(dst + "/locked/in.txt"), "in");
    EXPECT_TRUE(QFileInfo(dst + "/empty").isDir());
    EXPECT_TRUE(QFileInfo(dst + "/eBook").isExecutable());
    // Owner write is restored so QTemporaryDir can remove the tree afterwards.
    QFile::setPermissions(src + "/locked", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(Helpers, CopyFolderTreeReportsAMissingSource) {
    QTemporaryDir tmp;
    const Status s = copyFolderTree(tmp.filePath("nothing"), tmp.filePath("dst"));
    EXPECT_FALSE(s.ok());
    EXPECT_FALSE(s.error().isEmpty());
}

TEST(Helpers, DeleteFolderTreeRemovesEverythingButNeverFollowsLinks) {
    QTemporaryDir tmp;
    const QString victim = tmp.filePath("victim"), outside = tmp.filePath("outside");
    writeFile(victim + "/a/b/c.txt", "c");
    writeFile(victim + "/.hidden", "h");
    QDir().mkpath(victim + "/empty");
    writeFile(outside + "/keep.txt", "keep");
    // The link points outside the tree; deleting must remove the link itself and leave keep.txt in
    // place.
    ASSERT_TRUE(QFile::link(outside, victim + "/link"));
    QFile::setPermissions(victim + "/a/b/c.txt", QFile::ReadOwner);

    ASSERT_TRUE(deleteFolderTree(victim + "/"));
    EXPECT_FALSE(QFileInfo::exists(victim));
    EXPECT_EQ(readFile(outside + "/keep.txt"), "keep");
    // A folder that no longer exists is reported as a failure.
    EXPECT_FALSE(deleteFolderTree(victim).ok());
}

TEST(Helpers, WriteUtf8FileWritesBomAndReplacesWhole) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath("PageConfig.xml");
    // The longer first text shows the second write replaces the whole file: the result is exactly
    // the BOM bytes EF BB BF and the UTF-8 text.
    ASSERT_TRUE(writeUtf8File(path, QStringLiteral("a longer first text")));
    ASSERT_TRUE(writeUtf8File(path, QStringLiteral("<書>")));
    EXPECT_EQ(readFile(path), QByteArray("\xEF\xBB\xBF") + QStringLiteral("<書>").toUtf8());
    // Missing parent folders are not created, so the write fails.
    EXPECT_FALSE(writeUtf8File(tmp.filePath("no/such/folder/x.xml"), QStringLiteral("x")).ok());
}

// Runs need an event loop; this test program has none of its own.
class ProgramRuns : public ::testing::Test {
  protected:
    // QCoreApplication keeps using argc and argv, so they are members declared before app and live
    // as long as it does.
    int argc = 1;
    char name[10] = "test_core";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    // Counted while endOf waits, to show the caller's events kept running.
    int ticks = 0;

    // Waits for the run's end: 1 started, 0 not, -1 no end within 10 s.
    int endOf(ProgramRun* run) {
        // Stays -1 when the 10 s single shot quits the loop before finished arrives.
        int result = -1;
        QEventLoop loop;
        QObject::connect(run, &ProgramRun::finished, &loop, [&](bool started) {
            result = started ? 1 : 0;
            loop.quit();
        });
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [this] { ++ticks; });
        tick.start(20);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        // Deferred deletions posted during the wait are carried out here, since no outer loop will
        // process them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return result;
    }
};

TEST_F(ProgramRuns, TheCallerKeepsRunningUntilTheEndWhateverTheExitCode) {
    QTemporaryDir tmp;
    const QString marker = tmp.filePath("done");
    // 259 once meant "still running"; such a program must not be waited for without end.
    const QString script = tmp.filePath("tool.sh");
    // The argument holds a comma, a space and non-ASCII text; the marker shows it arrived as one
    // unchanged argument.
    writeFile(script, QStringLiteral("#!/bin/sh\nsleep 0.3\necho \"$1\" > '%1'\nexit 259\n")
                          .arg(marker)
                          .toUtf8());
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(endOf(runAndWait(script, QStringLiteral("demo,示範 幼兒園"))), 1);
    EXPECT_EQ(readFile(marker), QStringLiteral("demo,示範 幼兒園\n").toUtf8());
    EXPECT_GE(ticks, 5);  // the caller's events ran while the program did
}

TEST_F(ProgramRuns, AMissingProgramEndsUnstarted) {
    // The failure comes from inside the start, yet still reaches the caller who connects after.
    EXPECT_EQ(endOf(runAndWait(QStringLiteral("/no/such/program"))), 0);
    // startDetached reports failure at once for the same missing program.
    EXPECT_FALSE(startDetached(QStringLiteral("/no/such/program")));
}

TEST(Helpers, AdministratorRule) {
    // Uid 0 is always an administrator; otherwise one of sudo, wheel or admin is needed, matched
    // by whole name, so sudoers does not count.
    EXPECT_TRUE(isAdministratorAccount(0, {}));
    EXPECT_TRUE(isAdministratorAccount(1000, {QStringLiteral("users"), QStringLiteral("sudo")}));
    EXPECT_TRUE(isAdministratorAccount(1000, {QStringLiteral("wheel")}));
    EXPECT_TRUE(isAdministratorAccount(1000, {QStringLiteral("admin")}));
    EXPECT_FALSE(
        isAdministratorAccount(1000, {QStringLiteral("users"), QStringLiteral("sudoers")}));
    EXPECT_EQ(isAdministrator(), isAdministrator());  // the live check answers consistently
}
