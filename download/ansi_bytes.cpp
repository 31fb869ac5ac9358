/*
 * Walks the text one character at a time, adding one or two bytes per character, and keeps each
 * character whose end position falls inside the byte range.
 */
#include "ansi_bytes.h"

#include <cstdint>

namespace qbt::download {

QString midAnsiBytes(const QString& text, qsizetype start, qsizetype length) {
    QString result;
    const long long first = start;
    const long long last = static_cast<long long>(start) + length - 1;
    long long position = 0;
    for (const QChar c : text) {
        const auto code = static_cast<std::int16_t>(c.unicode());
        position += (code < -128 || code > 128) ? 2 : 1;
        // For "a中b" with start 2 and length 3, the positions after each character are 1, 3 and 4,
        // so 中 and b are kept and a is dropped.
        if (position >= first && position <= last) result.append(c);
    }
    return result;
}

}  // namespace qbt::download
