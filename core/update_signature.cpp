/*
 * Turns the QBT_UPDATE_PUBLIC_KEY hex text into the raw public key, or returns empty unless it is
 * exactly twice crypto_sign_PUBLICKEYBYTES hex digits.
 */
#include "update_signature.h"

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

}  // namespace qbt
