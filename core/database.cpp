/*
 * Wraps one SQLite connection in the Access-style interface the program uses. ResultTable stores
 * query results in a flat vector with an extra row 0 and column 0. Database keeps one prepared
 * statement at a time. executeSql prepares it and steps once to learn whether it ran, keeping any
 * first row pending. fetch hands out that row and then steps on, and closeStatement finalizes it.
 * Each statement error shows a box through Dialogs and sets sqlStatus to data not found. Statement
 * texts pass through rewriteAccessDialect so that isNull calls reach the function registered at
 * open.
 */
#include "database.h"

#include "dialogs.h"
#include "helpers.h"

#include <sqlite3.h>
#include <QFile>

namespace qbt {

// ---- ResultTable ----

void ResultTable::reset(int columns) {
    // Negative counts clamp to 0. Only row 0 remains, columns_ + 1 empty cells, so 3 columns give
    // 4 cells.
    columns_ = qMax(columns, 0);
    rows_ = 0;
    cells_.assign(static_cast<size_t>(columns_) + 1, QString());
}

void ResultTable::appendRow() {
    ++rows_;
    // Cells are row-major, columns_ + 1 per row. After the second row of a 3-column table the
    // vector holds (2 + 1) × (3 + 1) = 12 cells.
    cells_.resize(static_cast<size_t>(rows_ + 1) * static_cast<size_t>(columns_ + 1));
}

size_t ResultTable::index(int column, int row) const {
    Q_ASSERT(column >= 0 && column <= columns_ && row >= 0 && row <= rows_);
    // Cell (2, 1) of a 3-column table sits at 1 × 4 + 2 = 6.
    return static_cast<size_t>(row) * static_cast<size_t>(columns_ + 1) +
           static_cast<size_t>(column);
}

const QString& ResultTable::at(int column, int row) const {
    static const QString empty;
    // An out-of-range read returns a shared empty string instead of asserting, so reading past the
    // last row gives empty text.
    if (column < 0 || column > columns_ || row < 0 || row > rows_) return empty;
    return cells_[index(column, row)];
}

void ResultTable::set(int column, int row, const QString& value) {
    // An out-of-range write is dropped.
    if (column < 0 || column > columns_ || row < 0 || row > rows_) return;
    cells_[index(column, row)] = value;
}

// ---- dialect ----

namespace {

bool isIdentifierChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_' || c == u'$';
}

// Returns 1 for a NULL argument and 0 for any other value.
void sqlIsNull(sqlite3_context* context, int, sqlite3_value** argv) {
    sqlite3_result_int(context, sqlite3_value_type(argv[0]) == SQLITE_NULL ? 1 : 0);
}

}  // namespace

QString rewriteAccessDialect(const QString& statement) {
    static const QString word = QStringLiteral("isnull");
    QString out;
    out.reserve(statement.size() + 8);
    QChar quote;  // the quote character of the literal or identifier we are in, if any
    const qsizetype n = statement.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = statement.at(i);
        // Inside a literal everything is copied until its closing character. A doubled quote such
        // as '' closes and at once reopens the literal, which gives the same output.
        if (!quote.isNull()) {
            out.append(c);
            if (c == quote) quote = QChar();
            continue;
        }
        if (c == u'\'' || c == u'"' || c == u'`') {
            quote = c;
            out.append(c);
            continue;
        }
        // A bracketed identifier ends at ], not at another [.
        if (c == u'[') {
            quote = u']';
            out.append(c);
            continue;
        }
        // The word is changed only at a word start and only when optional spaces and an open
        // parenthesis follow. So "x isnull" and "isnullable(" stay as they are, while "IsNull (a)"
        // becomes "isNull" (a).
        const bool startsWord = (i == 0 || !isIdentifierChar(statement.at(i - 1)));
        if (startsWord && i + word.size() <= n &&
            QStringView(statement).mid(i, word.size()).compare(word, Qt::CaseInsensitive) == 0) {
            qsizetype j = i + word.size();
            if (j < n && isIdentifierChar(statement.at(j))) {
                out.append(c);
                continue;
            }
            while (j < n && statement.at(j).isSpace()) ++j;
            if (j < n && statement.at(j) == u'(') {
                // The quoted name makes SQLite read a function call instead of its ISNULL
                // operator. i moves to the word's last letter so the loop goes on after it.
                out.append(QStringLiteral("\"isNull\""));
                i += word.size() - 1;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

void compactDatabase(const QString& databaseFile) {
    // A missing file is skipped before any open is tried.
    if (!QFile::exists(databaseFile)) return;
    sqlite3* db = nullptr;
    // In place: another program that has the file open keeps seeing the same file.
    if (sqlite3_open_v2(QFile::encodeName(databaseFile).constData(), &db, SQLITE_OPEN_READWRITE,
                        nullptr) == SQLITE_OK)
        sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr);
    // Runs on every path, because a failed open can still return a handle, and closing a null
    // handle does nothing.
    sqlite3_close_v2(db);
}

// ---- Database ----

Database::Database(QString databaseFile, QString programTitle, Dialogs& dialogs)
    : file_(std::move(databaseFile)), programTitle_(std::move(programTitle)), dialogs_(dialogs) {}

Database::~Database() {
    closeDatabase();
}

bool Database::openDatabase() {
    if (db_) return true;
    if (QFile::exists(file_)) {
        // A catalog copied from a read-only medium must still take the teacher's changes.
        QFile::setPermissions(
            file_, QFile::permissions(file_) | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(QFile::encodeName(file_).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
        // A statement waits up to five seconds for a lock held by the other program before it
        // fails as busy.
        sqlite3_busy_timeout(db, 5000);
        // Registers the isNull function called by the rewritten statements; a failed registration
        // counts as a failed open.
        rc = sqlite3_create_function_v2(db, "isNull", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                        nullptr, sqlIsNull, nullptr, nullptr, nullptr);
    }
    // Touching the schema proves the file is a database and not something else.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "select count(*) from sqlite_master", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        // Both programs share the file: readers must not block the writer.
        sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    }
    // The handle is closed and db_ stays null, so a later openDatabase tries again from the start.
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(db);
        dialogs_.message(QStringLiteral("連線失敗"), MsgIcon::None, MsgButtons::Ok,
                         QStringLiteral("注意"));
        if (openFailed_) openFailed_();
        return false;
    }
    db_ = db;
    return true;
}

void Database::closeDatabase() {
    if (!db_) return;
    if (stmt_) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
    const int rc = sqlite3_close_v2(db_);
    // db_ is cleared before the result is checked, so the object counts as closed even when
    // closing reports an error.
    db_ = nullptr;
    checkOdbcResult(rc, QStringLiteral("Unable to disconnect"));
}

void Database::reportStatementError(const QString& statement, const QString& error) {
    // The caller's message comes first; otherwise SQLite's last error on the connection is used,
    // and a fixed text when neither exists.
    sqlErrorText_ = !error.isEmpty() ? error
                    : db_            ? QString::fromUtf8(sqlite3_errmsg(db_))
                                     : QString();
    if (sqlErrorText_.isEmpty())
        sqlErrorText_ = QStringLiteral("Error -- No error information available");
    const QString text =
        QStringLiteral("請按下鍵盤上【Print Screen】的按鍵，然後開啟【小畫家】貼上，") +
        QStringLiteral("將此訊息畫面列印出來，") +
        QStringLiteral("然後轉交予經銷商或系統相關人員做處理。") + QStringLiteral("\n\n") +
        sqlErrorText_ + QStringLiteral("\n\n") + QStringLiteral("SQL Command : ") + u'\n' +
        statement;
    dialogs_.message(text, MsgIcon::None, MsgButtons::Ok,
                     programTitle_ + QStringLiteral("  執行資料庫錯誤"));
    // Callers such as queryValue compare sqlStatus with this value to learn that the statement
    // failed.
    sqlStatus_ = QString::fromUtf8(kSqlDataNotFound);
}

bool Database::executeSql(const QString& statement) {
    // Starting a statement finalizes the one before it, because only one is ever open.
    if (stmt_) closeStatement();
    sqlStatus_ = QString::fromUtf8(kSqlSuccessful);
    statementText_ = statement;
    rowPending_ = false;
    stepFailed_ = false;
    if (!db_) {
        reportStatementError(statement, QStringLiteral("database is not open"));
        return false;
    }
    const QByteArray sql = rewriteAccessDialect(statement).toUtf8();
    const char* tail = nullptr;
    // tail points past the first statement. Trailing spaces or a lone semicolon pass, but "select
    // 1; -- x" leaves text and is refused.
    int rc = sqlite3_prepare_v2(db_, sql.constData(), static_cast<int>(sql.size()), &stmt_, &tail);
    if (rc == SQLITE_OK && tail && QByteArray(tail).trimmed().size() > 0) {
        // One statement per call: a second one hidden in a text is never run.
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        stepFailed_ = true;
        reportStatementError(statement,
                             QStringLiteral("only one SQL statement may be run at a time"));
        return false;
    }
    // An empty or comment-only text prepares to a null statement and counts as success with
    // nothing run.
    if (rc == SQLITE_OK && stmt_) {
        rc = sqlite3_step(stmt_);
        // The first step runs the statement. A row it yields is kept pending so that the first
        // fetch returns it and does not skip it.
        if (rc == SQLITE_ROW) {
            rowPending_ = true;
            rc = SQLITE_OK;
        } else if (rc == SQLITE_DONE) {
            rc = SQLITE_OK;
        }
    }
    if (rc != SQLITE_OK) {
        stepFailed_ = true;
        reportStatementError(statement);
        if (stmt_) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
        }
        return false;
    }
    return true;
}

void Database::closeStatement() {
    if (!stmt_) return;
    sqlite3_stmt* stmt = stmt_;
    stmt_ = nullptr;
    rowPending_ = false;
    const int rc = sqlite3_finalize(stmt);
    // finalize repeats the error of a failed step, which was shown already.
    if (!stepFailed_) checkOdbcResult(rc, QStringLiteral("FreeStmt Failed"));
}

bool Database::fetch() {
    if (!stmt_) return false;
    if (rowPending_) {
        rowPending_ = false;
        return true;
    }
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) {
        stepFailed_ = true;
        reportStatementError(statementText_);
    }
    return false;
}

QString Database::columnText(int column, bool* isNull) {
    *isNull = true;
    // Columns are counted from 0 here, unlike ResultTable.
    if (column < 0 || column >= sqlite3_column_count(stmt_)) {
        checkOdbcResult(1, QStringLiteral("Call to SQLGetData Failed"));
        return {};
    }
    // A NULL value leaves isNull true, so queryTable leaves that cell empty.
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return {};
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!text) {  // out of memory while converting
        checkOdbcResult(1, QStringLiteral("Call to SQLGetData Failed"));
        return {};
    }
    *isNull = false;
    // The whole value, however long: a cut value saved back would lose the rest.
    return QString::fromUtf8(text, sqlite3_column_bytes(stmt_, column));
}

QString Database::queryValue(const QString& statement) {
    executeSql(statement);
    // The error box has already been shown; the caller gets empty, the same value as a query that
    // returns no row.
    if (sqlStatus_ == QLatin1String(kSqlDataNotFound)) {
        closeStatement();
        return {};
    }
    QString value;
    if (fetch()) {
        bool isNull = false;
        // Only the first column of the first row is read, and it is trimmed.
        value = trimText(columnText(0, &isNull));
    }
    closeStatement();
    return value;
}

bool Database::queryTable(const QString& statement, int columns, ResultTable& table) {
    table.reset(columns);
    // A failed statement leaves no open statement, so fetch returns false at once. The table is
    // then empty but keeps its column count.
    executeSql(statement);
    bool any = false;
    while (fetch()) {
        table.appendRow();
        any = true;
        for (int c = 1; c <= columns; ++c) {
            bool isNull = false;
            const QString value = columnText(c - 1, &isNull);
            if (!isNull) table.set(c, table.rowCount(), value);
        }
    }
    closeStatement();
    return any;
}

bool Database::beginTransaction() {
    // IMMEDIATE takes the write lock at once, waiting up to the busy timeout, so values read
    // inside the transaction cannot change before the commit.
    const bool ok = executeSql(QStringLiteral("BEGIN IMMEDIATE"));
    closeStatement();
    return ok;
}

bool Database::commitTransaction() {
    const bool ok = executeSql(QStringLiteral("COMMIT"));
    closeStatement();
    return ok;
}

void Database::rollbackTransaction() {
    // Nothing is done when there is no connection or SQLite is back in autocommit, meaning no
    // transaction is open.
    if (!db_ || sqlite3_get_autocommit(db_)) return;
    if (stmt_) closeStatement();
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool Database::inTransaction(const std::function<bool()>& work) {
    if (!beginTransaction()) return false;
    // A failed commit also leads to the rollback.
    if (work() && commitTransaction()) return true;
    rollbackTransaction();
    return false;
}

bool Database::runBatch(const QStringList& statements) {
    return inTransaction([&] {
        for (const QString& statement : statements) {
            const bool ok = executeSql(statement);
            closeStatement();
            if (!ok) return false;
        }
        return true;
    });
}

void Database::checkOdbcResult(int code, const QString& text) {
    // Only 0 passes, so an SQLite code such as SQLITE_BUSY shows the box as well.
    if (code == 0) return;
    dialogs_.message(text, MsgIcon::Critical, MsgButtons::Ok,
                     QStringLiteral("Unexpected ODBC Driver Function failure"));
}

}  // namespace qbt
