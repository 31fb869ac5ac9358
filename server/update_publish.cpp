/*
 * Builds and signs what clients fetch from the update folder: a key pair; each published file with
 * its detached Ed25519 signature and a three-line list; and a manifest of all lists with sizes,
 * SHA-256 digests and modes, signed with a context prefix. publishUpdate checks the name, version
 * stamp and target, and refuses to take over another file's list. It then writes the file, its
 * signature and its list in that order and calls signManifest, so the manifest covers the new
 * file. signManifest rereads every list through UpdateFolder and signs nothing if any list is bad.
 */
#include "update_publish.h"

#include "members.h"
#include "platform.h"
#include "update_folder.h"

#include <sodium.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <ctime>
#include <fstream>
#include <optional>
#include <regex>
#include <vector>

namespace qbt::server {

namespace fs = std::filesystem;

namespace {

bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes below 0x20 and DEL count as control; every byte of a multi-byte UTF-8 sequence is
        // 0x80 or above, so such bytes pass.
        return u < 0x20 || u == 0x7F;
    });
}

// Only spaces are trimmed; tabs are control characters and are refused by hasControlCharacter
// instead.
std::string_view trimSpaces(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

bool endsWithIgnoringCase(std::string_view text, std::string_view end) {
    if (end.size() > text.size()) return false;
    // Only ASCII letters are compared without case and other bytes must match exactly, so
    // "Setup.TXT" ends with ".txt".
    return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                      [](char a, char b) {
                          const auto lower = [](char c) {
                              return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                          };
                          return lower(a) == lower(b);
                      });
}

// At most maxBytes of a regular file; nothing when it is missing, larger or unreadable.
std::optional<std::string> readBounded(const fs::path& path, std::uintmax_t maxBytes,
                                       std::string& error) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        error = path.string() + " is not a file";
        return std::nullopt;
    }
    // The size is checked before reading, so an oversized file is never loaded; a failing
    // file_size is reported as unreadable.
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size > maxBytes) {
        error = ec ? "cannot read " + path.string() + ": " + ec.message()
                   : path.string() + " is larger than " + std::to_string(maxBytes) + " bytes";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    // The buffer is sized from file_size. A file that shrank gives a short gcount, and one that
    // grew leaves a byte for get; both are refused.
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // One byte more would mean the file grew while it was read.
    if (!in || static_cast<std::uintmax_t>(in.gcount()) != size ||
        in.get() != std::char_traits<char>::eof()) {
        error = "cannot read " + path.string() + " whole";
        return std::nullopt;
    }
    return bytes;
}

// The lines of a text, without their CR LF or LF; a final terminator ends the last line.
std::vector<std::string_view> linesOf(std::string_view text) {
    // "a\r\nb\n" gives ["a", "b"], "a\n\nb" gives ["a", "", "b"], and an empty text gives no
    // lines.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

struct SecretKey {
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> bytes{};
    // The key bytes are zeroed when the holder leaves scope, on every return path.
    ~SecretKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

bool readSecretKey(const fs::path& file, SecretKey& key, std::string& error) {
    auto text = readBounded(file, 1024, error);
    if (!text) return false;
    // Only trailing whitespace is dropped, so the final newline that makeKeyPair writes reads back
    // cleanly.
    const std::string_view hex = [&] {
        std::string_view t = *text;
        while (!t.empty() && std::string_view(" \t\r\n").find(t.back()) != std::string_view::npos)
            t.remove_suffix(1);
        return t;
    }();
    std::size_t length = 0;
    // The key needs exactly two hex digits per byte, 128 digits for a 64-byte key, and
    // sodium_hex2bin must turn all of them into bytes.
    const bool decoded = hex.size() == 2 * key.bytes.size() &&
                         sodium_hex2bin(key.bytes.data(), key.bytes.size(), hex.data(), hex.size(),
                                        nullptr, &length, nullptr) == 0 &&
                         length == key.bytes.size();
    sodium_memzero(text->data(), text->size());
    // A damaged key would sign without complaint and every client would refuse the file.
    SecretKey derived;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
    // A libsodium secret key is its seed followed by its public key. Deriving a pair from the
    // first 32 bytes and comparing all 64 catches a key whose halves do not belong together.
    if (!decoded ||
        crypto_sign_seed_keypair(publicKey.data(), derived.bytes.data(), key.bytes.data()) != 0 ||
        sodium_memcmp(derived.bytes.data(), key.bytes.data(), key.bytes.size()) != 0) {
        error = file.string() + " is not a secret key made by QBT_Server keygen";
        return false;
    }
    return true;
}

// SHA-256 of a file read in blocks, with its size; nothing when it cannot be read whole.
std::optional<std::array<unsigned char, crypto_hash_sha256_BYTES>> sha256Of(const fs::path& path,
                                                                            std::uintmax_t& size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    // Reading in 1 MiB blocks bounds the memory used, whatever the file's size.
    std::vector<char> block(1 << 20);
    size = 0;
    // The last read is short and sets eof and fail, ending the loop after its gcount bytes are
    // hashed; only bad() marks a real read error.
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(block.data()),
                                  got);
        size += got;
    }
    if (in.bad()) return std::nullopt;
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256_final(&state, digest.data());
    return digest;
}

std::string hexOf(const unsigned char* bytes, std::size_t size) {
    // sodium_bin2hex writes a terminating NUL, so one extra byte is allocated and then popped.
    std::string hex(2 * size + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.pop_back();
    return hex;
}

bool hasExecuteBit(const fs::path& path) {
    std::error_code ec;
    const auto perms = fs::status(path, ec).permissions();
    // Any of the three execute bits makes the file a program; a status that cannot be read counts
    // as data.
    return !ec && (perms & (fs::perms::owner_exec | fs::perms::group_exec |
                            fs::perms::others_exec)) != fs::perms::none;
}

}  // namespace

bool isDateStamp(std::string_view stamp) {
    // The backreference \2 requires the same separator twice: "2026/12/13" matches and
    // "2026/12-13" does not. A sequence of up to nine digits may follow after optional separators,
    // as in "2026-12-13 01".
    static const std::regex separated(
        R"(^(\d{4})([/.-])(\d{1,2})\2(\d{1,2})(?:[ T_.-]*\d{1,9})?$)");
    // Exactly eight date digits, then up to nine more: "2026121301" gives year 2026, month 12, day
    // 13.
    static const std::regex compact(R"(^(\d{4})(\d{2})(\d{2})\d{0,9}$)");
    const std::string text(stamp);
    std::smatch m;
    int year = 0, month = 0, day = 0;
    if (std::regex_match(text, m, separated)) {
        year = std::stoi(m[1]);
        month = std::stoi(m[3]);
        day = std::stoi(m[4]);
    } else if (std::regex_match(text, m, compact)) {
        year = std::stoi(m[1]);
        month = std::stoi(m[2]);
        day = std::stoi(m[3]);
    } else {
        return false;
    }
    // February's 29 is cut to 28 in years that are not leap: 1900 is not (divisible by 100, not by
    // 400), 2000 is. Year 0 fails the year test.
    static constexpr int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return year >= 1 && month >= 1 && month <= 12 && day >= 1 &&
           day <= (month == 2 && !leap ? 28 : days[month - 1]);
}

bool isInstallationTarget(std::string_view target) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    // Refuses ".." anywhere, any colon, a leading '/' and a leading pair of separators such as
    // "\\host". A single leading backslash, meaning the installation folder itself, passes.
    return !target.empty() && target.size() <= 1024 && isValidUtf8(target) &&
           !hasControlCharacter(target) && target.find("..") == std::string_view::npos &&
           target.find(':') == std::string_view::npos && target.front() != '/' &&
           !(target.size() >= 2 && separator(target[0]) && separator(target[1]));
}

std::string listNameFor(std::string_view fileName) {
    // Only the last extension is replaced: "setup.exe" gives "setup.txt" and "data.tar.gz" gives
    // "data.tar.txt", so "a.exe" and "a.dll" share the list name "a.txt".
    return fs::path(std::string(fileName)).stem().string() + ".txt";
}

bool makeKeyPair(const fs::path& publicFile, const fs::path& secretFile, std::string& publicHex,
                 std::string& error) {
    std::error_code ec;
    // Comparing absolute paths catches a relative and an absolute spelling of the same path.
    if (fs::absolute(publicFile, ec) == fs::absolute(secretFile, ec)) {
        error = "the public and the secret key need two different files";
        return false;
    }
    for (const fs::path& file : {publicFile, secretFile}) {
        // symlink_status makes even a dangling link count as existing, so any link stops the key
        // generation before anything is written.
        if (fs::exists(fs::symlink_status(file, ec))) {
            error = file.string() + " exists already; nothing was written";
            return false;
        }
    }
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
    SecretKey secretKey;
    crypto_sign_keypair(publicKey.data(), secretKey.bytes.data());
    std::string secretHex(2 * secretKey.bytes.size() + 1, '\0');
    sodium_bin2hex(secretHex.data(), secretHex.size(), secretKey.bytes.data(),
                   secretKey.bytes.size());
    // The NUL that sodium_bin2hex leaves in the last byte becomes the secret file's newline; the
    // public hex drops its NUL instead and gets a newline when written.
    secretHex.back() = '\n';
    publicHex.assign(2 * publicKey.size() + 1, '\0');
    sodium_bin2hex(publicHex.data(), publicHex.size(), publicKey.data(), publicKey.size());
    publicHex.pop_back();

    // The secret half is written first, with mode 0600, and its hex is wiped whether or not the
    // write succeeded.
    const bool secretWritten = platform::writeWholeFile(secretFile, secretHex, 0600, false, error);
    sodium_memzero(secretHex.data(), secretHex.size());
    if (!secretWritten) return false;
    if (!platform::writeWholeFile(publicFile, publicHex + "\n", 0644, false, error)) {
        fs::remove(secretFile, ec);  // a secret key without its public half is of no use
        return false;
    }
    return true;
}

bool publishUpdate(const fs::path& updateFolder, const fs::path& secretFile, const fs::path& file,
                   std::string_view versionText, std::string_view targetText, FileMode mode,
                   int validDays, std::string& message) {
    const std::string name = file.filename().string();
    const std::string listName = listNameFor(name);
    const std::string signatureName = name + ".sig";
    // The message's 251 bytes follow from isPlainName's 255-byte limit minus the four bytes of
    // ".sig" added for the signature's name.
    if (!isPlainName(name) || !isPlainName(signatureName) || !isPlainName(listName) ||
        hasControlCharacter(name) || trimSpaces(name) != name) {
        message =
            "the update file needs a plain name (no leading dot, no \"..\", no outer blanks, "
            "at most 251 bytes of UTF-8)";
        return false;
    }
    // The clients take every .txt file of the folder for a list and look for FILE.sig beside FILE.
    if (endsWithIgnoringCase(name, ".txt") || endsWithIgnoringCase(name, ".sig") ||
        name == manifestName) {
        message = "an update file may not end with .txt or .sig, nor be named " +
                  std::string(manifestName) + ": " + name;
        return false;
    }
    // Version and target are trimmed of spaces before they are checked, and written into the list
    // trimmed.
    const std::string_view version = trimSpaces(versionText);
    if (version.empty() || version.size() > 255 || !isValidUtf8(version) ||
        hasControlCharacter(version) || !isDateStamp(version)) {
        message =
            "the version stamp must be a real date, optionally followed by a sequence number "
            "(2026/12/13, 2026-12-13, 20261213, 2026121301)";
        return false;
    }
    const std::string_view target = trimSpaces(targetText);
    if (!isInstallationTarget(target)) {
        message =
            "the target folder must lie inside the installation (\"\\\" for the installation "
            "folder itself, \"\\Sound\\\" for a sub-folder): no \"..\", no drive, no "
            "absolute path";
        return false;
    }

    std::error_code ec;
    fs::create_directories(updateFolder, ec);
    const fs::path listFile = updateFolder / listName;
    // An existing list may be replaced only when its third line names this very file. An
    // unreadable or malformed list is refused the same way, so a file never takes over the list of
    // another file with the same stem.
    if (fs::exists(fs::symlink_status(listFile, ec))) {
        std::string error;
        const auto existing = readBounded(listFile, 64 * 1024, error);
        const auto lines = existing ? linesOf(*existing) : std::vector<std::string_view>{};
        if (lines.size() != 3 || trimSpaces(lines[2]) != name) {
            message =
                listName + " already describes another file; remove it first to publish " + name;
            return false;
        }
    }

    SecretKey key;
    if (!readSecretKey(secretFile, key, message)) return false;
    // The whole file is held in memory to sign it, bounded by maxUpdateFileBytes.
    const auto bytes = readBounded(file, maxUpdateFileBytes, message);
    if (!bytes) return false;
    // The mode travels in the published file's own bits, from which the manifest takes it.
    const bool program =
        mode == FileMode::Program || (mode == FileMode::FromFile && hasExecuteBit(file));
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(),
                         key.bytes.data());

    // The list comes last: a client never finds a list whose file or signature is missing.
    const std::string list =
        std::string(version) + "\r\n" + std::string(target) + "\r\n" + name + "\r\n";
    // The chain stops at the first failing write with writeWholeFile's message; files already
    // written stay in place.
    if (!platform::writeWholeFile(updateFolder / name, *bytes, program ? 0755 : 0644, true,
                                  message) ||
        !platform::writeWholeFile(
            updateFolder / signatureName,
            std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()),
            0644, true, message) ||
        !platform::writeWholeFile(listFile, list, 0644, true, message))
        return false;
    std::string signedText;
    // On failure signManifest leaves its reason in signedText, reported after the note that the
    // file itself was published.
    if (!signManifest(updateFolder, secretFile, validDays, signedText)) {
        message = "published " + name + ", but " + signedText;
        return false;
    }
    message = "published " + name + " (" + std::string(version) + ", " +
              (program ? "program" : "data") + ") with " + signatureName + " and " + listName +
              "; " + signedText;
    return true;
}

bool signManifest(const fs::path& updateFolder, const fs::path& secretFile, int validDays,
                  std::string& message) {
    // Validity is bounded: 3650 days of 86400 seconds each stays far inside int64.
    if (validDays < 1 || validDays > 3650) {
        message = "a manifest is valid for 1 to 3650 days";
        return false;
    }
    SecretKey key;
    if (!readSecretKey(secretFile, key, message)) return false;

    const UpdateFolder folder(updateFolder);
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    // list already drops names that resolve refuses, such as links leading out of the folder;
    // every remaining list must be valid, or no manifest is signed.
    for (const std::string& listName : folder.list(".txt")) {
        const auto fail = [&](const std::string& why) {
            message = listName;
            message += " " + why + "; no manifest was signed";
            return false;
        };
        std::string error;
        const auto text = readBounded(updateFolder / listName, 64 * 1024, error);
        const auto lines = text ? linesOf(*text) : std::vector<std::string_view>{};
        if (lines.size() != 3) return fail("is not a list of three lines");
        const std::string version(trimSpaces(lines[0]));
        const std::string target(trimSpaces(lines[1]));
        const std::string name(trimSpaces(lines[2]));
        if (!isDateStamp(version) || !isInstallationTarget(target))
            return fail("has no date stamp or no target inside the installation");
        const auto published = folder.resolve(name);
        // The list must be the one listNameFor gives for the file it names, so "a.txt" naming
        // "b.exe" is refused and no file is listed twice.
        if (!published || name == manifestName || endsWithIgnoringCase(name, ".txt") ||
            endsWithIgnoringCase(name, ".sig") || listNameFor(name) != listName)
            return fail("names no published file (" + name + ")");
        std::uintmax_t size = 0;
        const auto digest = sha256Of(*published, size);
        // The size is counted during hashing, so the manifest's size and digest describe the same
        // read.
        if (!digest || size > maxUpdateFileBytes) return fail("names a file that cannot be read");
        files.push_back({{"list", listName},
                         {"name", name},
                         {"target", target},
                         {"version", version},
                         {"size", size},
                         {"sha256", hexOf(digest->data(), digest->size())},
                         {"mode", hasExecuteBit(*published) ? "program" : "data"}});
    }

    // Each manifest is later than the one before, even when two are signed within a second.
    std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    std::error_code ec;
    if (fs::exists(updateFolder / manifestName, ec)) {
        std::string error;
        const auto previous = readBounded(updateFolder / manifestName, 4 * 1024 * 1024, error);
        const auto old =
            nlohmann::json::parse(previous ? *previous : std::string(), nullptr, false);
        // A previous manifest that is unreadable, unparseable or lacks a text version leaves now
        // as the clock gives it.
        if (old.is_object() && old.contains("version") && old["version"].is_string()) {
            const std::int64_t before = platform::utcSeconds(old["version"].get<std::string>());
            // A previous version at 1000 seconds with now also at 1000 gives 1001.
            if (before >= now) now = before + 1;
        }
    }
    // expires lies validDays later: 30 days add 30 * 86400 = 2592000 seconds.
    const nlohmann::ordered_json manifest = {
        {"format", "QBT update manifest"},
        {"formatVersion", 1},
        {"version", platform::utcText(now)},
        {"expires", platform::utcText(now + std::int64_t(validDays) * 24 * 60 * 60)},
        {"files", files}};
    const std::string bytes = manifest.dump(2) + "\n";
    // The signature covers manifestSignatureContext followed by the bytes, but only the bytes are
    // written, so a verifier has to prepend the same context.
    const std::string signedBytes = std::string(manifestSignatureContext) + bytes;
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(signedBytes.data()),
                         signedBytes.size(), key.bytes.data());
    // The manifest is written before its signature, and a failure of either returns with
    // writeWholeFile's message.
    if (!platform::writeWholeFile(updateFolder / manifestName, bytes, 0644, true, message) ||
        !platform::writeWholeFile(
            updateFolder / manifestSignatureName,
            std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()),
            0644, true, message))
        return false;
    message = "signed " + std::string(manifestName) + " version " +
              manifest["version"].get<std::string>() + " with " + std::to_string(files.size()) +
              " file(s), valid until " + manifest["expires"].get<std::string>();
    return true;
}

}  // namespace qbt::server
