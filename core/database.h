#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qbt {

class Dialogs;

// Result of a query: text cells addressed (column, row), both from 1. Row 0 and column 0 exist
// and stay empty; rowCount() is the highest row index, 0 when nothing was read.
class ResultTable {
  public:
    void reset(int columns);
    void appendRow();
    int columnCount() const { return columns_; }
    int rowCount() const { return rows_; }
    const QString& at(int column, int row) const;
    void set(int column, int row, const QString& value);

  private:
    size_t index(int column, int row) const;
    int columns_ = 0;
    int rows_ = 0;
    std::vector<QString> cells_{QString()};
};

inline constexpr const char* kSqlSuccessful = "successful";
inline constexpr const char* kSqlDataNotFound = "data not found";

// Compacts a catalog file in place; a busy or failing compaction is skipped silently.
void compactDatabase(const QString& databaseFile);

// Rewrites the Access call isNull( outside string literals into a call of the registered
// function, because SQLite reads the bare word ISNULL as an operator.
QString rewriteAccessDialect(const QString& statement);

// The program's one connection to the catalog file. Statements are complete SQL texts; a
// failing statement shows the database error box and sets sqlStatus to "data not found".
class Database {
  public:
    Database(QString databaseFile, QString programTitle, Dialogs& dialogs);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens once; a second call while open does nothing. When the file cannot be opened the
    // user is told and the failure handler runs (the program sets one that ends it); returns
    // whether the connection is open.
    bool openDatabase();
    void setOpenFailureHandler(std::function<void()> handler) { openFailed_ = std::move(handler); }
    void closeDatabase();
    bool isOpen() const { return db_ != nullptr; }

    bool executeSql(const QString& statement);
    void closeStatement();
    QString queryValue(const QString& statement);
    bool queryTable(const QString& statement, int columns, ResultTable& table);

    // Writes that belong together: BEGIN IMMEDIATE so a second writer waits instead of
    // failing half-way.
    bool beginTransaction();
    bool commitTransaction();
    void rollbackTransaction();
    // Runs work in one transaction: committed when it returns true, rolled back when it returns
    // false (at its first failed statement). True when committed.
    bool inTransaction(const std::function<bool()>& work);
    // The statements in one transaction, stopping at the first that fails: then none stays.
    bool runBatch(const QStringList& statements);

    // Shows the driver-failure box when code is not 0.
    void checkOdbcResult(int code, const QString& text);

    const QString& sqlStatus() const { return sqlStatus_; }
    // The last statement ran (sqlStatus is "successful").
    bool succeeded() const { return sqlStatus_ == QLatin1String(kSqlSuccessful); }
    const QString& sqlErrorText() const { return sqlErrorText_; }
    const QString& databaseFile() const { return file_; }

  private:
    bool fetch();  // moves to the next row of the open statement
    QString columnText(int column, bool* isNull);
    void reportStatementError(const QString& statement, const QString& error = {});

    QString file_;
    QString programTitle_;
    Dialogs& dialogs_;
    std::function<void()> openFailed_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    bool rowPending_ = false;  // the statement's first row, read while executing it
    bool stepFailed_ = false;
    QString statementText_;
    QString sqlStatus_ = QString::fromUtf8(kSqlSuccessful);
    QString sqlErrorText_;
};

}  // namespace qbt
