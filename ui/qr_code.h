#pragma once

#include <QImage>
#include <QString>

namespace qbt {

// The text as a QR code (error correction M), black modules on white with the quiet zone of four
// modules that readers need, each module moduleSize pixels; a null image when it cannot be made.
QImage qrCodeImage(const QString& text, int moduleSize);

}  // namespace qbt
