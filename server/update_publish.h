#pragma once
// Publishing an update into DIR/update: the key pair, and each update file with its detached
// Ed25519 signature (FILE.sig, the 64 bytes of crypto_sign_detached over the file) and its
// three-line list (version stamp, target folder, file name; CR LF after each line).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qbt::server {

// The largest update file; the update program checks no larger one.
constexpr std::uintmax_t maxUpdateFileBytes = std::uintmax_t(512) * 1024 * 1024;

// A target folder that names a folder inside the installation, as the list's second line writes
// it ("\" for the installation itself, "\Sound\" for a sub-folder; either separator): not
// empty, no "..", no ':' (drive letters), no control characters, not starting with '/' (a
// POSIX absolute path) nor with two separators (a network path).
bool isInstallationTarget(std::string_view target);

// The name of the list that describes an update file: the file's name without its extension,
// plus ".txt" ("Update" -> "Update.txt", "x.exe" -> "x.txt").
std::string listNameFor(std::string_view fileName);

// Writes a new key pair as hex text: the public key (64 hex digits) and the secret key (128 hex
// digits, readable by its owner only). Refuses to overwrite either file.
bool makeKeyPair(const std::filesystem::path& publicFile, const std::filesystem::path& secretFile,
                 std::string& publicHex, std::string& error);

// Copies the file into updateFolder under its own name, signs it with the secret key of
// secretFile and writes the list; every file whole. On success, message says what was written.
bool publishUpdate(const std::filesystem::path& updateFolder,
                   const std::filesystem::path& secretFile, const std::filesystem::path& file,
                   std::string_view version, std::string_view target, std::string& message);

}  // namespace qbt::server
