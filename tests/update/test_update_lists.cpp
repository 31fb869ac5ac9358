// Reading update lists and keeping their targets inside the installation.
#include "update_lists.h"

#include <gtest/gtest.h>

using namespace qbt::updater;

// A list is valid only with exactly three non-blank lines. CRLF or LF endings, a missing final
// terminator, blank lines after the third, and a UTF-8 byte-order mark are all allowed; invalid
// UTF-8 is refused.
TEST(UpdaterLists, AListIsExactlyThreeLinesThatAreNotBlank) {
    struct Case {
        QByteArray bytes;
        bool valid;
    };
    const Case cases[] = {
        {"2026121301\r\n\\\r\nQBT_Publish\r\n", true},
        {"2026121301\r\n\\\r\nQBT_Publish", true},  // no terminator after the third line
        {"2026121301\n\\\nQBT_Publish\n", true},    // LF only
        {"2026121301\r\n\\\r\nQBT_Publish\r\n\r\n  \r\n", true},  // blank lines after the third
        {"\xEF\xBB\xBF"
         "1\r\n\\\r\na\r\n",
         true},                                    // a byte-order mark
        {"2026121301\r\nQBT_Publish\r\n", false},  // two lines
        {"1\r\n\\\r\na\r\nb\r\n", false},          // four lines
        {"1\r\n\r\n\\\r\na\r\n", false},           // a blank line among them
        {"1\r\n  \r\na\r\n", false},               // a line of spaces only
        {"\r\n1\r\n\\\r\na\r\n", false},
        {"", false},
        {"1\r\n\\\r\n\xff\xfe\r\n", false},  // not UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        EXPECT_EQ(parseList(c.bytes).has_value(), c.valid);
    }
    // Each field is trimmed of surrounding spaces, and the target keeps its backslashes.
    const auto list = parseList("  2026121301 \r\n \\ebookObj\\ \r\n 教學說明.doc \r\n");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->version, QStringLiteral("2026121301"));
    EXPECT_EQ(list->target, QStringLiteral("\\ebookObj\\"));
    EXPECT_EQ(list->fileName, QStringLiteral("教學說明.doc"));
}

// The target is a Windows-style path relative to the installation; an accepted one becomes a
// forward-slash subfolder, and "\\" becomes the empty string for the root. Parent steps that leave
// the root, drive letters, UNC and POSIX absolute paths, control characters and empty targets are
// refused.
TEST(UpdaterLists, TargetsStayInsideTheInstallation) {
    struct Case {
        const char* target;
        const char* subFolder;  // nullptr: refused
    };
    const Case cases[] = {
        {"\\", ""},
        {"\\ebookObj\\", "ebookObj"},
        {"\\ebookObj\\content\\", "ebookObj/content"},
        {"ebookObj", "ebookObj"},
        {"\\Sound/", "Sound"},
        {"\\.\\Sound\\", "Sound"},
        {"..\\", nullptr},
        {"\\..\\", nullptr},
        {"\\Sound\\..\\..\\", nullptr},
        {"..", nullptr},
        {"C:\\Windows\\", nullptr},
        {"c:", nullptr},
        {"\\\\server\\share\\", nullptr},
        {"\\/server", nullptr},
        {"/", nullptr},
        {"/etc/", nullptr},
        {"//etc", nullptr},
        {"\\Sound\r\\", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const auto sub = targetSubFolder(QString::fromUtf8(c.target));
        if (c.subFolder) {
            ASSERT_TRUE(sub.has_value());
            EXPECT_EQ(*sub, QString::fromUtf8(c.subFolder));
        } else {
            // The streamed value is evaluated only when the expectation fails, that is, only when
            // sub holds a value.
            EXPECT_FALSE(sub.has_value()) << sub->toStdString();
        }
    }
}

// An accepted name has no separator, no drive colon, no leading dot or space and no newline, and
// does not end in .txt (in any case) or .sig.
TEST(UpdaterLists, UpdateFileNamesAreBareNamesThatAreNeitherListsNorSignatures) {
    const std::pair<const char*, bool> cases[] = {
        {"QBT_Publish", true}, {"x.exe", true},           {"教學說明.doc", true}, {"Update", true},
        {"", false},           {"../QBT_Publish", false}, {"a/b", false},         {"a\\b", false},
        {"C:x", false},        {".hidden", false},        {"..", false},          {" x", false},
        {"a.txt", false},      {"a.TXT", false},          {"a.sig", false},       {"a\nb", false},
    };
    for (const auto& [name, valid] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(isUpdateFileName(QString::fromUtf8(name)), valid);
    }
}
