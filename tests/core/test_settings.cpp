/*
 * Checks how the launch argument text is parsed and built, the folders and captions derived from
 * the install folder, and the exit confirmation, whose question goes through scripted dialogs that
 * record each box.
 */
#include "scripted_dialogs.h"
#include "settings.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace qbt;

TEST(LaunchArguments, PublisherReadsItsArgumentText) {
    struct Case {
        const char* text;
        bool accepted;
        const char* userID;
        const char* userName;
    };
    // Outer blanks are trimmed, then exactly one comma must split user ID from user name. Either
    // side may be empty, but blank text, text without a comma and text with a second comma are
    // refused.
    const Case cases[] = {
        {" A001,Little Stars ", true, "A001", "Little Stars"},
        {"A001,", true, "A001", ""},
        {",Little Stars", true, "", "Little Stars"},
        {"demo,示範幼兒園", true, "demo", "示範幼兒園"},
        {"A001 , Little Stars", true, "A001 ", " Little Stars"},  // inner blanks stay
        {"A001,Little,Stars", false, "", ""},                     // a comma in the name
        {"A001", false, "", ""},
        {"", false, "", ""},
        {"    ", false, "", ""},
        {",", true, "", ""},
    };
    for (const Case& c : cases) {
        const auto user = parseLaunchArguments(QString::fromUtf8(c.text));
        ASSERT_EQ(user.has_value(), c.accepted) << c.text;
        if (!user) continue;
        EXPECT_EQ(user->userID, QString::fromUtf8(c.userID)) << c.text;
        EXPECT_EQ(user->userName, QString::fromUtf8(c.userName)) << c.text;
    }
}

TEST(LaunchArguments, MenuBuildsTheCommandThePublisherAccepts) {
    const ProductSettings s = initProductSettings(QStringLiteral("/opt/QUILLBY電子書工具/"));
    // The menu's command must parse back to the same user, so menu and publisher agree on the
    // format.
    const LaunchCommand cmd =
        publisherLaunchCommand(s, {QStringLiteral("A001"), QStringLiteral("Little Stars")});
    // The program is the install folder, given with its trailing slash, followed by QBT_Publish.
    EXPECT_EQ(cmd.program, QStringLiteral("/opt/QUILLBY電子書工具/QBT_Publish"));
    EXPECT_EQ(cmd.argumentText, QStringLiteral("A001,Little Stars"));
    const auto back = parseLaunchArguments(cmd.argumentText);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->userName, QStringLiteral("Little Stars"));
}

TEST(LaunchArguments, ArgumentTextIsEverythingAfterTheProgram) {
    const char* argv[] = {"QBT_Publish", "A001,Little", "Stars"};
    // Everything after the program is joined with single spaces, so a name split into two
    // arguments comes back whole; with only the program the text is empty.
    EXPECT_EQ(argumentTextOf(3, argv), QStringLiteral("A001,Little Stars"));
    EXPECT_EQ(argumentTextOf(1, argv), QString());
}

TEST(ProductSettings, FoldersAndCaptions) {
    // Given without a trailing slash, the install folder still yields folders that end in one,
    // with the database file under Database.
    const ProductSettings s = initProductSettings(QStringLiteral("/srv/qbt"));
    EXPECT_EQ(s.appTitle, QStringLiteral("電子書系統"));
    EXPECT_EQ(s.databaseFile, QStringLiteral("/srv/qbt/Database/QBDATA.db"));
    EXPECT_EQ(s.booksFolder, QStringLiteral("/srv/qbt/MyBooks/"));
    EXPECT_EQ(s.updateServerFolder, QStringLiteral("/srv/qbt/update/server/"));
    EXPECT_EQ(s.updateClientFolder, QStringLiteral("/srv/qbt/update/client/"));
    EXPECT_EQ(s.newUpdateFolder, QStringLiteral("/srv/qbt/update/newUpdate/"));
    // serverUpdateFolder is the same fixed path whatever the install folder.
    EXPECT_EQ(s.serverUpdateFolder, QStringLiteral("D:\\Storyloom\\Update\\"));
    EXPECT_EQ(formCaption(s.appTitle, QStringLiteral("功能選單"), QStringLiteral("Little Stars")),
              QStringLiteral("電子書系統 - 功能選單(使用者：Little Stars)"));
    // Without a user name the bracketed user part is left out.
    EXPECT_EQ(formCaption(s.appTitle, QStringLiteral("分類管理"), QString()),
              QStringLiteral("電子書系統 - 分類管理"));
}

TEST(ConfirmExit, AsksOnlyWhenToldAndEndsOnlyOnYes) {
    const ProductSettings s = initProductSettings(QStringLiteral("/srv/qbt"));
    for (const char* answer : {"No", "Yes"}) {
        // Each pass scripts one answer, and exactly one Yes/No box with no icon must be shown.
        ScriptedDialogs dialogs({QString::fromLatin1(answer)});
        const bool ended = confirmExit(true, s, dialogs);
        ASSERT_EQ(dialogs.records().size(), 1u);
        const DialogRecord& r = dialogs.records()[0];
        EXPECT_EQ(r.text, QStringLiteral("確定要離開 電子書系統?"));
        EXPECT_EQ(r.title, QStringLiteral("離開"));
        EXPECT_EQ(r.icon, MsgIcon::None);
        EXPECT_EQ(r.buttons, MsgButtons::YesNo);
        // Only Yes ends the program.
        EXPECT_EQ(ended, QString::fromLatin1(answer) == u"Yes");
    }
    ScriptedDialogs dialogs;
    // When not told to ask, confirmExit ends at once without a box.
    EXPECT_TRUE(confirmExit(false, s, dialogs));
    EXPECT_TRUE(dialogs.records().empty());
}
