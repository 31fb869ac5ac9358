/*
 * Starts a publisher over a temporary installation with scripted dialogs, recorded system actions
 * and a fixed clock, so tests can drive its forms and inspect the database. seed and value run SQL
 * straight against the installation's database file, and seedCategories and seedEbooks build
 * batches of inserts with numbered keys. start must come before typeForm, ebooksForm or any use of
 * app, and both start and ebooksForm wait until their form's window is active. PublisherTest mixes
 * the run into a gtest fixture.
 */
#pragma once

#include "frmPublish_Ebooks.h"
#include "frmPublish_Type.h"
#include "publish_app.h"
#include "scripted_dialogs.h"
#include "test_support.h"
#include "widget_support.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <memory>

namespace qbt::test {

// A publisher started in its own installation folder, with scripted dialogs.
class PublisherRun {
  public:
    TempInstall install;
    ScriptedDialogs dialogs;
    RecordingActions actions;
    FixedClock clock;
    std::unique_ptr<PublishApp> app;

    ~PublisherRun() {
        app.reset();
        // The app goes first, while the dialogs, actions and clock it was built on still exist,
        // and any pending deferred deletions are processed now rather than after those members are
        // gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void seed(const QString& sql) { runSqlDirect(install.databaseFile(), sql); }
    QString value(const QString& sql) { return readSqlDirect(install.databaseFile(), sql); }

    void start() {
        app = std::make_unique<PublishApp>(install.path(), dialogs, actions, clock);
        EXPECT_TRUE(app->start(QStringLiteral("T01,測試幼兒園")));
        QWidget* form = app->typeForm();
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form));
    }
    frmPublish_Type* typeForm() { return app->typeForm(); }
    frmPublish_Ebooks* ebooksForm() {
        auto* form =
            qobject_cast<frmPublish_Ebooks*>(app->navigator().showForm(PublishNavigator::Ebooks));
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form));
        return form;
    }

    // Categories "分類01"… with keys 2026120100NN and sort numbers 1…n.
    void seedCategories(int n, int firstSort = 1) {
        QString sql;
        // For example, n = 2 with firstSort 5 gives keys 202612010001 and 202612010002, names 分類01
        // and 分類02, and sort numbers 5 and 6.
        for (int i = 1; i <= n; ++i)
            sql += QStringLiteral(
                       "insert into EBOOK_M01 (EBOOK_KIND_ID,EBOOK_KIND_DESC,SORT_ID) "
                       "values ('2026120100%1','分類%1',%2);")
                       .arg(i, 2, 10, QLatin1Char('0'))
                       .arg(firstSort + i - 1);
        seed(sql);
    }
    static QString categoryKey(int i) {
        return QStringLiteral("2026120100%1").arg(i, 2, 10, QLatin1Char('0'));
    }
    // Unfinished e-books "書NN" with keys 2026120200NN, sort numbers 1…n, in one category.
    void seedEbooks(int n, const QString& category) {
        QString sql;
        for (int i = 1; i <= n; ++i)
            sql += QStringLiteral(
                       "insert into EBOOK_M02 (EBOOK_ID,EBOOK_NM,EBOOK_PIC_NUM,EBOOK_KIND_ID,"
                       "EBOOK_SOUND,SORT_ID,EBOOK_PATH) values "
                       "('2026120200%1','書%1',0,'%2',1,%3,'');")
                       .arg(i, 2, 10, QLatin1Char('0'))
                       .arg(category)
                       .arg(i);
        seed(sql);
    }
    static QString ebookKey(int i) {
        return QStringLiteral("2026120200%1").arg(i, 2, 10, QLatin1Char('0'));
    }

    // Needs at least one recorded dialog.
    const DialogRecord& lastDialog() const { return dialogs.records().back(); }
};

class PublisherTest : public ::testing::Test, public PublisherRun {};

}  // namespace qbt::test
