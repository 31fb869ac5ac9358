/*
 * Test scaffolding for the menu program: MenuRun bundles a temporary installation, a private
 * folder for the lock and settings files, scripted dialogs, recorded actions and a clock, and
 * builds a MenuApp over them. Tests take options(), change what they need, then pass them to
 * start(). MenuTest joins this with a gtest fixture.
 */
#pragma once

#include "frmEbooks.h"
#include "frmLogin.h"
#include "frmMenu.h"
#include "menu_app.h"
#include "scripted_dialogs.h"
#include "test_support.h"
#include "widget_support.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>

namespace qbt::test {

// An empty file, its folders made first: a program the menu may start.
inline void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // Opening for writing creates the file empty; it closes when f leaves scope.
    f.open(QIODevice::WriteOnly);
}

// A menu program in its own installation folder, with its own lock and settings files.
class MenuRun {
  public:
    TempInstall install;
    QTemporaryDir private_;
    ScriptedDialogs dialogs;
    RecordingActions actions;
    FixedClock clock;
    std::unique_ptr<MenuApp> app;

    ~MenuRun() {
        // Destroying the app, then running deferred deletions, deletes objects it queued with
        // deleteLater while the dialogs, actions and clock it was given still exist.
        app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    MenuApp::Options options(QStringList servers = {QStringLiteral("http://127.0.0.1:1")}) {
        MenuApp::Options o;
        o.installFolder = install.path();
        o.lockFile = private_.filePath(QStringLiteral("QBT_Menu.lock"));
        o.settingsFile = private_.filePath(QStringLiteral("user.ini"));
        o.adminUser = true;
        o.checkUpdates = false;
        o.serverUrls = servers;
        return o;
    }
    bool start(MenuApp::Options o) {
        app = std::make_unique<MenuApp>(o, dialogs, actions, clock);
        return app->start();
    }
    void seed(const QString& sql) { runSqlDirect(install.databaseFile(), sql); }
    // Needs at least one recorded dialog.
    const DialogRecord& lastDialog() const { return dialogs.records().back(); }
};

class MenuTest : public ::testing::Test, public MenuRun {};

}  // namespace qbt::test
