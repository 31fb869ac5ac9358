#include "members.h"

#include <sodium.h>
#include <sqlite3.h>

namespace qbt::server {

std::string normalisePassword(std::string_view typed) {
    const auto first = typed.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const auto last = typed.find_last_not_of(' ');
    std::string text(typed.substr(first, last - first + 1));
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::optional<std::string> hashPassword(std::string_view normalised) {
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, normalised.data(), normalised.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return std::nullopt;
    return std::string(hash);
}

bool verifyPassword(const std::string& hash, std::string_view normalised) {
    return crypto_pwhash_str_verify(hash.c_str(), normalised.data(), normalised.size()) == 0;
}

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t more = 0;
        char32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + more >= text.size()) return false;
        for (std::size_t k = 1; k <= more; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            code = (code << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((more == 2 && code < 0x800) || (more == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return true;
}

namespace {

// One prepared statement, finalised on every way out.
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
    int step() { return sqlite3_step(stmt_); }
    std::string column(int index) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
        return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)))
                    : std::string();
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

std::unique_ptr<MemberStore> MemberStore::open(const std::filesystem::path& dataDir,
                                               std::string& error) {
    const std::filesystem::path file = dataDir / "members.db";
    std::error_code ec;
    const bool existed = std::filesystem::exists(file, ec);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.string().c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        error = "cannot open " + file.string() + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return nullptr;
    }
    if (!existed)
        std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace, ec);
    // WAL and a busy timeout: add-member may write while the server reads.
    sqlite3_busy_timeout(db, 5000);
    char* message = nullptr;
    if (sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL;"
                     "CREATE TABLE IF NOT EXISTS MEM01 ("
                     "USER_ID TEXT PRIMARY KEY, SCHOOL_NM TEXT, PWD_HASH TEXT)",
                     nullptr, nullptr, &message) != SQLITE_OK) {
        error = "cannot prepare " + file.string() + ": " + (message ? message : "unknown error");
        sqlite3_free(message);
        sqlite3_close(db);
        return nullptr;
    }
    return std::unique_ptr<MemberStore>(new MemberStore(db));
}

MemberStore::~MemberStore() { sqlite3_close(db_); }

MemberStore::Lookup MemberStore::find(const std::string& account, Member& member) {
    std::lock_guard lock(mutex_);
    Statement select(db_, "SELECT SCHOOL_NM, PWD_HASH FROM MEM01 WHERE USER_ID = ?1");
    if (!select || !select.bind(1, account)) return Lookup::Failed;
    switch (select.step()) {
    case SQLITE_ROW:
        member.schoolName = select.column(0);
        member.passwordHash = select.column(1);
        return Lookup::Found;
    case SQLITE_DONE:
        return Lookup::Unknown;
    default:
        return Lookup::Failed;
    }
}

bool MemberStore::put(const std::string& account, const std::string& schoolName,
                      const std::string& hash, std::string& error) {
    std::lock_guard lock(mutex_);
    Statement upsert(db_,
                     "INSERT INTO MEM01 (USER_ID, SCHOOL_NM, PWD_HASH) VALUES (?1, ?2, ?3) "
                     "ON CONFLICT(USER_ID) DO UPDATE SET "
                     "SCHOOL_NM = excluded.SCHOOL_NM, PWD_HASH = excluded.PWD_HASH");
    if (!upsert || !upsert.bind(1, account) || !upsert.bind(2, schoolName) ||
        !upsert.bind(3, hash) || upsert.step() != SQLITE_DONE) {
        error = sqlite3_errmsg(db_);
        return false;
    }
    return true;
}

}  // namespace qbt::server
