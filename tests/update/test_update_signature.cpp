// The shared check of update files: real libsodium signatures over real files.
#include "signing.h"
#include "update_signature.h"

#include <QTemporaryDir>
#include <functional>

using namespace qbt;
using namespace qbt::test;

TEST(UpdateSignature, TheBuiltInKeyIsTheTestKeyInTheTestBuild) {
    const QByteArray key = testPublicKey();
    ASSERT_EQ(key.size(), crypto_sign_PUBLICKEYBYTES);
    EXPECT_EQ(updatePublicKey(), key)
        << "configure the test build with -DQBT_UPDATE_PUBLIC_KEY=$(cat "
           "tests/keys/update-test.pub)";
}

TEST(UpdateSignature, OnlyAnUntouchedFileWithItsWholeSignatureUnderTheKeyPasses) {
    const QByteArray content =
        QByteArray("#!/bin/sh\necho new version\n") + QByteArray(70000, '\x5a');
    const OtherKey other;
    struct Case {
        const char* name;
        // Changes the prepared file (f) and signature (s) of the case.
        std::function<void(const QString& f, const QString& s)> change;
        bool useBuiltInKey;  // false: an empty key
        bool passes;
    };
    auto flipByte = [&](qsizetype at) {
        return [&content, at](const QString& f, const QString&) {
            QByteArray bytes = content;
            bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
            writeBytes(f, bytes);
        };
    };
    const Case cases[] = {
        {"good", [](const QString&, const QString&) {}, true, true},
        {"first byte changed", flipByte(0), true, false},
        {"middle byte changed", flipByte(content.size() / 2), true, false},
        {"last byte changed", flipByte(content.size() - 1), true, false},
        {"a byte added", [&](const QString& f, const QString&) { writeBytes(f, content + "x"); },
         true, false},
        {"signature missing", [](const QString&, const QString& s) { QFile::remove(s); }, true,
         false},
        {"signature short",
         [&](const QString&, const QString& s) { writeBytes(s, signature(content).left(63)); },
         true, false},
        {"signature long",
         [&](const QString&, const QString& s) { writeBytes(s, signature(content) + '\0'); }, true,
         false},
        {"signature empty", [](const QString&, const QString& s) { writeBytes(s, {}); }, true,
         false},
        {"signature of another key",
         [&](const QString&, const QString& s) {
             writeBytes(s, signature(content, other.secretKey));
         },
         true, false},
        {"signature is a folder",
         [](const QString&, const QString& s) {
             QFile::remove(s);
             QDir().mkpath(s);
         },
         true, false},
        {"file missing", [](const QString& f, const QString&) { QFile::remove(f); }, true, false},
        {"empty key", [](const QString&, const QString&) {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("QBT_Publish"));
        const QString sig = file + QStringLiteral(".sig");
        writeBytes(file, content);
        writeBytes(sig, signature(content));
        c.change(file, sig);
        if (c.useBuiltInKey) {
            EXPECT_EQ(verifyUpdateFile(file, sig), c.passes);
            EXPECT_EQ(verifyUpdateFile(file, sig, testPublicKey()), c.passes);
        } else {
            EXPECT_EQ(verifyUpdateFile(file, sig, QByteArray()), c.passes);
        }
    }
}

TEST(UpdateSignature, AKeyOfTheWrongSizeOrAnotherKeyAcceptsNothing) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("x.exe"));
    writeBytes(file, "content");
    writeBytes(file + ".sig", signature("content"));
    const OtherKey other;
    EXPECT_TRUE(verifyUpdateFile(file, file + ".sig", testPublicKey()));
    EXPECT_FALSE(verifyUpdateFile(file, file + ".sig", other.publicKey));
    EXPECT_FALSE(verifyUpdateFile(file, file + ".sig", testPublicKey().left(31)));
    EXPECT_FALSE(verifyUpdateFile(file, file + ".sig", testPublicKey() + 'x'));
    EXPECT_FALSE(verifyUpdateFile(file, file + ".sig", QByteArray(32, '\0')));
}

TEST(UpdateSignature, AnEmptyFileIsCheckedLikeAnyOther) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("empty"));
    writeBytes(file, {});
    writeBytes(file + ".sig", signature({}));
    EXPECT_TRUE(verifyUpdateFile(file, file + ".sig"));
    writeBytes(file + ".sig", signature("not empty"));
    EXPECT_FALSE(verifyUpdateFile(file, file + ".sig"));
}
