// QBT_Server keygen, publish-update and sign-manifest: real key files, real signatures checked
// with libsodium, and the published files served by the real server.
#include "server_process.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

namespace qbt::server::test {
namespace {

// A missing file reads as an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file of a folder (not below) with its bytes.
std::map<std::string, std::string> filesOf(const fs::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    // The error_code form turns a missing folder into an empty map instead of an exception;
    // because names are the keys, comparing two maps compares both the names and the bytes of the
    // files.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        files[it->path().filename().string()] = readFile(it->path());
    return files;
}

// The "\n" passed as characters to ignore lets the trailing newline of a key file through: a
// 65-character public key file gives 64 hex digits, which give 32 bytes. On failure the result is
// empty, which the callers' size checks then reject.
std::string fromHex(const std::string& hex) {
    std::string bytes(hex.size() / 2, '\0');
    std::size_t length = 0;
    if (sodium_hex2bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), hex.data(),
                       hex.size(), "\n", &length, nullptr) != 0)
        return {};
    bytes.resize(length);
    return bytes;
}

// The size checks come first, so a string of the wrong length never reaches
// crypto_sign_verify_detached, which reads fixed lengths.
bool verifies(const std::string& signature, const std::string& bytes,
              const std::string& publicKey) {
    return signature.size() == crypto_sign_BYTES &&
           publicKey.size() == crypto_sign_PUBLICKEYBYTES &&
           crypto_sign_verify_detached(
               reinterpret_cast<const unsigned char*>(signature.data()),
               reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
               reinterpret_cast<const unsigned char*>(publicKey.data())) == 0;
}

class PublishUpdate : public ::testing::Test {
  public:
    // Each test gets a fresh key pair in its own temp folder; the public half is decoded once so
    // that published signatures can be verified.
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        fs::create_directories(publicFile.parent_path());
        const ProgramOutput run = runServerProgram(
            {"keygen", "--public", publicFile.string(), "--secret", secretFile.string()}, "");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        publicKey = fromHex(readFile(publicFile));
        ASSERT_EQ(publicKey.size(), crypto_sign_PUBLICKEYBYTES);
    }

    // An empty key path means the fixture's own secret key file.
    ProgramOutput publish(const fs::path& file, const std::string& version,
                          const std::string& target, const fs::path& key = {}) {
        return runServerProgram(
            {"publish-update", "--data", data.string(), "--key",
             (key.empty() ? secretFile : key).string(), file.string(), version, target},
            "");
    }

    TempDir dir;
    fs::path publicFile = dir.path() / "keys" / "update.pub";
    fs::path secretFile = dir.path() / "keys" / "update.key";
    fs::path data = dir.path() / "data";
    fs::path update = data / "update";
    std::string publicKey;
};

TEST(ServerKeygen, WritesAHexKeyPairTheSecretReadableByItsOwnerOnly) {
    ASSERT_GE(sodium_init(), 0);
    TempDir dir;
    const fs::path pub = dir.path() / "k.pub";
    const fs::path key = dir.path() / "k.key";
    const ProgramOutput run =
        runServerProgram({"keygen", "--public", pub.string(), "--secret", key.string()}, "");
    ASSERT_EQ(run.exitCode, 0) << run.output;

    const std::string pubText = readFile(pub);
    const std::string keyText = readFile(key);
    // A 32-byte public key is 64 hex digits plus a newline, 65 characters; a 64-byte secret key is
    // 128 digits plus a newline, 129 characters.
    ASSERT_EQ(pubText.size(), 65u);
    ASSERT_EQ(keyText.size(), 129u);
    EXPECT_EQ(pubText.back(), '\n');
    EXPECT_EQ(keyText.back(), '\n');
    const std::string publicKey = fromHex(pubText);
    const std::string secretKey = fromHex(keyText);
    ASSERT_EQ(publicKey.size(), crypto_sign_PUBLICKEYBYTES);
    ASSERT_EQ(secretKey.size(), crypto_sign_SECRETKEYBYTES);
    // The two halves belong together.
    std::string derived(crypto_sign_PUBLICKEYBYTES, '\0');
    // Deriving the public key from the secret key proves that the two files hold one pair.
    crypto_sign_ed25519_sk_to_pk(reinterpret_cast<unsigned char*>(derived.data()),
                                 reinterpret_cast<const unsigned char*>(secretKey.data()));
    EXPECT_EQ(derived, publicKey);

    struct stat info {};
    ASSERT_EQ(stat(key.c_str(), &info), 0);
    // Only the owner may read or write the secret key; the public key file is world-readable.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(pub.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // The output shows the public key in hex but never the first 64 hex digits of the secret key
    // file.
    EXPECT_NE(run.output.find(pubText.substr(0, 64)), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(keyText.substr(0, 64)), std::string::npos);
    // Only the two files: nothing temporary left beside them.
    EXPECT_EQ(filesOf(dir.path()).size(), 2u);
}

TEST(ServerKeygen, RefusesToOverwriteAndWritesNothingThen) {
    struct Case {
        const char* name;
        std::function<std::vector<std::string>(const fs::path& dir)> arguments;
        std::map<std::string, std::string> before;  // files in the folder beforehand
    };
    const auto pair = [](const fs::path& d) {
        return std::vector<std::string>{"keygen", "--public", (d / "k.pub").string(), "--secret",
                                        (d / "k.key").string()};
    };
    // Each case describes the files present beforehand; the folder must look exactly the same
    // after the refused run.
    const Case cases[] = {
        {"the public file exists", pair, {{"k.pub", "keep me\n"}}},
        {"the secret file exists", pair, {{"k.key", "keep me too\n"}}},
        {"both exist", pair, {{"k.pub", "a\n"}, {"k.key", "b\n"}}},
        {"one file for both",
         [](const fs::path& d) {
             return std::vector<std::string>{"keygen", "--public", (d / "k").string(), "--secret",
                                             (d / "k").string()};
         },
         {}},
        {"no secret file",
         [](const fs::path& d) {
             return std::vector<std::string>{"keygen", "--public", (d / "k.pub").string()};
         },
         {}},
        {"an extra argument",
         [pair](const fs::path& d) {
             auto args = pair(d);
             args.push_back("extra");
             return args;
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const auto& [name, bytes] : c.before) writeFile(dir.path() / name, bytes);
        const ProgramOutput run = runServerProgram(c.arguments(dir.path()), "");
        // Requires a real failure exit code, not -1.
        EXPECT_NE(run.exitCode, 0) << run.output;
        EXPECT_NE(run.exitCode, -1);
        EXPECT_EQ(filesOf(dir.path()), c.before);
    }
}

TEST_F(PublishUpdate, WritesTheFileItsSignatureAndItsThreeLineListNamedAfterTheFile) {
    struct Case {
        const char* file;
        const char* list;
    };
    // The list name is the file name with its last extension replaced by .txt, or with .txt
    // appended when it has none: "a.b.exe" gives "a.b.txt" and "Update" gives "Update.txt".
    const Case cases[] = {
        {"Update", "Update.txt"}, {"QBT_Publish", "QBT_Publish.txt"}, {"x.exe", "x.txt"},
        {"a.b.exe", "a.b.txt"},   {"教學說明.doc", "教學說明.txt"},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Clearing the update folder for each case keeps the count at five: the file, its .sig,
        // its list, manifest.json and manifest.json.sig.
        fs::remove_all(update);
        // Sizes and contents differ from case to case: 100001 bytes with seed 1, 100002 bytes with
        // seed 2, and so on.
        const std::string bytes = randomBytes(100000 + seed, seed);
        ++seed;
        const fs::path source = dir.path() / "build" / c.file;
        writeFile(source, bytes);
        // The spaces around the version are there to show that they are trimmed in the list below.
        const ProgramOutput run = publish(source, " 2026121301 ", "\\ebookObj\\");
        ASSERT_EQ(run.exitCode, 0) << run.output;

        const auto files = filesOf(update);
        ASSERT_EQ(files.size(), 5u);  // and the manifest with its signature; nothing temporary
        EXPECT_TRUE(files.at(c.file) == bytes);
        EXPECT_TRUE(verifies(files.at(std::string(c.file) + ".sig"), bytes, publicKey));
        // The list has three lines, each ended by CR LF: the version, the target and the file
        // name.
        EXPECT_EQ(files.at(c.list),
                  "2026121301\r\n\\ebookObj\\\r\n" + std::string(c.file) + "\r\n");
    }
}

TEST_F(PublishUpdate, ANewVersionReplacesTheOldOneAndTheServerHandsOutAllThree) {
    const fs::path source = dir.path() / "build" / "QBT_Publish";
    writeFile(source, "version one");
    ASSERT_EQ(publish(source, "2026121301", "\\").exitCode, 0);
    writeFile(source, "version two");
    ASSERT_EQ(publish(source, "2026121302", "\\").exitCode, 0);
    const fs::path other = dir.path() / "build" / "x.exe";
    writeFile(other, "x");
    // A version written as a date with slashes is also accepted.
    ASSERT_EQ(publish(other, "2026/12/13", "\\tools\\").exitCode, 0);

    EXPECT_EQ(readFile(update / "QBT_Publish"), "version two");
    EXPECT_EQ(readFile(update / "QBT_Publish.txt"), "2026121302\r\n\\\r\nQBT_Publish\r\n");
    EXPECT_TRUE(verifies(readFile(update / "QBT_Publish.sig"), "version two", publicKey));

    // A server started on the same data folder hands out the files of its update folder.
    ServerProcess server(data, dir.path());
    ASSERT_GT(server.port(), 0);
    const std::string listing =
        exchange(server.port(), jsonPost("/api/files", R"({"extension":".txt"})"));
    // The listing returns only the .txt lists, as exact names in this order.
    EXPECT_EQ(bodyOf(listing), R"({"ok":true,"names":["QBT_Publish.txt","x.txt"]})");
    for (const char* name : {"QBT_Publish", "QBT_Publish.sig", "QBT_Publish.txt", "x.exe",
                             "x.exe.sig", "x.txt", "manifest.json", "manifest.json.sig"}) {
        SCOPED_TRACE(name);
        const std::string answer = exchange(
            server.port(), jsonPost("/api/download", nlohmann::json{{"name", name}}.dump()));
        EXPECT_EQ(statusOf(answer), 200);
        // Every download, signatures and manifest included, must match the published file byte for
        // byte.
        EXPECT_TRUE(bodyOf(answer) == readFile(update / name));
    }
    EXPECT_EQ(server.stop(SIGTERM), 0) << server.output();
}

TEST_F(PublishUpdate, RefusesBadTargetsNamesVersionsAndKeysAndWritesNothing) {
    const fs::path good = dir.path() / "build" / "QBT_Publish";
    writeFile(good, "program");
    struct Case {
        const char* name;
        std::function<ProgramOutput(PublishUpdate&)> run;
    };
    // Each builder returns a run that changes one input and keeps the others valid, so each case
    // is refused for that one input alone.
    const auto target = [good](const char* t) {
        return [good, t](PublishUpdate& p) { return p.publish(good, "2026121301", t); };
    };
    const auto version = [good](const char* v) {
        return [good, v](PublishUpdate& p) { return p.publish(good, v, "\\"); };
    };
    const auto file = [](const char* n, const char* bytes) {
        return [n, bytes](PublishUpdate& p) {
            const fs::path f = p.dir.path() / "build" / n;
            if (bytes) writeFile(f, bytes);
            return p.publish(f, "2026121301", "\\");
        };
    };
    const auto key = [good](std::function<fs::path(PublishUpdate&)> makeKey) {
        return [good, makeKey](PublishUpdate& p) {
            return p.publish(good, "2026121301", "\\", makeKey(p));
        };
    };
    const Case cases[] = {
        {"target above", target("..\\")},
        {"target through ..", target("\\Sound\\..\\..\\")},
        {"target a drive", target("C:\\Windows\\")},
        {"target a network path", target("\\\\host\\share\\")},
        {"target absolute", target("/usr/bin")},
        {"target empty", target("")},
        {"target blank", target("   ")},
        {"target with a line break", target("\\a\r\n\\b\\")},
        {"version empty", version("")},
        {"version blank", version("  ")},
        {"version of two lines", version("1\r\n2")},
        {"version no date", version("9")},
        {"version no real date", version("9999/99/99")},
        {"version the 30th of February", version("2026/02/30")},
        {"the manifest's name", file("manifest.json", "{}")},
        {"a list name", file("notes.txt", "text")},
        {"a signature name", file("x.SIG", "sig")},
        {"a hidden name", file(".hidden", "x")},
        {"no such file", file("missing", nullptr)},
        {"a folder",
         [](PublishUpdate& p) {
             fs::create_directories(p.dir.path() / "build" / "folder");
             return p.publish(p.dir.path() / "build" / "folder", "2026121301", "\\");
         }},
        {"the public key as key", key([](PublishUpdate& p) { return p.publicFile; })},
        {"no key file", key([](PublishUpdate& p) { return p.dir.path() / "none.key"; })},
        {"a damaged key", key([](PublishUpdate& p) {
             std::string text = readFile(p.secretFile);
             // Hex digit 100 lies in byte 50, and bytes 32 to 63 of the secret key are its public
             // half; swapping '0' and '1' there leaves a key whose halves no longer belong
             // together.
             text[100] = text[100] == '0' ? '1' : '0';  // in the public half
             writeFile(p.dir.path() / "damaged.key", text);
             return p.dir.path() / "damaged.key";
         })},
        {"no version and target",
         [good](PublishUpdate& p) {
             return runServerProgram({"publish-update", "--data", p.data.string(), "--key",
                                      p.secretFile.string(), good.string()},
                                     "");
         }},
    };
    // One published update is there already; a refusal leaves it as it is.
    const fs::path first = dir.path() / "build" / "x.exe";
    writeFile(first, "x one");
    // A first publish fills the update folder, so each refusal below must also leave existing
    // files untouched.
    ASSERT_EQ(publish(first, "2026121301", "\\").exitCode, 0);
    const auto before = filesOf(update);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramOutput run = c.run(*this);
        EXPECT_NE(run.exitCode, 0) << run.output;
        EXPECT_NE(run.exitCode, -1);
        // The whole update folder, names and bytes, must be unchanged after each refusal.
        EXPECT_EQ(filesOf(update), before);
        // Not even a failed run may print the first 64 hex digits of the secret key.
        EXPECT_EQ(run.output.find(readFile(secretFile).substr(0, 64)), std::string::npos);
    }
}

TEST_F(PublishUpdate, AListNameDescribesOneFileOnly) {
    const fs::path exe = dir.path() / "build" / "x.exe";
    const fs::path dll = dir.path() / "build" / "x.dll";
    writeFile(exe, "program");
    writeFile(dll, "library");
    ASSERT_EQ(publish(exe, "2026121301", "\\").exitCode, 0);
    const auto before = filesOf(update);
    // x.dll would need the list x.txt, which describes x.exe.
    const ProgramOutput run = publish(dll, "2026121302", "\\");
    EXPECT_NE(run.exitCode, 0) << run.output;
    // The refusal names the list that is already taken.
    EXPECT_NE(run.output.find("x.txt"), std::string::npos) << run.output;
    EXPECT_EQ(filesOf(update), before);
}

// Lowercase hex of the SHA-256 digest: 64 characters; sodium_bin2hex needs room for twice the
// digest size plus the terminator.
std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[2 * sizeof digest + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// The manifest binds every published file: list, name, target, version, size, hash and mode; it
// is signed over a context line, so that no file's own signature passes for it.
TEST_F(PublishUpdate, SignsAManifestThatBindsEveryPublishedFile) {
    const fs::path program = dir.path() / "build" / "QBT_Publish";
    const fs::path sound = dir.path() / "build" / "chime.mp3";
    writeFile(program, randomBytes(70000, 7));
    writeFile(sound, "ding");
    // The execute bit is set here so that the test can check below that the published copy keeps
    // it.
    fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
    ASSERT_EQ(publish(program, "2026121301", "\\").exitCode, 0);
    // The sound is published with mode "data" and a validity of 30 days, unlike the program's
    // default publish.
    ASSERT_EQ(runServerProgram({"publish-update", "--data", data.string(), "--key",
                                secretFile.string(), "--mode", "data", "--valid-days", "30",
                                sound.string(), "2026/12/13", "\\Sound\\"},
                               "")
                  .exitCode,
              0);

    const std::string bytes = readFile(update / "manifest.json");
    const std::string signature = readFile(update / "manifest.json.sig");
    // The signature covers the line "QBT update manifest 1\n" followed by the manifest bytes; the
    // bare bytes must not verify, so the manifest's signature cannot pass as a signature over a
    // plain file, nor the reverse.
    EXPECT_TRUE(verifies(signature, "QBT update manifest 1\n" + bytes, publicKey));
    EXPECT_FALSE(verifies(signature, bytes, publicKey));
    const auto manifest = nlohmann::json::parse(bytes);
    EXPECT_EQ(manifest["format"], "QBT update manifest");
    EXPECT_EQ(manifest["formatVersion"], 1);
    const std::string version = manifest["version"];
    const std::string expires = manifest["expires"];
    // The version is 20 characters long, and the expiry compares greater than it as a string.
    EXPECT_EQ(version.size(), 20u);
    EXPECT_GT(expires, version);
    const nlohmann::json files = manifest["files"];
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], (nlohmann::json{{"list", "QBT_Publish.txt"},
                                        {"name", "QBT_Publish"},
                                        {"target", "\\"},
                                        {"version", "2026121301"},
                                        {"size", 70000},
                                        {"sha256", sha256Hex(readFile(program))},
                                        {"mode", "program"}}));
    EXPECT_EQ(files[1], (nlohmann::json{{"list", "chime.txt"},
                                        {"name", "chime.mp3"},
                                        {"target", "\\Sound\\"},
                                        {"version", "2026/12/13"},
                                        {"size", 4},
                                        {"sha256", sha256Hex("ding")},
                                        {"mode", "data"}}));
    // The published program keeps its execute bit, the sound has none.
    EXPECT_NE(fs::status(update / "QBT_Publish").permissions() & fs::perms::owner_exec,
              fs::perms::none);
    EXPECT_EQ(fs::status(update / "chime.mp3").permissions() & fs::perms::owner_exec,
              fs::perms::none);

    // Signing anew makes a later version, even within the same second.
    const ProgramOutput again = runServerProgram(
        {"sign-manifest", "--data", data.string(), "--key", secretFile.string()}, "");
    ASSERT_EQ(again.exitCode, 0) << again.output;
    const auto renewed = nlohmann::json::parse(readFile(update / "manifest.json"));
    // Re-signing must give a later version string even within the same second, while the file
    // entries stay the same.
    EXPECT_GT(renewed["version"].get<std::string>(), version);
    EXPECT_EQ(renewed["files"], files);
    EXPECT_TRUE(verifies(readFile(update / "manifest.json.sig"),
                         "QBT update manifest 1\n" + readFile(update / "manifest.json"),
                         publicKey));
}

TEST_F(PublishUpdate, ManifestIsNotSignedOverAListWithoutItsFile) {
    const fs::path program = dir.path() / "build" / "QBT_Publish";
    writeFile(program, "program");
    ASSERT_EQ(publish(program, "2026121301", "\\").exitCode, 0);
    // A list whose file is absent from the update folder makes each of the runs below fail.
    writeFile(update / "Stray.txt", "2026121301\r\n\\\r\nStray\r\n");
    const auto before = filesOf(update);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"sign-manifest", {"sign-manifest", "--data", data.string(), "--key", secretFile.string()}},
        {"valid for no days",
         {"sign-manifest", "--data", data.string(), "--key", secretFile.string(), "--valid-days",
          "0"}},
        {"another mode",
         {"publish-update", "--data", data.string(), "--key", secretFile.string(), "--mode",
          "script", program.string(), "2026121302", "\\"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramOutput run = runServerProgram(c.arguments, "");
        EXPECT_NE(run.exitCode, 0) << run.output;
        EXPECT_NE(run.exitCode, -1);
        // Nothing changes, including the program that the "another mode" case would have
        // published.
        EXPECT_EQ(filesOf(update), before);
    }
}

}  // namespace
}  // namespace qbt::server::test
