#pragma once

#include <QString>

namespace qbt::download {

// Cuts the byte range [start, start + length - 1] (bytes counted from 1) out of a text as a
// double-byte ANSI code page such as Big5 would lay it out: a UTF-16 code whose signed 16-bit
// value is below -128 or above 128 takes two bytes, any other one byte. A character belongs to
// the result when the byte position reached after it lies inside the range.
QString midAnsiBytes(const QString& text, qsizetype start, qsizetype length);

}  // namespace qbt::download
