#include "test_support.h"

#include "helpers.h"
#include "program_run.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qbt::test {

QString sourceFile(const QString& relative) {
    return QStringLiteral(QBT_SOURCE_DIR) + u'/' + relative;
}

QString builtProgram(const QString& name) {
    return QStringLiteral(QBT_BINARY_DIR) + u'/' + name;
}

ProgramRun* RunningActions::runAndWait(const QString& program, const QString& argumentText) {
    starts.push_back({program, argumentText, true});
    return qbt::runAndWait(program, argumentText);
}

void writeFile(const QString& path, const QByteArray& bytes, bool program) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
    f.close();
    if (program) f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeUser);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

namespace {
QString readText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) ADD_FAILURE() << "cannot read " << path.toStdString();
    return QString::fromUtf8(f.readAll());
}
}  // namespace

void runSqlDirect(const QString& databaseFile, const QString& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(databaseFile).constData(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "") << "\n" << sql.toStdString();
    sqlite3_free(error);
    sqlite3_close(db);
}

QString readSqlDirect(const QString& databaseFile, const QString& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(databaseFile).constData(), &db, SQLITE_OPEN_READONLY,
                    nullptr);
    sqlite3_stmt* stmt = nullptr;
    QString value;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL)
        value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

TempInstall::TempInstall() : settings_(initProductSettings(dir_.path())) {
    QDir root(dir_.path());
    for (const char* folder : {"Database", "MyBooks", "Sound", "ebookObj"}) root.mkpath(folder);
    runSqlDirect(settings_.databaseFile, readText(sourceFile("database/schema.sql")) +
                                             readText(sourceFile("database/delivered_rows.sql")));
}

}  // namespace qbt::test

// Sanitizer settings of every test program, read by the runtime at start-up.
extern "C" {
// The leak check's reading of dynamic thread-local storage crashes its tracer at exit on this
// glibc (a block at a bogus address, seen when the runtime folder is new and empty): it is left
// out, the leak check itself stays.
__attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0";
}
__attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}
// Allocations that system libraries keep for the life of the process.
__attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n"
           "leak:libdbus\n"
           "leak:libglib\n"
           "leak:libgobject\n"
           "leak:libgst\n"
           "leak:libpulse\n";
}
}
