#include "update_signature.h"

#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <cctype>

#ifndef QBT_UPDATE_PUBLIC_KEY
#define QBT_UPDATE_PUBLIC_KEY ""
#endif

namespace qbt {

QByteArray updatePublicKey() {
    const QByteArray hex(QBT_UPDATE_PUBLIC_KEY);
    if (hex.size() != 2 * crypto_sign_PUBLICKEYBYTES) return {};
    for (const char c : hex)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    return QByteArray::fromHex(hex);
}

bool verifyUpdateFile(const QString& file, const QString& signatureFile) {
    return verifyUpdateFile(file, signatureFile, updatePublicKey());
}

bool verifyUpdateFile(const QString& file, const QString& signatureFile,
                      const QByteArray& publicKey) {
    if (publicKey.size() != crypto_sign_PUBLICKEYBYTES || sodium_init() < 0) return false;

    QFile sigFile(signatureFile);
    if (!QFileInfo(signatureFile).isFile() || !sigFile.open(QIODevice::ReadOnly)) return false;
    const QByteArray signature = sigFile.read(crypto_sign_BYTES + 1);
    if (signature.size() != crypto_sign_BYTES) return false;

    QFile data(file);
    if (!QFileInfo(file).isFile() || !data.open(QIODevice::ReadOnly)) return false;
    const qint64 size = data.size();
    if (size < 0 || size > kMaxUpdateFileBytes) return false;
    const QByteArray bytes = data.read(size);
    // A file that changed size while it was read is not the file that was signed.
    if (bytes.size() != size || !data.read(1).isEmpty()) return false;
    return crypto_sign_verify_detached(
               reinterpret_cast<const unsigned char*>(signature.constData()),
               reinterpret_cast<const unsigned char*>(bytes.constData()),
               static_cast<unsigned long long>(bytes.size()),
               reinterpret_cast<const unsigned char*>(publicKey.constData())) == 0;
}

}  // namespace qbt
