/*
 * Renders text as a grayscale QR code image with libqrencode. The text is encoded as UTF-8 bytes,
 * then each dark module becomes a black square on a white image with a margin.
 */
#include "qr_code.h"

#include <qrencode.h>

#include <memory>

namespace qbt {

namespace {
struct FreeCode {
    void operator()(QRcode* code) const { QRcode_free(code); }
};
constexpr int kQuietZone = 4;
}  // namespace

QImage qrCodeImage(const QString& text, int moduleSize) {
    const QByteArray bytes = text.toUtf8();
    // The deleter frees the encoder's result on every return path, including the early null return
    // below.
    const std::unique_ptr<QRcode, FreeCode> code(QRcode_encodeData(
        static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()),
        0, QR_ECLEVEL_M));
    if (!code || moduleSize < 1) return QImage();
    const int modules = code->width;
    // For example, a 21-module code at moduleSize 3 gives (21 + 8) * 3 = 87 pixels a side.
    const int side = (modules + 2 * kQuietZone) * moduleSize;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            if (!(code->data[y * modules + x] & 1)) continue;  // the low bit: a dark module
            for (int dy = 0; dy < moduleSize; ++dy) {
                uchar* row = image.scanLine((y + kQuietZone) * moduleSize + dy);
                std::fill_n(row + (x + kQuietZone) * moduleSize, moduleSize, uchar(0));
            }
        }
    }
    return image;
}

}  // namespace qbt
