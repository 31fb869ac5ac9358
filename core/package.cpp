/*
 * Builds a book package folder from a template and puts it in place only once it is complete.
 * writePackage copies the template, the page-flip sound, and the pictures with any thumbnails and
 * voices into a hidden sibling folder. It then writes the XML and script page configurations and
 * the book texts there and syncs the folder. Next it renames the old package aside, renames the
 * new one in and deletes the old. A generation record naming the target is written to the journal
 * folder before building starts and removed last, so settleCutOffGenerations can later delete a
 * half-built folder or restore a set-aside package. The remaining functions make names safe as
 * path parts, number pages and test whether one path lies inside another.
 */
#include "package.h"

#include "book_texts.h"

#include "helpers.h"
#include "update_install.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace qbt {

namespace {

// Escapes &, <, > and the double quote one character at a time, so nothing is escaped twice; the
// apostrophe is left as is, since every attribute here is in double quotes.
QString xmlEscaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
            case '&':
                out += QStringLiteral("&amp;");
                break;
            case '<':
                out += QStringLiteral("&lt;");
                break;
            case '>':
                out += QStringLiteral("&gt;");
                break;
            case '"':
                out += QStringLiteral("&quot;");
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

QString pageConfigText(const PageConfig& config) {
    QString text;
    // Preview style ends each piece with CRLF; in package style the pieces run together on one
    // line, tab indents included.
    const QString end = config.style == ConfigStyle::Preview ? QStringLiteral("\r\n") : QString();
    auto piece = [&](int level, const QString& content) {
        text += QString(level, u'\t') + content + end;
    };
    piece(0, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    piece(0, QStringLiteral("<content width=\"512\" height=\"750\" word=\"") +
                 xmlEscaped(config.notice) + QStringLiteral("\" pageFlipSound=\"") +
                 xmlEscaped(config.soundPath) + QStringLiteral("\">"));
    piece(1, QStringLiteral("<course>"));
    piece(2, QStringLiteral("<cover>") + xmlEscaped(config.coverPath) + QStringLiteral("</cover>"));
    for (const PageEntry& page : config.pages) {
        piece(2, QStringLiteral("<page>"));
        piece(3, QStringLiteral("<url>") + xmlEscaped(page.url) + QStringLiteral("</url>"));
        piece(3, QStringLiteral("<mini>") + xmlEscaped(page.mini) + QStringLiteral("</mini>"));
        piece(3, QStringLiteral("<pagename>") + xmlEscaped(page.pageName) +
                     QStringLiteral("</pagename>"));
        piece(3, QStringLiteral("<pageNumber>") + xmlEscaped(page.pageNumber) +
                     QStringLiteral("</pageNumber>"));
        piece(2, QStringLiteral("</page>"));
    }
    piece(1, QStringLiteral("</course>"));
    piece(0, QStringLiteral("</content>"));
    return text;
}

QString pageScriptText(const PageConfig& config) {
    // Backslashes become '/', so content\book\a.jpg goes out as content/book/a.jpg; page names and
    // texts are left unchanged.
    auto path = [](QString p) { return p.replace(u'\\', u'/'); };
    QJsonArray pages;
    for (const PageEntry& page : config.pages)
        pages.append(QJsonObject{{QStringLiteral("url"), path(page.url)},
                                 {QStringLiteral("mini"), path(page.mini)},
                                 {QStringLiteral("pagename"), page.pageName},
                                 {QStringLiteral("pageNumber"), page.pageNumber},
                                 {QStringLiteral("text"), page.texts.text},
                                 {QStringLiteral("alt"), page.texts.description},
                                 {QStringLiteral("decorative"), page.texts.decorative},
                                 {QStringLiteral("voice"), page.voice},
                                 {QStringLiteral("voiceSeconds"), page.voiceSeconds}});
    const QJsonObject book{{QStringLiteral("width"), 512},
                           {QStringLiteral("height"), 750},
                           {QStringLiteral("word"), config.notice},
                           {QStringLiteral("pageFlipSound"), path(config.soundPath)},
                           {QStringLiteral("cover"), path(config.coverPath)},
                           {QStringLiteral("title"), config.title},
                           {QStringLiteral("pages"), pages}};
    // JSON text is a script expression; U+2028/U+2029 are escaped for older script engines.
    QString json = QString::fromUtf8(QJsonDocument(book).toJson(QJsonDocument::Compact));
    json.replace(QChar(0x2028), QStringLiteral("\\u2028"))
        .replace(QChar(0x2029), QStringLiteral("\\u2029"));
    // The page data is assigned to window.QBT_BOOK, so the file can be loaded as a plain script.
    return QStringLiteral("window.QBT_BOOK = ") + json + QStringLiteral(";\n");
}

QString pageNumberText(int position, int rowCount) {
    // Pads with zeros to the width of rowCount: position 7 of 120 gives "007", 7 of 9 gives "7"; a
    // wider position is never cut.
    const int digits = static_cast<int>(QString::number(rowCount).size());
    return QStringLiteral("%1").arg(position, digits, 10, QLatin1Char('0'));
}

// Both notices join the given names into fixed Chinese wording; this one also names the source.
QString packageNotice(const QString& userName, const QString& source) {
    return userName + QStringLiteral("製作，著作權來自") + source + QStringLiteral("，非營利之用");
}

QString previewNotice(const QString& userName) {
    return userName + QStringLiteral("製作。內容版權屬原著作權人所有，非營利之用！");
}

namespace {
QString safeComponent(const QString& name, const QString& fallback, int maxLength) {
    QString out;
    for (QChar c : name) {
        const bool forbidden =
            c.unicode() < 0x20 || c.unicode() == 0x7F || QStringLiteral("<>:\"/\\|?*").contains(c);
        out += forbidden ? QChar(u'_') : c;
    }
    out = out.left(maxLength);  // a file name holds at most 255 bytes
    // Cutting comes before trimming, so the result can end up shorter than maxLength; leading and
    // trailing dots and white space go, and "..." falls back.
    auto trimmable = [](QChar c) { return c == u'.' || c.isSpace(); };
    while (!out.isEmpty() && trimmable(out.front())) out.remove(0, 1);
    while (!out.isEmpty() && trimmable(out.back())) out.chop(1);
    if (out.isEmpty()) return fallback;
    // Windows device names get a leading '_': "nul" gives "_nul" and "COM1" gives "_COM1", while
    // the length check leaves "COM10" alone.
    static const QStringList reserved{QStringLiteral("CON"), QStringLiteral("PRN"),
                                      QStringLiteral("AUX"), QStringLiteral("NUL")};
    const QString upper = out.toUpper();
    if (reserved.contains(upper) || ((upper.startsWith(u"COM") || upper.startsWith(u"LPT")) &&
                                     upper.size() == 4 && upper.back().isDigit()))
        out.prepend(u'_');
    return out;
}
}  // namespace

QString safeFolderComponent(const QString& name) {
    return safeComponent(name, QStringLiteral("未命名"), 60);
}

QString packageFolderPath(const QString& chosenFolder, const QString& category,
                          const QString& ebookName, const QString& ebookId) {
    QString root = QDir::fromNativeSeparators(chosenFolder);
    while (root.size() > 1 && root.endsWith(u'/')) root.chop(1);
    return root + u'/' + safeComponent(category, QStringLiteral("未分類"), 60) + u'/' +
           safeFolderComponent(ebookName) + u'(' + safeComponent(ebookId, QString(), 20) +
           QStringLiteral(")/");
}

namespace {
// The absolute path with every existing part resolved (symbolic links followed).
QString resolved(const QString& path) {
    // Walks up to the nearest existing ancestor, resolves links in that part alone and puts the
    // missing tail back: if /data/link points to /srv, "/data/link/new/x" gives "/srv/new/x".
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const qsizetype cut = existing.lastIndexOf(u'/');
        if (cut <= 0) break;
        rest.prepend(existing.mid(cut));
        existing = existing.left(cut);
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    return QDir::cleanPath((canonical.isEmpty() ? existing : canonical) + rest);
}
}  // namespace

bool liesInside(const QString& path, const QString& folder) {
    const QString inner = resolved(path), outer = resolved(folder);
    // Strictly inside: a folder is not inside itself, and the '/' after outer keeps "/a/bc" from
    // counting as inside "/a/b".
    return inner.startsWith(outer + u'/') && inner.size() > outer.size() + 1;
}

namespace {
Status copyOne(const QString& from, const QString& to) {
    return copyFile(from, to);
}

struct GenerationPaths {
    QString building;  // where the new package is built
    QString replaced;  // where the old package waits until the new one is in place
};

GenerationPaths generationPaths(const QString& target, const QString& code) {
    const QFileInfo info(target);
    // For target "/lib/Sun(42)" and code "K3M9Q1" this gives "/lib/.Sun(42).building-K3M9Q1" and
    // "/lib/.Sun(42).replaced-K3M9Q1", both beside the target so the renames stay within one
    // folder.
    const QString stem = info.path() + QStringLiteral("/.") + info.fileName();
    return {stem + QStringLiteral(".building-") + code, stem + QStringLiteral(".replaced-") + code};
}

Status writeGenerationRecord(const QString& folder, const QString& record, const QString& target) {
    Status failed =
        Status::failure(QStringLiteral("無法寫入檔案：") + QDir::toNativeSeparators(record));
    if (!ensureFolder(folder)) return failed;
    QSaveFile file(record);
    if (!file.open(QIODevice::WriteOnly)) return failed;
    file.write(target.toUtf8());
    // The record and then its folder are synced so the record is on the disk before any building
    // begins; only the record's own sync is checked.
    if (!file.commit() || !updates::syncToDisk(record)) return failed;
    updates::syncToDisk(folder);
    return Status::success();
}

void removeSetAside(const QString& path) {
    const QFileInfo info(path);
    // A real folder is deleted as a tree; a file or symbolic link, even one whose link target is
    // gone, is removed itself. Failures are not reported.
    if (info.isDir() && !info.isSymLink())
        deleteFolderTree(path);
    else if (info.exists() || info.isSymLink())
        QFile::remove(path);
}

Status makeFolder(const QString& path) {
    // ensureFolder also succeeds when a plain file stands at the path, so the isDir check is what
    // rejects it.
    if (ensureFolder(path) && QFileInfo(path).isDir()) return Status::success();
    return Status::failure(QStringLiteral("無法建立資料夾：") + QDir::toNativeSeparators(path));
}
}  // namespace

PackageResult writePackage(const PackageInput& input) {
    PackageResult result;
    QString target = input.packageFolder;
    // packageFolderPath ends with '/'; one is chopped so that the QFileInfo path and file name
    // refer to the package folder itself.
    if (target.endsWith(u'/')) target.chop(1);
    const QString parent = QFileInfo(target).path();
    if (Status s = makeFolder(parent); !s) {
        result.status = s;
        return result;
    }
    // Built beside the old package and put in its place only when complete; the record of the
    // generation lets the next start clear up after a generation that was cut off.
    const QString code = randomCode(6);
    const GenerationPaths paths = generationPaths(target, code);
    const QString building = paths.building;
    // Without a journal folder no record is written, so a cut-off generation cannot be settled
    // later.
    const QString record = input.journalFolder.isEmpty()
                               ? QString()
                               : input.journalFolder + QStringLiteral("/generation-") + code;
    if (!record.isEmpty()) {
        if (Status s = writeGenerationRecord(input.journalFolder, record, target); !s) {
            result.status = s;
            return result;
        }
    }
    // Removes the half-built folder and the record; it never touches the set-aside old package,
    // which is restored before the one call made after the first rename.
    auto fail = [&](const Status& s) {
        if (QFileInfo(building).isDir()) deleteFolderTree(building);
        if (!record.isEmpty()) QFile::remove(record);
        result.status = s;
        return result;
    };

    // copyFolderTree creates the building folder as it copies the template.
    if (Status s = copyFolderTree(input.templateFolder, building); !s) return fail(s);
    if (Status s = makeFolder(building + QStringLiteral("/miniature")); !s) return fail(s);
    const QString soundFolder = building + QStringLiteral("/content/file/toolsound");
    if (Status s = makeFolder(soundFolder); !s) return fail(s);
    // A missing sound file fails the whole package, unlike a missing picture.
    if (!QFileInfo(input.soundFile).isFile())
        return fail(Status::failure(QStringLiteral("找不到聲音檔：") +
                                    QDir::toNativeSeparators(input.soundFile)));
    if (Status s = copyOne(input.soundFile, soundFolder + QStringLiteral("/chagPage.mp3")); !s)
        return fail(s);
    if (Status s = makeFolder(building + QStringLiteral("/content/book")); !s) return fail(s);

    PageConfig config;
    config.style = ConfigStyle::Package;
    config.notice = input.notice;
    config.soundPath = QStringLiteral("content\\file\\toolsound\\chagPage.mp3");
    config.coverPath = QStringLiteral("content/blank.jpg");
    config.title = input.title;
    BookTexts texts{input.title, input.creator, input.notice, QStringLiteral("zh-Hant"), {}};
    const int count = static_cast<int>(input.pictureFiles.size());
    // j runs from 1, and page numbers, texts and voices all go by j, so a skipped picture leaves
    // its number unused and never shifts the texts of the pages after it.
    for (int j = 1; j <= count; ++j) {
        const QString file = input.pictureFiles[j - 1];
        const QString source = input.pictureFolder + u'/' + file;
        const QString missingNote = QStringLiteral("略過[") + input.ebookName +
                                    QStringLiteral("]下的檔案 ") + file +
                                    QStringLiteral("。檔案遺失");
        // Empty names, names with '/' and missing files are only noted in skipNotes.
        if (file.isEmpty() || file.contains(u'/') || !QFileInfo(source).isFile()) {
            result.skipNotes.append(missingNote);
            continue;
        }
        if (Status s = copyOne(source, building + QStringLiteral("/content/book/") + file); !s)
            return fail(s);
        const QString thumb = thumbFileName(file);
        bool hasThumb = false;
        // A thumbnail is optional; without one the page's mini path stays empty.
        if (QFileInfo(input.pictureFolder + u'/' + thumb).isFile()) {
            if (Status s = copyOne(input.pictureFolder + u'/' + thumb,
                                   building + QStringLiteral("/miniature/") + thumb);
                !s)
                return fail(s);
            hasThumb = true;
        }
        // A pageTexts list shorter than the pictures gives the remaining pages empty texts.
        const PageText pageTexts = static_cast<std::size_t>(j) <= input.pageTexts.size()
                                       ? input.pageTexts[static_cast<std::size_t>(j - 1)]
                                       : PageText();
        // The page's voice, named by its page number (the picture's own name may be anything).
        QString voice;
        double voiceSeconds = 0;
        if (static_cast<std::size_t>(j) <= input.pageVoices.size()) {
            const PageVoice& v = input.pageVoices[static_cast<size_t>(j - 1)];
            const QString voiceSource = input.pictureFolder + u'/' + v.file;
            if (!v.file.isEmpty() && !v.file.contains(u'/') && QFileInfo(voiceSource).isFile()) {
                // Page 3 of 12 gets "content/voice/03.mp3"; voiceSeconds stays 0 unless the voice
                // file was copied.
                voice = QStringLiteral("content/voice/") + pageNumberText(j, count) +
                        QStringLiteral(".mp3");
                if (Status s = makeFolder(building + QStringLiteral("/content/voice")); !s)
                    return fail(s);
                if (Status s = copyOne(voiceSource, building + u'/' + voice); !s) return fail(s);
                voiceSeconds = v.seconds;
            }
        }
        // Package paths here use backslashes; pageScriptText turns them into '/' for the script.
        config.pages.push_back({QStringLiteral("content\\book\\") + file,
                                hasThumb ? QStringLiteral("miniature\\") + thumb : QString(), file,
                                pageNumberText(j, count), pageTexts, voice, voiceSeconds});
        texts.pages.push_back({pageNumberText(j, count), file, pageTexts, voice, voiceSeconds});
    }
    if (Status s = writeUtf8File(building + QStringLiteral("/content/PageConfig.xml"),
                                 pageConfigText(config));
        !s)
        return fail(s);
    if (Status s = writeUtf8File(building + QStringLiteral("/content/PageConfig.js"),
                                 pageScriptText(config));
        !s)
        return fail(s);
    if (Status s = writeBookTexts(building, texts); !s) return fail(s);

    // Every file of the new package is on the disk before it takes the package's name.
    if (!syncFolderTree(building))
        return fail(
            Status::failure(QStringLiteral("無法寫入：") + QDir::toNativeSeparators(building)));

    // The old package is set aside, not deleted, until the new one is in place.
    const QFileInfo old(target);
    if (old.exists() || old.isSymLink()) {
        // The old entry, even a dangling symbolic link, is renamed to the replaced path; if this
        // fails nothing has moved and only the building is cleared.
        if (!QDir().rename(target, paths.replaced))
            return fail(
                Status::failure(QStringLiteral("無法取代：") + QDir::toNativeSeparators(target)));
    }
    if (!QDir().rename(building, target)) {
        // The old package goes back to its name before fail clears the building; the result of
        // this rename is not checked.
        QDir().rename(paths.replaced, target);
        return fail(
            Status::failure(QStringLiteral("無法建立資料夾：") + QDir::toNativeSeparators(target)));
    }
    // The parent is synced so both renames are on the disk before the old package is deleted; the
    // record goes last, so a crash before that leaves work for settleCutOffGenerations.
    updates::syncToDisk(parent);
    removeSetAside(paths.replaced);
    if (!record.isEmpty()) QFile::remove(record);
    return result;
}

void settleCutOffGenerations(const QString& journalFolder) {
    const QStringList records =
        QDir(journalFolder).entryList({QStringLiteral("generation-*")}, QDir::Files | QDir::Hidden);
    for (const QString& name : records) {
        const QString record = journalFolder + u'/' + name;
        const QString code = name.mid(QStringLiteral("generation-").size());
        QFile file(record);
        QString target;
        // An oversized or unreadable record leaves target empty and is then simply removed.
        if (file.size() <= 64 * 1024 && file.open(QIODevice::ReadOnly))
            target = QString::fromUtf8(file.readAll());
        file.close();
        // Only the two hidden folders beside the package are ever touched.
        if (target.isEmpty() || !QFileInfo(target).isAbsolute() || code.isEmpty() ||
            code.contains(u'/') || code.contains(u'\\')) {
            QFile::remove(record);
            continue;
        }
        const GenerationPaths paths = generationPaths(target, code);
        // A building folder still present means the generation was cut off before the new package
        // took its name; it is deleted.
        if (QFileInfo(paths.building).isDir() && !QFileInfo(paths.building).isSymLink())
            deleteFolderTree(paths.building);
        // When something stands at the target, the new package made it in, so the set-aside old
        // one is deleted.
        const QFileInfo replaced(paths.replaced);
        if (replaced.exists() || replaced.isSymLink()) {
            const QFileInfo now(target);
            // Cut off between the two renames: the old package goes back.
            if (!now.exists() && !now.isSymLink())
                QDir().rename(paths.replaced, target);
            else
                removeSetAside(paths.replaced);
        }
        // The record stays while either hidden path remains, so a clean-up that failed is tried
        // again on the next start.
        if (!QFileInfo::exists(paths.building) && !QFileInfo::exists(paths.replaced))
            QFile::remove(record);
    }
}

}  // namespace qbt
