#pragma once
// Publishing an update into DIR/update: the key pair, and each update file with its detached
// Ed25519 signature (FILE.sig, the 64 bytes of crypto_sign_detached over the file), its
// three-line list (version stamp, target folder, file name; CR LF after each line), and the
// signed manifest that binds every published file (manifest.json and manifest.json.sig).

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

// The manifest's names; no update file may take them.
inline constexpr const char* manifestName = "manifest.json";
inline constexpr const char* manifestSignatureName = "manifest.json.sig";
// Signed before the manifest's bytes, so that no file signature passes for a manifest's.
inline constexpr std::string_view manifestSignatureContext = "QBT update manifest 1\n";
// How long a manifest is valid unless told otherwise.
constexpr int defaultValidDays = 180;

// A version stamp that is a real date: "2012/10/05", "2012-10-05", "20121005", each optionally
// followed by a sequence number ("2026121301").
bool isDateStamp(std::string_view stamp);

enum class FileMode { Program, Data, FromFile };

// Copies the file into updateFolder under its own name (mode Program: with execute bits; Data:
// without; FromFile: as the file has them), signs it with the secret key of secretFile, writes
// the list and signs a new manifest; every file whole. On success, message says what was written.
bool publishUpdate(const std::filesystem::path& updateFolder,
                   const std::filesystem::path& secretFile, const std::filesystem::path& file,
                   std::string_view version, std::string_view target, FileMode mode, int validDays,
                   std::string& message);

// Signs a new manifest of every list in updateFolder and the file it names: its name, target
// folder, version stamp, size, SHA-256 and mode (a file with an execute bit is a program), with
// the time of signing as its version (always later than the previous manifest's) and an expiry
// validDays later. Refuses, writing nothing, when a list does not describe a published file.
bool signManifest(const std::filesystem::path& updateFolder,
                  const std::filesystem::path& secretFile, int validDays, std::string& message);

}  // namespace qbt::server
