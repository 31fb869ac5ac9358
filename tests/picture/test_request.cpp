/*
 * Checks the one-line text protocol between the picture program and its worker. A request is three
 * tab-separated, backslash-escaped paths ending in a newline, and an answer is either "OK width
 * height" or "ERR code message". The tests round-trip awkward paths through encodeRequest and
 * decodeRequest, list lines that decodeRequest must refuse, and pin the exact answer text in both
 * directions.
 */
#include "request.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace qbt::picture;

TEST(WorkerRequest, PathsComeBackExactlyWhateverTheyHold) {
    const std::string paths[][3] = {
        {"老師的照片/小熊.jpg", "書/E1-00001.jpg", "書/E1-00001t.jpg"},
        {"a\tb.jpg", "c\nd.jpg", "e\rf.jpg"},
        {"back\\slash\\", "\\t is not a tab", "\\\\server\\share\\x.jpg"},
        {"\t\n\r\\", " leading and trailing spaces ", "x"},
    };
    // Each encoded line must end in one newline, and its body must hold no raw line break and
    // exactly the two separating tabs. Any tab, return or newline inside a path must therefore
    // have been escaped.
    for (const auto& p : paths) {
        const std::string line = encodeRequest(p[0], p[1], p[2]);
        ASSERT_EQ(line.back(), '\n');
        // decodeRequest takes the line without its newline, as a reader would hand it over.
        const std::string body = line.substr(0, line.size() - 1);
        EXPECT_EQ(body.find('\n'), std::string::npos) << body;
        EXPECT_EQ(body.find('\r'), std::string::npos) << body;
        EXPECT_EQ(std::count(body.begin(), body.end(), '\t'), 2) << body;
        std::string source, page, thumb;
        ASSERT_TRUE(decodeRequest(body, source, page, thumb)) << body;
        EXPECT_EQ(source, p[0]);
        EXPECT_EQ(page, p[1]);
        EXPECT_EQ(thumb, p[2]);
    }
    // Pins the escapes. A backslash doubles, and tab, newline and return become backslash-t,
    // backslash-n and backslash-r, so "a\b" goes out as a, two backslashes, b.
    EXPECT_EQ(encodeRequest("a\\b", "c\td", "e\nf\rg"), "a\\\\b\tc\\td\te\\nf\\rg\n");
}

TEST(WorkerRequest, MalformedLinesAreRefused) {
    // Refused: the wrong number of fields, an empty field, an unknown escape, a lone trailing
    // backslash, a raw return and a NUL byte. The explicit length 19 keeps the NUL inside the
    // string, where a plain literal would stop at it.
    const std::string lines[] = {
        "",
        "only-one-field",
        "two\tfields",
        "four\tfields\tare\ttoo many",
        "\tempty\tsource",
        "source\t\tempty-page",
        "source\tpage\t",
        "unknown\\escape\tpage\tthumb",
        "ends-in-backslash\\\tpage\tthumb",
        "source\tpage\tthumb\\",
        "raw\rreturn\tpage\tthumb",
        std::string("nul\0byte\tpage\tthumb", 19),
    };
    for (const std::string& line : lines) {
        std::string source = "x", page = "x", thumb = "x";
        EXPECT_FALSE(decodeRequest(line, source, page, thumb)) << line;
    }
}

TEST(WorkerRequest, AnswersAreOneLineEach) {
    WorkerAnswer ok;
    ok.ok = true;
    ok.width = 3000;
    ok.height = 4000;
    EXPECT_EQ(encodeAnswer(ok), "OK 3000 4000\n");

    WorkerAnswer err;
    err.code = "damaged";
    err.message = "JPEG data\tends\r\nearly";
    // Tab, return and newline in a message each become one space, so "\r\n" turns into two spaces.
    EXPECT_EQ(encodeAnswer(err), "ERR damaged JPEG data ends  early\n");

    WorkerAnswer back;
    ASSERT_TRUE(decodeAnswer("OK 3000 4000", back));
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(back.width, 3000);
    EXPECT_EQ(back.height, 4000);
    // The message is everything after the code, spaces included; a code alone gives an empty
    // message.
    ASSERT_TRUE(decodeAnswer("ERR toolarge 65535 x 65535 pixels is above the limit", back));
    EXPECT_FALSE(back.ok);
    EXPECT_EQ(back.code, "toolarge");
    EXPECT_EQ(back.message, "65535 x 65535 pixels is above the limit");
    ASSERT_TRUE(decodeAnswer("ERR unreadable", back));
    EXPECT_EQ(back.code, "unreadable");
    EXPECT_EQ(back.message, "");
    // Refused: missing numbers, a non-number, a negative size, ERR without a code and an unknown
    // keyword.
    for (const char* bad : {"", "OK", "OK 12", "OK 12 x", "OK -1 5", "ERR ", "ERR", "hello"})
        EXPECT_FALSE(decodeAnswer(bad, back)) << bad;
}
