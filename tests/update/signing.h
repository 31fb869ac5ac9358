/*
 * Test helpers that read and write raw bytes and sign data with libsodium's Ed25519 detached
 * signatures. The fixed test key pair is read as hex text from tests/keys. OtherKey makes a fresh
 * random pair for signatures that verification with the built-in key must refuse. Callers of
 * signature() prepend whatever context the verifier expects.
 */
#pragma once
// Signing update files in tests with the test-only key pair of tests/keys.

#include "test_support.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qbt::test {

// A missing or unreadable file gives an empty array rather than a failure.
inline QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeBytes(const QString& path, const QByteArray& bytes) {
    // Parent folders are created first, so tests can write deep paths inside a fresh temporary
    // folder.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

inline QByteArray testPublicKey() {
    // The key files hold hex text; trimmed() drops the surrounding whitespace, such as a final
    // newline.
    return QByteArray::fromHex(
        readBytes(sourceFile(QStringLiteral("tests/keys/update-test.pub"))).trimmed());
}

inline QByteArray testSecretKey() {
    return QByteArray::fromHex(
        readBytes(sourceFile(QStringLiteral("tests/keys/update-test.key"))).trimmed());
}

// A key pair of its own, which the built-in key does not accept.
struct OtherKey {
    OtherKey() {
        // The buffers are sized first because crypto_sign_keypair writes fixed-length keys into
        // them.
        publicKey.resize(crypto_sign_PUBLICKEYBYTES);
        secretKey.resize(crypto_sign_SECRETKEYBYTES);
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                            reinterpret_cast<unsigned char*>(secretKey.data()));
    }
    QByteArray publicKey;
    QByteArray secretKey;
};

// The 64 bytes of crypto_sign_detached over the bytes.
inline QByteArray signature(const QByteArray& bytes,
                            const QByteArray& secretKey = testSecretKey()) {
    // sodium_init returns 1 when libsodium is already set up, so >= 0 allows repeated calls.
    EXPECT_GE(sodium_init(), 0);
    // Checks that the hex file decoded to a full secret key.
    EXPECT_EQ(secretKey.size(), crypto_sign_SECRETKEYBYTES);
    QByteArray sig(crypto_sign_BYTES, '\0');
    // The length output is null because a detached signature is always crypto_sign_BYTES long.
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(bytes.constData()),
                         static_cast<unsigned long long>(bytes.size()),
                         reinterpret_cast<const unsigned char*>(secretKey.constData()));
    return sig;
}

}  // namespace qbt::test
