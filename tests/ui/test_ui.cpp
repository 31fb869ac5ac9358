/*
 * Tests the dialog layer and some widgets under a running QApplication. Each QtDialogs test queues
 * a zero-delay single-shot timer before the blocking call. The timer fires inside the modal
 * dialog's own event loop, reads what the active modal widget shows and closes it, and the test
 * checks the recorded values once the call returns. The ScriptedDialogs tests take their answers
 * from a list or from a script file named by environment variables, and check the JSON-lines
 * transcript. The rest check the navigation bar's pixels, a form's title and centring, the
 * questions shellCopyFiles asks, and ThumbnailModel's reordering.
 */
#include "dialogs.h"
#include "navigation_bar.h"
#include "qt_dialogs.h"
#include "scripted_dialogs.h"
#include "settings.h"
#include "style.h"
#include "test_support.h"
#include "thumbnail_model.h"
#include "ui_helpers.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPersistentModelIndex>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

using namespace qbt;
using namespace qbt::test;

// message() blocks in the box's event loop, so the inspection has to be queued beforehand; a
// zero-delay timer runs as soon as that loop spins.
TEST(QtDialogsForm, MessageShowsTextIconAndChineseButtons) {
    QtDialogs dialogs;
    QString seenTitle, seenText;
    QMessageBox::Icon seenIcon{};
    QStringList captions;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seenTitle = box->windowTitle();
        seenText = box->text();
        seenIcon = box->icon();
        // buttons() follows the button box layout, which can vary, so the captions are sorted
        // before they are compared.
        for (QAbstractButton* b : box->buttons()) captions.append(b->text());
        // Clicking Yes ends the box's loop and lets message() return, and message() must map that
        // click to MsgAnswer::Yes.
        box->button(QMessageBox::Yes)->click();
    });
    const MsgAnswer answer =
        dialogs.message(QStringLiteral("確定要儲存 2 筆異動嗎？"), MsgIcon::Question,
                        MsgButtons::YesNo, QStringLiteral("儲存分類"));
    EXPECT_EQ(answer, MsgAnswer::Yes);
    EXPECT_EQ(seenTitle, QStringLiteral("儲存分類"));
    EXPECT_EQ(seenText, QStringLiteral("確定要儲存 2 筆異動嗎？"));
    EXPECT_EQ(seenIcon, QMessageBox::Question);
    captions.sort();
    // The comparison is by UTF-16 code unit, so 否 (U+5426) sorts before 是 (U+662F).
    EXPECT_EQ(captions, (QStringList{QStringLiteral("否"), QStringLiteral("是")}));
}

TEST(QtDialogsForm, QtsOwnFileChooserSpeaksChinese) {
    QTemporaryDir photos;
    QtDialogs dialogs;
    QStringList texts;
    QString shownFolder;
    QTimer::singleShot(0, [&] {
        // The check can only work if the chooser is a QFileDialog widget whose buttons and labels
        // can be found as children.
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(chooser, nullptr);
        shownFolder = chooser->directory().absolutePath();
        // Icon-only buttons have empty text and are skipped, so they add no empty entries to the
        // joined text.
        for (auto* button : chooser->findChildren<QAbstractButton*>())
            if (!button->text().isEmpty()) texts.append(button->text());
        for (auto* label : chooser->findChildren<QLabel*>()) texts.append(label->text());
        // Cancelling the chooser is expected to make openFiles return an empty list.
        chooser->reject();
    });
    EXPECT_TRUE(dialogs
                    .openFiles(QStringLiteral("選取您要加入的照片"), photos.path(),
                               QStringLiteral("相片檔案 (*.jpg)"))
                    .isEmpty());
    EXPECT_EQ(shownFolder, photos.path());
    // Joining with '|' lets one contains() search every caption and label at once, and the whole
    // text is printed on failure.
    const QString all = texts.join(u'|');
    // None of QFileDialog's default English captions may remain anywhere in the dialog.
    for (const char* english : {"Open", "Cancel", "Look in", "File name", "Files of type"})
        EXPECT_FALSE(all.contains(QLatin1String(english))) << english << ": " << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("取消"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("開啟"))) << all.toStdString();
}

TEST(NavigationBarLook, OnlyTheCurrentEntryWearsTheAccent) {
    NavigationBar bar(QStringLiteral("doPublishFunc"), NavigationBar::publishCaptions(), nullptr);
    bar.resize(900, 50);
    // Entry 1 is marked current, then the whole bar is disabled, so the accent has to survive the
    // disabled look.
    bar.markCurrentFunction(1);
    bar.setEnabled(false);  // as while photos are coming in
    const QImage shot = bar.grab().toImage();
    // Reads the colour of the grabbed image at one fixed point of each entry, 12 px right of its
    // left edge and 3 px below its top.
    const auto ground = [&](int n) {
        const QRect r = bar.entry(n)->geometry();
        return QColor(shot.pixel(r.left() + 12, r.top() + 3));
    };
    EXPECT_EQ(ground(1), style::kAccent);
    // Entries 0, 2 and 6 stand for all the others, so publishCaptions() must give at least seven
    // entries.
    for (int n : {0, 2, 6}) EXPECT_NE(ground(n), style::kAccent) << n;
}

TEST(QtDialogsForm, BusyPointerIsRestoredBeforeABox) {
    QtDialogs dialogs;
    // Override cursors stack, so two are pushed; message() must pop both before overrideCursor()
    // returns null.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bool pointerNormal = false;
    QTimer::singleShot(0, [&] {
        pointerNormal = QApplication::overrideCursor() == nullptr;
        // Only the pointer state seen while the box was showing matters here; the answer is
        // ignored.
        QApplication::activeModalWidget()->close();
    });
    dialogs.message(QStringLiteral("連線失敗"), MsgIcon::None, MsgButtons::Ok,
                    QStringLiteral("注意"));
    EXPECT_TRUE(pointerNormal);
}

TEST(ScriptedDialogsFromEnvironment, AnswersFromTheScriptAndWritesTheTranscript) {
    QTemporaryDir tmp;
    const QString script = tmp.filePath("answers.txt"), transcript = tmp.filePath("dialogs.jsonl");
    // The CRLF on the first line checks that both line endings are accepted. The "input:" and
    // "files:" lines answer inputBox and openFiles, and the files are split on '|'.
    writeFile(script, "Yes\r\ninput:小星星\nfiles:/a.jpg|/b.jpg\n");
    qputenv(ScriptedDialogs::kScriptVariable, script.toUtf8());
    qputenv(ScriptedDialogs::kTranscriptVariable, transcript.toUtf8());
    // The variables are unset right after construction, so the dialogs must read them at that
    // moment; unsetting them also keeps them from leaking into the next test.
    auto dialogs = makeDialogs();
    qunsetenv(ScriptedDialogs::kScriptVariable);
    qunsetenv(ScriptedDialogs::kTranscriptVariable);

    EXPECT_TRUE(dialogs->askYesNo(QStringLiteral("問題\n第二行"), QStringLiteral("標題")));
    EXPECT_EQ(
        dialogs->inputBox(QStringLiteral("來源"), QStringLiteral("輸入"), QStringLiteral("預設")),
        std::optional<QString>(QStringLiteral("小星星")));
    EXPECT_EQ(
        dialogs->openFiles(QStringLiteral("選擇"), QStringLiteral("/"), QStringLiteral("*.jpg")),
        (QStringList{QStringLiteral("/a.jpg"), QStringLiteral("/b.jpg")}));
    // The script has run out: the safest answers.
    EXPECT_EQ(dialogs->message(QStringLiteral("x"), MsgIcon::Question, MsgButtons::YesNoCancel,
                               QStringLiteral("t")),
              MsgAnswer::Cancel);
    // With no answers left, the folder chooser yields an empty string.
    EXPECT_EQ(dialogs->chooseFolder(QStringLiteral("資料夾"), QString()), QString());

    // Each of the five dialog calls writes one JSON object per line; trimmed() drops the final
    // newline so that split() leaves no empty last element.
    const QList<QByteArray> lines = readFile(transcript).trimmed().split('\n');
    ASSERT_EQ(lines.size(), 5);
    const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(first["kind"].toString(), QStringLiteral("message"));
    EXPECT_EQ(first["text"].toString(), QStringLiteral("問題\n第二行"));
    EXPECT_EQ(first["title"].toString(), QStringLiteral("標題"));
    // Icons and button sets are written as lower-case names.
    EXPECT_EQ(first["icon"].toString(), QStringLiteral("question"));
    EXPECT_EQ(first["buttons"].toString(), QStringLiteral("yesno"));
    EXPECT_EQ(first["answer"].toString(), QStringLiteral("Yes"));
    // The inputBox record keeps its default text under "extra".
    EXPECT_EQ(QJsonDocument::fromJson(lines[1]).object()["extra"].toString(),
              QStringLiteral("預設"));
}

TEST(ScriptedDialogsFromEnvironment, QtDialogsWithoutTheVariables) {
    auto dialogs = makeDialogs();
    // Without the two variables, makeDialogs falls back to the real Qt dialogs.
    EXPECT_NE(dynamic_cast<QtDialogs*>(dialogs.get()), nullptr);
}

TEST(ShellCopyFiles, AsksBeforeReplacingAnExistingFile) {
    QTemporaryDir tmp;
    const QString source = tmp.filePath("QBT_Publish"), target = tmp.filePath("install");
    writeFile(source, "new program");
    QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(target);

    // The answers are used in order: No for the first question, Yes for the second.
    ScriptedDialogs dialogs({QStringLiteral("No"), QStringLiteral("Yes")});
    // When the target is a folder, the file goes into it under its own name; nothing exists there
    // yet, so no question is asked and no answer is used.
    ASSERT_TRUE(shellCopyFiles(source, target, dialogs));  // new file: no question
    EXPECT_TRUE(dialogs.records().empty());
    EXPECT_EQ(readFile(target + "/QBT_Publish"), "new program");
    EXPECT_TRUE(QFileInfo(target + "/QBT_Publish").isExecutable());

    writeFile(source, "newer program");
    // This time the target names the existing file, and the answer No makes the copy fail and
    // leaves the old content.
    EXPECT_FALSE(shellCopyFiles(source, target + "/QBT_Publish", dialogs));  // answered No
    EXPECT_EQ(readFile(target + "/QBT_Publish"), "new program");
    EXPECT_TRUE(shellCopyFiles(source, target + "/QBT_Publish", dialogs));  // answered Yes
    EXPECT_EQ(readFile(target + "/QBT_Publish"), "newer program");
    ASSERT_EQ(dialogs.records().size(), 2u);
    // The records are kept in the order the dialogs were asked, and both are overwrite questions.
    EXPECT_EQ(dialogs.records()[0].icon, MsgIcon::Question);

    // A missing source fails, and the failure is reported in a box with the Critical icon.
    EXPECT_FALSE(shellCopyFiles(tmp.filePath("missing"), target, dialogs));
    EXPECT_EQ(dialogs.records().back().icon, MsgIcon::Critical);
}

TEST(FormTitle, CaptionAndCentre) {
    QWidget form;
    form.setFixedSize(800, 578);
    const ProductSettings s = initProductSettings(QStringLiteral("/srv/qbt"));
    setFormTitle(&form, s, QStringLiteral("分類管理"), QStringLiteral("示範幼兒園"));
    // The title joins the product caption from the settings, the form's caption and the user's
    // name in the form shown.
    EXPECT_EQ(form.windowTitle(), QStringLiteral("電子書系統 - 分類管理(使用者：示範幼兒園)"));
    const QRect screen = QApplication::primaryScreen()->geometry();
    // The frame is checked against the primary screen's centre with 2 px of slack for rounding.
    EXPECT_NEAR(form.frameGeometry().center().x(), screen.center().x(), 2);
    EXPECT_NEAR(form.frameGeometry().center().y(), screen.center().y(), 2);
}

// Re-ordering is one change of the model's layout: each page keeps its check box, and an index a
// view holds (its current cell) follows its page.
TEST(ThumbnailModel, ReorderingCarriesChecksAndHeldIndexesWithTheirPages) {
    ThumbnailModel model(true, nullptr);
    std::vector<ThumbnailModel::Picture> pictures;
    // Ids 1 to 4 get the file names E-00001.jpg to E-00004.jpg.
    for (const char* id : {"1", "2", "3", "4"})
        pictures.push_back({id, QStringLiteral("E-0000%1.jpg").arg(id), QString()});
    model.setPictures(pictures);
    // Row 1, the picture with id 2, is checked.
    model.setData(model.index(1), Qt::Checked, Qt::CheckStateRole);
    // A persistent index on row 2 (id 3) stands in for a view's current cell.
    const QPersistentModelIndex held(model.index(2));
    // Both signals are spied on, because a reset would invalidate persistent indexes and the held
    // index would be lost instead of moved.
    QSignalSpy layout(&model, &ThumbnailModel::layoutChanged);
    QSignalSpy reset(&model, &ThumbnailModel::modelReset);

    // Reverses the four pages in a single call.
    model.reorder({4, 3, 2, 1});
    EXPECT_EQ(layout.count(), 1);
    EXPECT_EQ(reset.count(), 0);
    QStringList ids;
    for (const auto& p : model.pictures()) ids << p.picId;
    EXPECT_EQ(ids.join(u','), QStringLiteral("4,3,2,1"));
    // Id 2 moved from row 1 to row 2, and its check moved with it.
    EXPECT_TRUE(model.isChecked(2));  // page 2, now third
    EXPECT_FALSE(model.isChecked(1));
    EXPECT_EQ(held.row(), 1);  // page 3, now second
    // The accessible text numbers pages from 1, and a checked page gets an extra suffix.
    EXPECT_EQ(model.index(0).data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("第 1 頁，E-00004.jpg"));
    EXPECT_EQ(model.index(2).data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("第 3 頁，E-00002.jpg，已勾選"));
    // {1, 2} does not name all four pages, so the model is untouched and no second layoutChanged
    // is sent.
    model.reorder({1, 2});  // not a whole order: nothing changes
    EXPECT_EQ(layout.count(), 1);
}
