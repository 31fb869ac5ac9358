// The signed manifest as the suite reads it: published with the update server's own command and
// the test key, read at different moments, and signed by hand where only a broken server could
// have written it.
#include "signing.h"
#include "update_manifest.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

using namespace qbt;
using namespace qbt::test;
using namespace qbt::updates;

namespace {

// Each test gets a fresh folder in which the server publishes a 13-byte program that stays valid
// for 30 days.
class PublishedManifest : public ::testing::Test {
  protected:
    void SetUp() override {
        writeBytes(dir.filePath("build/QBT_Publish"), "new publisher");
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(builtProgram(QStringLiteral("server/QBT_Server")),
                {"publish-update", "--data", dir.filePath("server"), "--key",
                 sourceFile(QStringLiteral("tests/keys/update-test.key")), "--mode", "program",
                 "--valid-days", "30", dir.filePath("build/QBT_Publish"), "2026121301", "\\"});
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
    }
    QString manifest() const { return dir.filePath("server/update/manifest.json"); }
    QString signature() const { return dir.filePath("server/update/manifest.json.sig"); }

    // Replaces the manifest by the given object, signed with the test key as the server would.
    void signByHand(const QJsonObject& object) {
        const QByteArray bytes = QJsonDocument(object).toJson();
        writeBytes(manifest(), bytes);
        writeBytes(signature(),
                   qbt::test::signature(QByteArray(kManifestSignatureContext) + bytes));
    }

    QTemporaryDir dir;
};

}  // namespace

TEST_F(PublishedManifest, IsReadWithinItsValidityOnly) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    Manifest m;
    ASSERT_TRUE(readManifest(manifest(), signature(), now, m))
        << readManifest(manifest(), signature(), now, m).error().toStdString();
    ASSERT_EQ(m.files.size(), 1);
    const ManifestEntry& e = m.files.first();
    EXPECT_EQ(e.list, u"QBT_Publish.txt");
    EXPECT_EQ(e.name, u"QBT_Publish");
    EXPECT_EQ(e.target, u"\\");
    EXPECT_EQ(e.version, u"2026121301");
    // 13 is the length of "new publisher".
    EXPECT_EQ(e.size, 13);
    EXPECT_EQ(e.mode, FileMode::Program);
    EXPECT_EQ(e.sha256, QCryptographicHash::hash("new publisher", QCryptographicHash::Sha256));
    // signedAt must lie within two minutes of the moment of reading.
    EXPECT_LE(qAbs(m.signedAt.secsTo(now)), 120);

    // 31 days later is past the 30-day validity; 2 days earlier puts the signing time more than a
    // day ahead of the reading moment.
    const std::pair<QDateTime, const char*> moments[] = {
        {now.addDays(31), "已經過期"},        // expired
        {now.addDays(-2), "版本時間在未來"},  // signed beyond a day of clock drift
    };
    for (const auto& [moment, message] : moments) {
        const Status s = readManifest(manifest(), signature(), moment, m);
        EXPECT_FALSE(s);
        EXPECT_TRUE(s.error().contains(QString::fromUtf8(message))) << s.error().toStdString();
    }
    // Within a day of drift the manifest is taken.
    EXPECT_TRUE(readManifest(manifest(), signature(), now.addSecs(-12 * 3600), m));
}

TEST_F(PublishedManifest, ASignedManifestThatIsMalformedIsRefused) {
    const QJsonObject good = QJsonDocument::fromJson(readBytes(manifest())).object();
    const QJsonObject file = good.value("files").toArray().first().toObject();
    // Changes one field of a copy of the single file entry; an undefined value removes the field.
    const auto withFile = [&](const char* key, const QJsonValue& value) {
        QJsonObject f = file;
        // QJsonValue() is Null, not Undefined, so "no expiry" and "no version" set their fields to
        // null instead of removing them.
        if (value.isUndefined())
            f.remove(QString::fromUtf8(key));
        else
            f.insert(QString::fromUtf8(key), value);
        QJsonObject m = good;
        m.insert("files", QJsonArray{f});
        return m;
    };
    const auto with = [&](const char* key, const QJsonValue& value) {
        QJsonObject m = good;
        m.insert(QString::fromUtf8(key), value);
        return m;
    };
    const std::pair<const char*, QJsonObject> cases[] = {
        {"another format", with("format", "something else")},
        {"a later format", with("formatVersion", 2)},
        {"a version that is no time", with("version", "2026121301")},
        {"no expiry", with("expires", QJsonValue())},
        {"a name with a folder", withFile("name", "../QBT_Publish")},
        {"a name of a list", withFile("name", "x.txt")},
        {"a target outside", withFile("target", "..\\")},
        {"a negative size", withFile("size", -1)},
        {"a size in pieces", withFile("size", 12.5)},
        {"a short hash", withFile("sha256", "abcd")},
        {"an upper-case hash", withFile("sha256", file.value("sha256").toString().toUpper())},
        {"another mode", withFile("mode", "script")},
        {"no version", withFile("version", QJsonValue())},
        {"one list twice",
         [&] {
             QJsonObject m = good;
             m.insert("files", QJsonArray{file, file});
             return m;
         }()},
    };
    for (const auto& [name, object] : cases) {
        SCOPED_TRACE(name);
        // Every case is signed properly, so only its content can cause the refusal, and each error
        // must start with the same prefix.
        signByHand(object);
        Manifest m;
        const Status s = readManifest(manifest(), signature(), QDateTime::currentDateTimeUtc(), m);
        EXPECT_FALSE(s);
        EXPECT_TRUE(s.error().startsWith(QStringLiteral("更新說明檔的內容不正確")))
            << s.error().toStdString();
    }
    // Re-signing the unchanged manifest must pass, which shows that signByHand itself writes valid
    // signatures.
    signByHand(good);
    Manifest m;
    EXPECT_TRUE(readManifest(manifest(), signature(), QDateTime::currentDateTimeUtc(), m));
}

TEST(VersionStamps, AreReadAsDates) {
    // Dates use '/', '-' or '.' with unpadded parts allowed, or 8 digits in a row. Digits after
    // the eighth form the sequence ("2026121301" gives 13 Dec 2026, sequence 1), and so does a
    // number after a space. Outer spaces are ignored; mixed separators, impossible dates such as
    // 29 Feb 2026, and short or non-numeric text are refused.
    const std::tuple<const char*, bool, QDate, qint64> cases[] = {
        {"2012/10/05", true, QDate(2012, 10, 5), 0},
        {"2012/9/5", true, QDate(2012, 9, 5), 0},
        {"2012-10-05", true, QDate(2012, 10, 5), 0},
        {"2012.10.05", true, QDate(2012, 10, 5), 0},
        {"20121005", true, QDate(2012, 10, 5), 0},
        {"2026121301", true, QDate(2026, 12, 13), 1},
        {" 2026/12/13 2 ", true, QDate(2026, 12, 13), 2},
        {"2024/02/29", true, QDate(2024, 2, 29), 0},
        {"2026/02/29", false, {}, 0},
        {"9999/99/99", false, {}, 0},
        {"2012/10-05", false, {}, 0},
        {"10", false, {}, 0},
        {"b", false, {}, 0},
        {"", false, {}, 0},
    };
    for (const auto& [text, valid, date, sequence] : cases) {
        SCOPED_TRACE(text);
        const auto stamp = parseVersionStamp(QString::fromUtf8(text));
        // ASSERT stops the test at the first wrongly accepted or refused stamp; refused stamps
        // skip the field checks.
        ASSERT_EQ(stamp.has_value(), valid);
        if (!valid) continue;
        EXPECT_EQ(stamp->date, date);
        EXPECT_EQ(stamp->sequence, sequence);
    }
}
