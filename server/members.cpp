/*
 * Normalises typed passwords, hashes and checks them in libsodium's crypto_pwhash string format,
 * and keeps accounts in the SQLite table MEM01. A PWD_FOLD flag on each row records which
 * normalisation made its hash. normalisePassword trims blanks, then case-folds and composes UTF-8
 * text with ICU, and falls back to asciiNormalisePassword for text that is not UTF-8 or that ICU
 * rejects. MemberStore::open creates the private database file, switches it to WAL, creates the
 * table and adds PWD_FOLD where it is missing. After that, find, put and upgradeHash take turns on
 * one mutex around the single connection.
 */
#include "members.h"

#include "private_file.h"
#include "statement.h"

#include <sodium.h>
#include <sqlite3.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

namespace qbt::server {

// Only the space character is trimmed and only bytes A-Z are lowered; tabs and every other byte
// pass through unchanged. Example: "  AbC d " becomes "abc d", and an empty or all-space input
// gives an empty string.
std::string asciiNormalisePassword(std::string_view typed) {
    const auto first = typed.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const auto last = typed.find_last_not_of(' ');
    // last exists once first does, so last - first + 1 is the trimmed length, with inner spaces
    // kept.
    std::string text(typed.substr(first, last - first + 1));
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

namespace {

// Outer spaces, tabs and ideographic spaces (U+3000, which Chinese input methods type).
std::string_view trimBlanks(std::string_view text) {
    constexpr std::string_view ideographicSpace = "\xE3\x80\x80";
    // Each pass removes at most one blank from each end, and the loop repeats until a pass removes
    // nothing. A run such as tab, U+3000, space is therefore removed completely.
    for (bool trimmed = true; trimmed && !text.empty();) {
        trimmed = false;
        if (text.front() == ' ' || text.front() == '\t') {
            text.remove_prefix(1);
            trimmed = true;
        } else if (text.substr(0, 3) == ideographicSpace) {
            text.remove_prefix(3);
            trimmed = true;
        }
        // The text is checked for emptiness again because the front step may have taken its last
        // byte.
        if (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
            text.remove_suffix(1);
            trimmed = true;
        } else if (text.size() >= 3 && text.substr(text.size() - 3) == ideographicSpace) {
            text.remove_suffix(3);
            trimmed = true;
        }
    }
    return text;
}

// Full case folding and NFC of UTF-8 text with ICU; nothing when ICU refuses it.
std::optional<std::string> foldUnicode(std::string_view text) {
    // Refusing input over 4096 bytes keeps every length, even tripled, well inside int32_t.
    if (text.size() > 4096) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // UTF-8 never needs more UTF-16 units than it has bytes, so size + 1 units leave room for the
    // terminator that ICU writes when it fits.
    std::u16string wide(text.size() + 1, u'\0');
    int32_t length = 0;
    u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &length, text.data(),
                  static_cast<int32_t>(text.size()), &status);
    // A conversion error, or a buffer that is too small, yields nothing, so the caller falls back
    // to ASCII folding.
    if (U_FAILURE(status)) return std::nullopt;
    wide.resize(static_cast<std::size_t>(length));
    // Folding can lengthen the text (ß becomes ss); three times is the most it takes.
    std::u16string folded(wide.size() * 3 + 1, u'\0');
    length = u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), wide.data(),
                           static_cast<int32_t>(wide.size()), U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) return std::nullopt;
    folded.resize(static_cast<std::size_t>(length));
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) return std::nullopt;
    // NFC output is given the same threefold room as the folded text.
    std::u16string composed(folded.size() * 3 + 1, u'\0');
    length = unorm2_normalize(nfc, folded.data(), static_cast<int32_t>(folded.size()),
                              composed.data(), static_cast<int32_t>(composed.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    composed.resize(static_cast<std::size_t>(length));
    // Each UTF-16 unit takes at most three UTF-8 bytes, and a surrogate pair takes four bytes for
    // two units, so three bytes per unit bound the output.
    std::string out(composed.size() * 3 + 1, '\0');
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, composed.data(),
                static_cast<int32_t>(composed.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    // The UTF-16 copies of the password are wiped before their buffers are freed.
    sodium_memzero(wide.data(), wide.size() * sizeof(char16_t));
    sodium_memzero(folded.data(), folded.size() * sizeof(char16_t));
    sodium_memzero(composed.data(), composed.size() * sizeof(char16_t));
    return out;
}

}  // namespace

// Blanks are trimmed before the UTF-8 check, but both fallbacks get the untrimmed input, which
// asciiNormalisePassword trims by its own rule (spaces only). Example: "  Straße " becomes
// "Straße" and then "strasse".
std::string normalisePassword(std::string_view typed) {
    const std::string_view trimmed = trimBlanks(typed);
    if (!isValidUtf8(trimmed)) return asciiNormalisePassword(typed);
    auto folded = foldUnicode(trimmed);
    return folded ? std::move(*folded) : asciiNormalisePassword(typed);
}

// crypto_pwhash_str writes a NUL-terminated string that holds the salt and limits along with the
// hash. A nonzero return, for example when the memory limit cannot be allocated, gives nothing.
std::optional<std::string> hashPassword(std::string_view normalised) {
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, normalised.data(), normalised.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return std::nullopt;
    return std::string(hash);
}

// The algorithm, salt and limits are read from the stored string itself. The caller must pass the
// password normalised the way the hash was made, as Member::folding tells.
bool verifyPassword(const std::string& hash, std::string_view normalised) {
    return crypto_pwhash_str_verify(hash.c_str(), normalised.data(), normalised.size()) == 0;
}

std::unique_ptr<MemberStore> MemberStore::open(const std::filesystem::path& dataDir,
                                               std::string& error) {
    const std::filesystem::path file = dataDir / "members.db";
    // SQLite gives its -wal and -shm files the mode of the database file.
    if (!ensurePrivateFile(file, error)) return nullptr;
    sqlite3* db = nullptr;
    // There is no SQLITE_OPEN_CREATE because ensurePrivateFile has just made the file. NOMUTEX
    // leaves serialisation to mutex_.
    if (sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // db is null only when SQLite could not allocate a handle, and sqlite3_close accepts null.
        error = "cannot open " + file.string() + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return nullptr;
    }
    // WAL and a busy timeout: add-member may write while the server reads.
    sqlite3_busy_timeout(db, 5000);
    char* message = nullptr;
    // sqlite3_exec runs both statements in order. Any error text it allocates must be freed with
    // sqlite3_free.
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
    // Hashes of older versions were made with ASCII-only folding (PWD_FOLD 0).
    bool hasFolding = false;
    {
        // The query is scoped so that its statement is finished before the ALTER TABLE below.
        Statement columns(db, "SELECT 1 FROM pragma_table_info('MEM01') WHERE name = 'PWD_FOLD'");
        hasFolding = columns && columns.step() == SQLITE_ROW;
    }
    // Rows that exist when the column is added get PWD_FOLD 0 from the default, which marks their
    // hashes as ASCII-folded.
    if (!hasFolding &&
        sqlite3_exec(db, "ALTER TABLE MEM01 ADD COLUMN PWD_FOLD INTEGER NOT NULL DEFAULT 0",
                     nullptr, nullptr, &message) != SQLITE_OK) {
        // Another process may have added it just now.
        Statement columns(db, "SELECT 1 FROM pragma_table_info('MEM01') WHERE name = 'PWD_FOLD'");
        // The ALTER error is reported only when the column is still absent after it.
        if (!columns || columns.step() != SQLITE_ROW) {
            error =
                "cannot prepare " + file.string() + ": " + (message ? message : "unknown error");
            sqlite3_free(message);
            sqlite3_close(db);
            return nullptr;
        }
        sqlite3_free(message);
    }
    return std::unique_ptr<MemberStore>(new MemberStore(db));
}

MemberStore::~MemberStore() {
    sqlite3_close(db_);
}

// member is filled only on Found and is left untouched on Unknown or Failed. Any PWD_FOLD other
// than 0 counts as Unicode.
MemberStore::Lookup MemberStore::find(const std::string& account, Member& member) {
    std::lock_guard lock(mutex_);
    Statement select(db_, "SELECT SCHOOL_NM, PWD_HASH, PWD_FOLD FROM MEM01 WHERE USER_ID = ?1");
    if (!select || !select.bind(1, account)) return Lookup::Failed;
    switch (select.step()) {
        case SQLITE_ROW:
            member.schoolName = select.column(0);
            member.passwordHash = select.column(1);
            member.folding = select.integer(2) == 0 ? Folding::Ascii : Folding::Unicode;
            return Lookup::Found;
        case SQLITE_DONE:
            return Lookup::Unknown;
        default:
            return Lookup::Failed;
    }
}

// An upsert keyed on USER_ID. It always stores PWD_FOLD 1, so hash must come from
// normalisePassword, and error is read from the connection while the lock is still held.
bool MemberStore::put(const std::string& account, const std::string& schoolName,
                      const std::string& hash, std::string& error) {
    std::lock_guard lock(mutex_);
    Statement upsert(db_,
                     "INSERT INTO MEM01 (USER_ID, SCHOOL_NM, PWD_HASH, PWD_FOLD) "
                     "VALUES (?1, ?2, ?3, 1) ON CONFLICT(USER_ID) DO UPDATE SET "
                     "SCHOOL_NM = excluded.SCHOOL_NM, PWD_HASH = excluded.PWD_HASH, PWD_FOLD = 1");
    if (!upsert || !upsert.bind(1, account) || !upsert.bind(2, schoolName) ||
        !upsert.bind(3, hash) || upsert.step() != SQLITE_DONE) {
        error = sqlite3_errmsg(db_);
        return false;
    }
    return true;
}

// The WHERE clause matches only while the row still has oldHash and folding 0, so a put in between
// is never overwritten. True means the statement ran, not that a row changed.
bool MemberStore::upgradeHash(const std::string& account, const std::string& oldHash,
                              const std::string& newHash) {
    std::lock_guard lock(mutex_);
    Statement update(db_,
                     "UPDATE MEM01 SET PWD_HASH = ?3, PWD_FOLD = 1 "
                     "WHERE USER_ID = ?1 AND PWD_HASH = ?2 AND PWD_FOLD = 0");
    return update && update.bind(1, account) && update.bind(2, oldHash) &&
           update.bind(3, newHash) && update.step() == SQLITE_DONE;
}

}  // namespace qbt::server
