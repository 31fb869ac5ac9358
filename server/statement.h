/*
 * Owns one sqlite3_stmt: the constructor prepares it, the destructor finalises it, and copying is
 * deleted so finalisation happens once. A failed prepare leaves the handle null, which operator
 * bool reports. Text is bound with SQLITE_TRANSIENT, so SQLite copies it and the string may go at
 * once.
 */
#pragma once
// One prepared SQLite statement, finalised on every way out.

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace qbt::server {

class Statement {
  public:
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return stmt_ != nullptr; }
    bool bind(int index, const std::string& text) {
        return sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                 SQLITE_TRANSIENT) == SQLITE_OK;
    }
    bool bind(int index, std::int64_t value) {
        return sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
    }
    int step() { return sqlite3_step(stmt_); }
    std::string column(int index) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
        // A NULL column has no text pointer and reads as an empty string.
        return text
                   ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)))
                   : std::string();
    }
    std::int64_t integer(int index) { return sqlite3_column_int64(stmt_, index); }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace qbt::server
