/*
 * Tests midAnsiBytes, which cuts a string by a 1-based byte start and byte length. A code from
 * -128 to 128, read as a signed 16-bit number, counts as one byte; any other code counts as two. A
 * character is kept when its last byte falls inside the range. For example, start 2 and length 4
 * on 電子書 covers bytes 2–5, which keeps 電 (bytes 1–2) and 子 (bytes 3–4) but drops 書 (bytes 5–6). A
 * start past the end or a length of zero gives an empty string, and a length past the end is cut
 * at the end.
 */
#include "ansi_bytes.h"

#include <gtest/gtest.h>

namespace qbt::download {
namespace {

// start is the 1-based first byte, and length counts bytes rather than characters.
struct MidCase {
    const char* name;
    QString text;
    qsizetype start;
    qsizetype length;
    QString expected;
};

// Lets gtest print the case name for a failing parameter.
void PrintTo(const MidCase& c, std::ostream* os) {
    *os << c.name;
}

class MidAnsiBytes : public ::testing::TestWithParam<MidCase> {};

TEST_P(MidAnsiBytes, CutsTheByteRange) {
    const MidCase& c = GetParam();
    EXPECT_EQ(midAnsiBytes(c.text, c.start, c.length), c.expected)
        << "text " << c.text.toStdString() << " start " << c.start << " length " << c.length;
}

// A path as the registry read leaves it: the value, its terminating NUL, and the rest of the
// buffer of `size` characters still NUL.
QString registryBuffer(const QString& value, qsizetype size) {
    // size counts characters, not bytes, and must be at least value.size(). kWindowsPath has 29
    // characters, so size 35 adds 6 NULs, and cutting bytes 1–34 leaves the NULs out. kLinuxPath
    // has 17 characters, so size 23 also adds 6.
    return value + QString(size - value.size(), QChar(0));
}

const QString kWindowsPath = QStringLiteral("C:\\Program Files\\QUILLBY電子書工具");  // 34 bytes
const QString kLinuxPath = QStringLiteral("/opt/QUILLBY電子書工具");                  // 22 bytes

INSTANTIATE_TEST_SUITE_P(
    Table, MidAnsiBytes,
    ::testing::Values(
        MidCase{"AsciiFromTheStart", QStringLiteral("ABCDE"), 1, 3, QStringLiteral("ABC")},
        MidCase{"AsciiInside", QStringLiteral("ABCDE"), 2, 2, QStringLiteral("BC")},
        MidCase{"AsciiLastByte", QStringLiteral("ABCDE"), 5, 1, QStringLiteral("E")},
        MidCase{"AsciiPastTheEnd", QStringLiteral("ABCDE"), 5, 3, QStringLiteral("E")},
        MidCase{"AsciiStartAfterTheEnd", QStringLiteral("ABCDE"), 6, 1, QString()},
        MidCase{"AsciiZeroLength", QStringLiteral("ABCDE"), 1, 0, QString()},
        MidCase{"AsciiWhole", QStringLiteral("ABCDE"), 1, 5, QStringLiteral("ABCDE")},
        MidCase{"EmptyText", QString(), 1, 5, QString()},
        MidCase{"ChineseFirstCharacter", QStringLiteral("電子書"), 1, 2, QStringLiteral("電")},
        MidCase{"ChineseFirstByteOnly", QStringLiteral("電子書"), 1, 1, QString()},
        MidCase{"ChineseSecondByteOnly", QStringLiteral("電子書"), 2, 1, QStringLiteral("電")},
        MidCase{"ChineseAcrossCharacters", QStringLiteral("電子書"), 2, 4, QStringLiteral("電子")},
        MidCase{"ChineseMiddle", QStringLiteral("電子書"), 3, 2, QStringLiteral("子")},
        MidCase{"ChineseToTheEnd", QStringLiteral("電子書"), 3, 4, QStringLiteral("子書")},
        MidCase{"ChineseWhole", QStringLiteral("電子書"), 1, 6, QStringLiteral("電子書")},
        MidCase{"MixedFromTheStart", QStringLiteral("A電B子"), 1, 4, QStringLiteral("A電B")},
        MidCase{"MixedOneWideCharacter", QStringLiteral("A電B子"), 2, 2, QStringLiteral("電")},
        MidCase{"MixedSecondHalves", QStringLiteral("A電B子"), 3, 3, QStringLiteral("電B")},
        MidCase{"MixedLastCharacter", QStringLiteral("A電B子"), 5, 2, QStringLiteral("子")},
        // The byte count of a code turns at 128: up to 128 one byte, from 129 two bytes;
        // codes read as negative numbers take two bytes below -128 only.
        MidCase{"Code128IsOneByte", QStringLiteral(u"\u0080X"), 2, 1, QStringLiteral("X")},
        MidCase{"Code129IsTwoBytes", QStringLiteral(u"\u0081X"), 2, 1, QStringLiteral(u"\u0081")},
        MidCase{"CodeMinus128IsOneByte", QStringLiteral(u"\uFF80X"), 2, 1, QStringLiteral("X")},
        MidCase{"CodeMinus129IsTwoBytes", QStringLiteral(u"\uFF7FX"), 2, 1,
                QStringLiteral(u"\uFF7F")},
        MidCase{"RegistryWindowsPathWithoutItsNul", registryBuffer(kWindowsPath, 35), 1, 34,
                kWindowsPath},
        MidCase{"RegistryLinuxPathWithoutItsNul", registryBuffer(kLinuxPath, 23), 1, 22,
                kLinuxPath}),
    [](const ::testing::TestParamInfo<MidCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qbt::download
