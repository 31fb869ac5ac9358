#include "frmSystemUpdate.h"
#include "menu_fixture.h"
#include "server_process.h"
#include "test_support.h"
#include "update_check.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

using namespace qbt;
using namespace qbt::test;

namespace {
QByteArray list(const char* stamp, const char* target, const char* file) {
    return QByteArray(stamp) + "\r\n" + target + "\r\n" + file + "\r\n";
}
}  // namespace

TEST(UpdateLists, StampsAreComparedAsText) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"2012/10/05", "2012/09/30", true}, {"9", "10", true},  {"10", "9", false},
        {"2026121201", "2026121201", false}, {"b", "B", true},   {"", "1", false},
    };
    for (const auto& [server, installed, newer] : cases)
        EXPECT_EQ(isNewerStamp(server, installed), newer) << server << " vs " << installed;
}

TEST(UpdateLists, AListIsExactlyThreeLines) {
    QTemporaryDir tmp;
    const std::pair<QByteArray, bool> cases[] = {
        {list(" 2026121201 ", "\\", " QBT_Publish "), true},
        {"2026121201\nQBT_Publish\n", false},
        {list("1", "\\", "a") + "extra\r\n", false},
        {list("1", "\\", "../evil"), false},
        {list("1", "\\", "a") + "\r\n\r\n", true},  // trailing blank lines do not count
    };
    int i = 0;
    for (const auto& [bytes, valid] : cases) {
        const QString path = tmp.filePath(QStringLiteral("l%1.txt").arg(i++));
        writeFile(path, bytes);
        EXPECT_EQ(readUpdateList(path).valid, valid) << bytes.toStdString();
    }
    const UpdateList first = readUpdateList(tmp.filePath("l0.txt"));
    EXPECT_EQ(first.stamp, QStringLiteral("2026121201"));
    EXPECT_EQ(first.file, QStringLiteral("QBT_Publish"));
    writeFile(tmp.filePath("blank.txt"), "\r\n   \r\n 7 \r\n");
    EXPECT_EQ(versionStamp(tmp.filePath("blank.txt")), QStringLiteral("7"));
}

TEST(UpdateLists, TargetsStayInsideTheInstallation) {
    const std::tuple<const char*, const char*> cases[] = {
        {"\\", "/opt/q/Update"},         {"\\tools\\", "/opt/q/tools/Update"},
        {"tools", "/opt/q/tools/Update"}, {"..\\", ""},
        {"\\..\\etc\\", ""},             {"C:\\Windows\\", ""},
        {"\\\\server\\share\\", ""},
    };
    for (const auto& [target, path] : cases)
        EXPECT_EQ(installTargetPath(QStringLiteral("/opt/q"), target, QStringLiteral("Update")), QString(path)) << target;
    EXPECT_EQ(installTargetPath(QStringLiteral("/opt/q"), "\\", QStringLiteral("../x")), QString());
}

// ---- the check and the update window against the real server ----

class UpdateCheck : public MenuTest {
protected:
    ServerProcess server;
    void SetUp() override {
        ASSERT_TRUE(server.start());
        app = std::make_unique<MenuApp>(options({server.url()}), dialogs, actions, clock);
        app->context().user = {QStringLiteral("A001"), QStringLiteral("小星星")};
        createUpdateFolders(app->context().settings);
    }
    const ProductSettings& settings() { return app->context().settings; }
};

TEST_F(UpdateCheck, OnlyNewOrNewerListsAskAndTheFoldersAreLeftEmpty) {
    writeFile(server.updateFolder() + "/A.txt", list("2", "\\", "A"));
    writeFile(settings().updateClientFolder + "A.txt", list("2", "\\", "A"));
    checkForUpdates(app->context(), nullptr);
    EXPECT_TRUE(dialogs.records().empty());  // equal stamps are not new

    writeFile(server.updateFolder() + "/B.txt", list("1", "\\", "B"));  // no installed list: new
    app->context().adminUser = false;
    checkForUpdates(app->context(), nullptr);  // the script answers No
    ASSERT_EQ(dialogs.records().size(), 1u);
    EXPECT_EQ(lastDialog().text,
              QStringLiteral("有新的更新的程式，是否要更新？\r\n\r\n因為您的登入權限不屬於系統管理者，\r\n"
                             "更新資料可能會造成錯誤，\r\n建議您略過此更新或是改用系統管理員帳號登入！"));
    EXPECT_EQ(lastDialog().title, QStringLiteral("系統更新"));
    EXPECT_EQ(lastDialog().icon, MsgIcon::Information);
    EXPECT_TRUE(QDir(settings().newUpdateFolder).isEmpty());
    EXPECT_TRUE(QDir(settings().updateServerFolder).isEmpty());

    app->context().adminUser = true;
    checkForUpdates(app->context(), nullptr);
    EXPECT_EQ(lastDialog().text, QStringLiteral("有新的更新的程式，是否要更新？"));
}

TEST_F(UpdateCheck, TheWindowReportsEachDownloadAndWantsTheUpdateProgram) {
    for (const char* name : {"F1", "F2", "F3"}) {
        writeFile(server.updateFolder() + "/" + name + ".txt", list("5", "\\", name));
        writeFile(server.updateFolder() + "/" + name, QByteArray("new ") + name);
        writeFile(server.updateFolder() + "/" + name + ".sig", QByteArray(64, 's'));
    }
    frmSystemUpdate form(app->context(), nullptr);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("系統更新"));
    form.okButton()->click();
    EXPECT_TRUE(form.statusHistory().contains(QStringLiteral("檔案下載中...F2 (2/3)")));
    for (const char* name : {"F1", "F2", "F3"})
        EXPECT_TRUE(QFile::exists(settings().newUpdateFolder + name)) << name;
    // No update program in this installation.
    EXPECT_TRUE(lastDialog().text.startsWith(QStringLiteral("檔案下載失敗！找不到更新程式：\r\n")));
    EXPECT_TRUE(actions.exitCodes.empty());
}

TEST_F(UpdateCheck, NothingNewAndAnUnsignedFileAreSaid) {
    frmSystemUpdate form(app->context(), nullptr);
    form.okButton()->click();
    EXPECT_EQ(form.statusText(), QStringLiteral("沒有更新的檔案！"));
    EXPECT_EQ(lastDialog().text, QStringLiteral("沒有更新的檔案！"));
    EXPECT_EQ(lastDialog().title, QStringLiteral("檢查"));

    writeFile(server.updateFolder() + "/G.txt", list("1", "\\", "G"));
    writeFile(server.updateFolder() + "/G", "no signature");
    form.okButton()->click();
    EXPECT_EQ(form.statusText(), QStringLiteral("檔案下載失敗！"));
    EXPECT_EQ(lastDialog().text, QStringLiteral("檔案下載失敗！"));
    EXPECT_TRUE(actions.exitCodes.empty());
}
