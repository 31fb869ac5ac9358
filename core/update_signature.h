#pragma once
// Updates run and replace programs of the installation, so what they install must be described by
// the maker's signed manifest (see update_manifest.h). The Ed25519 public key that checks its
// signature is built in (CMake cache variable QBT_UPDATE_PUBLIC_KEY).

#include <QByteArray>
#include <QtGlobal>

namespace qbt {

// The largest update file that is taken; a larger one is refused.
inline constexpr qint64 kMaxUpdateFileBytes = qint64(512) * 1024 * 1024;

// The built-in public key: 32 bytes, or empty when the build has none (or an unusable one).
QByteArray updatePublicKey();

}  // namespace qbt
