/*
 * Verifies and parses the signed update manifest, checks update lists and files against it, and
 * records which manifest version was installed. readManifest reads the bytes under a size cap and
 * verifies an Ed25519 detached signature over a fixed context prefix plus those bytes. Only then
 * does it parse the JSON and check the format, the two timestamps and every file entry, and it
 * assigns the caller's Manifest only on full success. Callers then match each update list with
 * checkListAgainstManifest and each unpacked file with checkFileAgainstEntry. The installed
 * version is a one-line text file under update/ in the installation, compared as a UTC time;
 * parseVersionStamp and isNewerStamp compare list version stamps separately.
 */
#include "update_manifest.h"

#include "helpers.h"
#include "update_signature.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

#include <sodium.h>

namespace qbt::updates {

namespace {

// Returns empty for a missing path, a non-regular file, a failed open or a file already larger
// than maxBytes. Reading maxBytes + 1 lets a caller see a file that grew after the check, because
// size() then exceeds maxBytes.
QByteArray readSmall(const QString& path, qint64 maxBytes) {
    QFile f(path);
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly) || f.size() > maxBytes) return {};
    return f.read(maxBytes + 1);
}

Status invalid(const QString& what) {
    return Status::failure(QStringLiteral("更新說明檔的內容不正確：") + what);
}

// The regex runs first so that other ISO forms Qt would accept, such as offsets, fractions or a
// date alone, give an invalid QDateTime. A matching text that is no real calendar time is also
// invalid after fromString.
QDateTime parseUtc(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$"));
    if (!form.match(text).hasMatch()) return {};
    return QDateTime::fromString(text, Qt::ISODate);
}

// Lower case only, so the 32 bytes have exactly one accepted spelling.
bool isSha256Hex(const QString& text) {
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return hex.match(text).hasMatch();
}

}  // namespace

// Linear search that returns the first entry whose list equals listName. readManifest refuses
// repeats, so a manifest it built has at most one match. The pointer refers into files and is
// invalidated when files changes.
const ManifestEntry* Manifest::entryForList(const QString& listName) const {
    for (const ManifestEntry& e : files)
        if (e.list == listName) return &e;
    return nullptr;
}

Status readManifest(const QString& manifestFile, const QString& signatureFile,
                    const QByteArray& publicKey, const QDateTime& now, Manifest& manifest) {
    const QByteArray bytes = readSmall(manifestFile, kMaxManifestBytes);
    // Empty covers both a missing file and a zero-length one, and both are reported as not found.
    if (bytes.isEmpty() || bytes.size() > kMaxManifestBytes)
        return Status::failure(QStringLiteral("找不到更新說明檔：") +
                               QDir::toNativeSeparators(manifestFile));
    // Capped at exactly the signature length: a longer file comes back empty and a shorter one
    // short, so either fails the size check below.
    const QByteArray signature = readSmall(signatureFile, crypto_sign_BYTES);
    // The signer must have signed the prefix followed by the bytes; the bytes alone will not
    // verify.
    QByteArray message = QByteArray(kManifestSignatureContext) + bytes;
    // The key length is checked before sodium_init and verification, so an empty built-in key
    // fails here without the verifier reading 32 bytes from it. sodium_init returns a negative
    // value only on failure.
    if (publicKey.size() != crypto_sign_PUBLICKEYBYTES || sodium_init() < 0 ||
        signature.size() != crypto_sign_BYTES ||
        crypto_sign_verify_detached(
            reinterpret_cast<const unsigned char*>(signature.constData()),
            reinterpret_cast<const unsigned char*>(message.constData()),
            static_cast<unsigned long long>(message.size()),
            reinterpret_cast<const unsigned char*>(publicKey.constData())) != 0)
        return Status::failure(QStringLiteral("更新說明檔沒有通過簽章驗證。"));

    // Parsing starts only after the signature holds, so unsigned content never reaches the JSON
    // parser.
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    const QJsonObject root = document.object();
    if (parseError.error != QJsonParseError::NoError || !document.isObject() ||
        root.value(QStringLiteral("format")).toString() != u"QBT update manifest" ||
        root.value(QStringLiteral("formatVersion")).toInt() != 1)
        return invalid(QStringLiteral("格式"));
    // Built in a local and copied out only at the end, so any refusal leaves the caller's Manifest
    // as it was.
    Manifest m;
    m.version = root.value(QStringLiteral("version")).toString();
    // The manifest's version is its signing time, so it must parse as a UTC stamp too.
    m.signedAt = parseUtc(m.version);
    m.expires = parseUtc(root.value(QStringLiteral("expires")).toString());
    if (!m.signedAt.isValid() || !m.expires.isValid()) return invalid(QStringLiteral("版本或期限"));
    if (m.expires <= now)
        return Status::failure(QStringLiteral("更新說明檔已經過期，不能再使用。"));
    // One day of allowance for clock drift: with now at noon, a signedAt up to noon on the next
    // day still passes.
    if (m.signedAt > now.addDays(1))
        return Status::failure(QStringLiteral("更新說明檔的版本時間在未來，不能使用：") +
                               m.version);
    for (const QJsonValue value : root.value(QStringLiteral("files")).toArray()) {
        const QJsonObject o = value.toObject();
        ManifestEntry e;
        e.list = o.value(QStringLiteral("list")).toString();
        e.name = o.value(QStringLiteral("name")).toString();
        e.target = o.value(QStringLiteral("target")).toString();
        e.version = o.value(QStringLiteral("version")).toString();
        const QJsonValue size = o.value(QStringLiteral("size"));
        e.size = static_cast<qint64>(size.toDouble(-1));
        const QString sha = o.value(QStringLiteral("sha256")).toString();
        const QString mode = o.value(QStringLiteral("mode")).toString();
        // Every field is checked before the entry is kept. The list must be a bare .txt name with
        // no slash, no backslash and no leading dot, the target must map to a subfolder, and the
        // list must not repeat. The error names the list, or the file name when the list is empty.
        if (!updater::isUpdateFileName(e.name) || !e.list.endsWith(QStringLiteral(".txt")) ||
            e.list.contains(u'/') || e.list.contains(u'\\') || e.list.startsWith(u'.') ||
            !updater::targetSubFolder(e.target) || e.version.isEmpty() || !size.isDouble() ||
            e.size < 0 || static_cast<double>(e.size) != size.toDouble() ||
            e.size > kMaxUpdateFileBytes || !isSha256Hex(sha) ||
            (mode != u"program" && mode != u"data") || m.entryForList(e.list))
            return invalid(e.list.isEmpty() ? e.name : e.list);
        // isSha256Hex already required 64 hex digits, so this always gives 32 bytes.
        e.sha256 = QByteArray::fromHex(sha.toLatin1());
        e.mode = mode == u"program" ? FileMode::Program : FileMode::Data;
        m.files.append(e);
    }
    manifest = m;
    return Status::success();
}

Status readManifest(const QString& manifestFile, const QString& signatureFile, const QDateTime& now,
                    Manifest& manifest) {
    // updatePublicKey may return empty, and the check then fails at the key-length test.
    return readManifest(manifestFile, signatureFile, updatePublicKey(), now, manifest);
}

Status checkListAgainstManifest(const QString& listName, const updater::ListEntry& list,
                                const Manifest& manifest, const ManifestEntry** entry) {
    // The file name and version must be equal as text. Targets are compared after targetSubFolder
    // maps both, so two spellings that map to the same subfolder match. entry is optional and is
    // set only on success.
    const ManifestEntry* e = manifest.entryForList(listName);
    const auto refused = [&](const QString& what) {
        return Status::failure(QStringLiteral("更新清單與更新說明檔不符（") + what +
                               QStringLiteral("）：") + listName);
    };
    if (!e) return refused(QStringLiteral("沒有這個清單"));
    if (e->name != list.fileName) return refused(QStringLiteral("檔案名稱"));
    if (updater::targetSubFolder(e->target) != updater::targetSubFolder(list.target))
        return refused(QStringLiteral("目標資料夾"));
    if (e->version != list.version) return refused(QStringLiteral("版本"));
    if (entry) *entry = e;
    return Status::success();
}

Status checkFileAgainstEntry(const QString& file, const ManifestEntry& entry) {
    const QFileInfo info(file);
    // A symbolic link is refused even when it points to a regular file.
    if (!info.isFile() || info.isSymLink())
        return Status::failure(QStringLiteral("找不到更新檔案：") + entry.name);
    // The size is compared first, so a file of the wrong size is refused without hashing. The hash
    // is taken over the expected number of bytes.
    if (info.size() != entry.size || sha256OfFile(file, entry.size) != entry.sha256)
        return Status::failure(QStringLiteral("更新檔案與更新說明檔不符：") + entry.name);
    return Status::success();
}

QString installedManifestFile(const QString& installFolder) {
    return installFolder + QStringLiteral("/update/installed-manifest-version");
}

QString installedManifestVersion(const QString& installFolder) {
    // Reads at most 256 bytes. A missing, unreadable or longer file gives an empty string, which
    // callers treat as no record.
    return QString::fromUtf8(readSmall(installedManifestFile(installFolder), 256)).trimmed();
}

Status recordInstalledManifestVersion(const QString& installFolder, const QString& version) {
    const QString path = installedManifestFile(installFolder);
    ensureFolder(QFileInfo(path).absolutePath());
    // QSaveFile writes a temporary file and replaces path only on commit, so a failed write keeps
    // the previous record.
    QSaveFile file(path);
    const QByteArray bytes = version.toUtf8() + '\n';
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit() ||
        !syncToDisk(path))
        return Status::failure(QStringLiteral("無法記錄已安裝的更新版本：") +
                               QDir::toNativeSeparators(path));
    // Syncing the folder makes the replacement durable; its result does not change the outcome.
    syncToDisk(QFileInfo(path).absolutePath());
    return Status::success();
}

bool isNewerThanInstalled(const Manifest& manifest, const QString& installFolder) {
    // An empty or unparsable record counts as none, so any manifest is newer. An equal time
    // returns false, so the same manifest is never newer than itself.
    const QDateTime installed = parseUtc(installedManifestVersion(installFolder));
    return !installed.isValid() || manifest.signedAt > installed;
}

// Separated form: a year, a separator that must repeat (group 2), a month and a day of one or two
// digits, then an optional sequence of up to nine digits. For example, "2012/10/05 2" gives the
// date with sequence 2, and "2026121301" matches the compact form with sequence 1. A missing
// sequence reads as 0.
std::optional<VersionStamp> parseVersionStamp(const QString& text) {
    static const QRegularExpression separated(
        QStringLiteral("^(\\d{4})([/.-])(\\d{1,2})\\2(\\d{1,2})(?:[ T_.-]*(\\d{1,9}))?$"));
    static const QRegularExpression compact(QStringLiteral("^(\\d{4})(\\d{2})(\\d{2})(\\d{0,9})$"));
    const QString t = text.trimmed();
    QRegularExpressionMatch m = separated.match(t);
    // The capture numbers differ between forms. In the separated form the separator is group 2, so
    // the month is 3, the day 4 and the sequence 5; in the compact form the month is 2, the day 3
    // and the sequence 4.
    int day = 4, rest = 5;
    if (!m.hasMatch()) {
        m = compact.match(t);
        day = 3;
        rest = 4;
        if (!m.hasMatch()) return std::nullopt;
    }
    const QDate date(m.captured(1).toInt(), m.captured(day == 4 ? 3 : 2).toInt(),
                     m.captured(day).toInt());
    // QDate rejects impossible dates such as month 13 or day 31 of a 30-day month.
    if (!date.isValid()) return std::nullopt;
    return VersionStamp{date, m.captured(rest).toLongLong()};
}

bool isNewerStamp(const QString& server, const QString& installed, const QDate& today) {
    const auto s = parseVersionStamp(server);
    // A server stamp that is no date, or is more than a day past today, is never newer. An
    // installed stamp that does not parse loses to any valid server stamp, and equal stamps are
    // not newer.
    if (!s || s->date > today.addDays(1)) return false;
    const auto i = parseVersionStamp(installed);
    return !i || *i < *s;
}

}  // namespace qbt::updates
