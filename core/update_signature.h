#pragma once
// Update files run and replace programs of the installation, so each one must carry the maker's
// detached Ed25519 signature (libsodium crypto_sign_detached over the file's bytes), kept beside
// it as FILE.sig. The public key is built in (CMake cache variable QBT_UPDATE_PUBLIC_KEY).

#include <QByteArray>
#include <QString>

namespace qbt {

// The largest update file that is checked; a larger one is refused.
inline constexpr qint64 kMaxUpdateFileBytes = qint64(512) * 1024 * 1024;

// The built-in public key: 32 bytes, or empty when the build has none (or an unusable one).
QByteArray updatePublicKey();

// True only when the file and its signature file exist, the signature is exactly 64 bytes and
// it is the signature of the file's bytes under the built-in key. An empty key accepts nothing.
bool verifyUpdateFile(const QString& file, const QString& signatureFile);

// The same check under the given 32-byte public key.
bool verifyUpdateFile(const QString& file, const QString& signatureFile,
                      const QByteArray& publicKey);

}  // namespace qbt
