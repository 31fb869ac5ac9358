#pragma once
// The member table (MEM01 in DIR/members.db) and the password hashes kept in it.

#include "utf8.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace qbt::server {

// A typed password as it is hashed and verified: outer blanks removed (spaces, tabs and the
// ideographic space), then Unicode full case folding and NFC, so that letter case ("ÄBC"/"äbc",
// "STRASSE"/"straße", "ΣΊΣΥΦΟΣ"/"σίσυφος") and stray blanks do not matter at the login. Text that
// is not UTF-8 gets the ASCII-only folding of older versions.
std::string normalisePassword(std::string_view typed);
// What older versions hashed: outer spaces removed, A-Z lower-cased only.
std::string asciiNormalisePassword(std::string_view typed);

// Argon2id (libsodium's interactive level) of a normalised password; nothing when hashing failed.
std::optional<std::string> hashPassword(std::string_view normalised);
bool verifyPassword(const std::string& hash, std::string_view normalised);

// Which normalisation a stored hash was made of (column PWD_FOLD).
enum class Folding { Ascii = 0, Unicode = 1 };

struct Member {
    std::string schoolName;
    std::string passwordHash;
    Folding folding = Folding::Unicode;
};

class MemberStore {
  public:
    // Opens DIR/members.db, creating the file (readable by its owner only, from the start) and
    // the table when missing. Nothing, with a reason in error, when that fails.
    static std::unique_ptr<MemberStore> open(const std::filesystem::path& dataDir,
                                             std::string& error);
    ~MemberStore();
    MemberStore(const MemberStore&) = delete;
    MemberStore& operator=(const MemberStore&) = delete;

    enum class Lookup { Found, Unknown, Failed };
    // Safe to call from several threads at once.
    Lookup find(const std::string& account, Member& member);
    // Adds the account or replaces its school name and hash (one of normalisePassword).
    bool put(const std::string& account, const std::string& schoolName, const std::string& hash,
             std::string& error);
    // Replaces an ASCII-folded hash by a Unicode-folded one, unless the hash changed meanwhile.
    bool upgradeHash(const std::string& account, const std::string& oldHash,
                     const std::string& newHash);

  private:
    explicit MemberStore(sqlite3* db) : db_(db) {}
    sqlite3* db_;
    std::mutex mutex_;
};

}  // namespace qbt::server
