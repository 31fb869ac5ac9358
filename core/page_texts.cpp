/*
 * Brings the catalog's own tables up to kCatalogVersion and builds and runs the page-text
 * statements. upgradeCatalog opens the file directly through SQLite, reads user_version, writes a
 * backup copy, and then runs every missing step from kUpgrades in one transaction. The page-text
 * functions go through Database instead, using statements built in namespace sql.
 * pageTextsInPageOrder checks that the table exists, reads the texts keyed by PIC_ID and lays them
 * out with inPageOrder. savePageTexts turns each changed entry into either an insert-or-replace or
 * a delete and runs them all as one batch.
 */
#include "page_texts.h"

#include "database.h"
#include "helpers.h"
#include "update_install.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <memory>

#include <sqlite3.h>

namespace qbt {

namespace {

// The catalog's version of our own additions, in SQLite's user_version.
constexpr int kCatalogVersion = 2;

// The statements that bring the catalog from version n to n + 1, in order.
const char* const kUpgrades[kCatalogVersion] = {
    // 1: page texts and picture descriptions.
    "CREATE TABLE IF NOT EXISTS EBOOK_T01_TEXT ("
    " EBOOK_ID TEXT NOT NULL, PIC_ID INTEGER NOT NULL,"
    " PAGE_TEXT TEXT NOT NULL DEFAULT '', PIC_DESC TEXT NOT NULL DEFAULT '',"
    " DECORATIVE INTEGER NOT NULL DEFAULT 0,"
    " MODIFY_ID TEXT, MODIFY_DATE TEXT, MODIFY_TIME TEXT,"
    " PRIMARY KEY (EBOOK_ID, PIC_ID));"
    // Texts go with their picture rows, whichever statement deletes those: picture numbers and
    // e-book keys can be given out again.
    "CREATE TRIGGER IF NOT EXISTS EBOOK_T01_TEXT_GOES AFTER DELETE ON EBOOK_T01 BEGIN"
    " DELETE FROM EBOOK_T01_TEXT WHERE EBOOK_ID=old.EBOOK_ID AND PIC_ID=old.PIC_ID; END;"
    "PRAGMA user_version=1;",
    // 2: the voices of pages (their files lie beside the pages in the picture folder).
    "CREATE TABLE IF NOT EXISTS EBOOK_T01_VOICE ("
    " EBOOK_ID TEXT NOT NULL, PIC_ID INTEGER NOT NULL, VOICE_FILE TEXT NOT NULL,"
    " SECONDS REAL NOT NULL DEFAULT 0, MODIFY_ID TEXT, MODIFY_DATE TEXT, MODIFY_TIME TEXT,"
    " PRIMARY KEY (EBOOK_ID, PIC_ID));"
    "CREATE TRIGGER IF NOT EXISTS EBOOK_T01_VOICE_GOES AFTER DELETE ON EBOOK_T01 BEGIN"
    " DELETE FROM EBOOK_T01_VOICE WHERE EBOOK_ID=old.EBOOK_ID AND PIC_ID=old.PIC_ID; END;"
    "PRAGMA user_version=2;",
};

// Deleter for std::unique_ptr, so every SQLite handle opened here is closed on each return path.
struct Close {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};

int userVersion(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    int version = -1;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        version = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return version;
}

// A consistent copy of the open catalog, written under a temporary name and put in place.
QString backUp(sqlite3* source, const QString& databaseFile) {
    // The backup name carries the target version, e.g. "cat.db" becomes "cat.before-upgrade-2.db"
    // in the same folder.
    const QFileInfo info(databaseFile);
    QString backup = info.absolutePath() + u'/' + info.completeBaseName() +
                     QStringLiteral(".before-upgrade-%1.").arg(kCatalogVersion) + info.suffix();
    const QString temporary = backup + QStringLiteral(".part");
    // Starts the copy from a fresh file rather than from one a previous interrupted attempt left
    // under the .part name.
    QFile::remove(temporary);
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(QFile::encodeName(temporary).constData(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Owned before the result is checked, because SQLite may hand back a handle even when opening
    // fails, and that handle must still be closed.
    const std::unique_ptr<sqlite3, Close> target(raw);
    if (opened != SQLITE_OK) return {};
    // A step count of -1 copies every page in one step; any result other than SQLITE_DONE counts
    // as a failed copy.
    sqlite3_backup* copy = sqlite3_backup_init(target.get(), "main", source, "main");
    const bool copied = copy && sqlite3_backup_step(copy, -1) == SQLITE_DONE;
    sqlite3_backup_finish(copy);
    if (!copied) {
        QFile::remove(temporary);
        return {};
    }
    // The backup's own journal mode is the default one: a single file.
    QFile::remove(backup);
    if (!QFile::rename(temporary, backup)) {
        QFile::remove(temporary);
        return {};
    }
    // Syncing the file and then its folder gets the backup and its new name onto disk before the
    // catalog itself is changed.
    updates::syncToDisk(backup);
    updates::syncToDisk(info.absolutePath());
    return backup;
}

}  // namespace

// Opened read-write without SQLITE_OPEN_CREATE, so a missing file fails here instead of an empty
// catalog being created.
CatalogUpgrade upgradeCatalog(const QString& databaseFile) {
    CatalogUpgrade result;
    const QString cannot = QStringLiteral(
        "資料庫無法升級，頁面文字、圖片說明與朗讀聲音暫時不能使用；資料庫沒有任何改變。");
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(QFile::encodeName(databaseFile).constData(), &raw,
                                       SQLITE_OPEN_READWRITE, nullptr);
    const std::unique_ptr<sqlite3, Close> db(raw);
    if (opened != SQLITE_OK) {
        result.error = cannot;
        return result;
    }
    // Waits up to five seconds for other connections' locks instead of failing at once.
    sqlite3_busy_timeout(db.get(), 5000);
    const int version = userVersion(db.get());
    // An up-to-date catalog returns with upgraded false, no backup and no error.
    if (version >= kCatalogVersion) return result;
    if (version < 0 || sqlite3_db_readonly(db.get(), "main") == 1) {
        result.error = cannot + QStringLiteral("（資料庫檔案是唯讀的）");
        return result;
    }
    // No backup means no upgrade: the catalog is left untouched.
    result.backupFile = backUp(db.get(), databaseFile);
    if (result.backupFile.isEmpty()) {
        result.error = cannot + QStringLiteral("（無法寫入備份檔案）");
        return result;
    }
    // For example, version 0 runs kUpgrades[0] and kUpgrades[1], and version 1 runs only
    // kUpgrades[1]. Each step ends by setting user_version, so it commits together with its
    // tables. BEGIN IMMEDIATE takes the write lock before the first change.
    QByteArray statements("BEGIN IMMEDIATE;");
    for (int step = version; step < kCatalogVersion; ++step) statements += kUpgrades[step];
    statements += "COMMIT;";
    if (sqlite3_exec(db.get(), statements.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        // sqlite3_exec stops at the first failing statement and leaves the transaction open, so it
        // is rolled back explicitly.
        sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        result.error = cannot;
        return result;
    }
    result.upgraded = true;
    return result;
}

namespace sql {

// The column order here matches the positions 1 to 4 that readPageTexts reads.
QString pageTextList(const QString& ebookId) {
    return QStringLiteral(" select PIC_ID,PAGE_TEXT,PIC_DESC,DECORATIVE from EBOOK_T01_TEXT") +
           QStringLiteral(" where EBOOK_ID=") + sqlValue(ebookId) +
           QStringLiteral(" order by PIC_ID");
}

// insert or replace overwrites the row with the same (EBOOK_ID, PIC_ID) key. DECORATIVE is written
// as 1 or 0, matching the == "1" test on reading.
QString pageTextSave(const QString& ebookId, qint64 picId, const PageText& text,
                     const QString& userID, const Clock& clock) {
    return QStringLiteral(" insert or replace into EBOOK_T01_TEXT") +
           QStringLiteral(
               " (EBOOK_ID,PIC_ID,PAGE_TEXT,PIC_DESC,DECORATIVE,MODIFY_ID,MODIFY_DATE,"
               "MODIFY_TIME)") +
           QStringLiteral(" values (") + sqlValue(ebookId) + u',' + QString::number(picId) + u',' +
           sqlValue(text.text) + u',' + sqlValue(text.description) + u',' +
           (text.decorative ? u'1' : u'0') + u',' + sqlValue(userID) + u',' +
           sqlValue(dateStamp(clock)) + u',' + sqlValue(timeStamp(clock)) + u')';
}

QString pageTextDelete(const QString& ebookId, qint64 picId) {
    return QStringLiteral(" delete from EBOOK_T01_TEXT where EBOOK_ID=") + sqlValue(ebookId) +
           QStringLiteral(" and PIC_ID=") + QString::number(picId);
}

QString pagePictureNumbers(const QString& ebookId) {
    return QStringLiteral(" select PIC_ID from EBOOK_T01 where EBOOK_ID=") + sqlValue(ebookId) +
           QStringLiteral(" order by SORT_ID,PIC_ID");
}

}  // namespace sql

// True only when the query succeeded and the count is exactly "1".
bool hasCatalogTable(Database& db, const QString& name) {
    const QString found =
        db.queryValue(QStringLiteral(" select count(*) from sqlite_master where type='table' and "
                                     "name=") +
                      sqlValue(name));
    return db.succeeded() && found == u"1";
}

std::vector<qint64> pictureNumbersInPageOrder(Database& db, const QString& ebookId) {
    ResultTable numbers;
    db.queryTable(sql::pagePictureNumbers(ebookId), 1, numbers);
    std::vector<qint64> picIds;
    for (int r = 1; r <= numbers.rowCount(); ++r) picIds.push_back(numbers.at(1, r).toLongLong());
    return picIds;
}

bool hasPageTexts(Database& db) {
    return hasCatalogTable(db, QStringLiteral("EBOOK_T01_TEXT"));
}

// texts is cleared first, so a failed read leaves it empty. Rows whose PIC_ID does not parse as an
// integer are skipped, and DECORATIVE is true only for "1".
bool readPageTexts(Database& db, const QString& ebookId, PageTexts& texts) {
    texts.clear();
    ResultTable table;
    db.queryTable(sql::pageTextList(ebookId), 4, table);
    if (!db.succeeded()) return false;
    for (int r = 1; r <= table.rowCount(); ++r) {
        bool ok = false;
        const qint64 picId = table.at(1, r).toLongLong(&ok);
        if (!ok) continue;
        texts[picId] = {table.at(2, r), table.at(3, r), table.at(4, r) == u"1"};
    }
    return true;
}

// Returning an empty vector (no table, or an unreadable one) is distinct from returning one empty
// PageText for each page.
std::vector<PageText> pageTextsInPageOrder(Database& db, const QString& ebookId) {
    PageTexts texts;
    if (!hasPageTexts(db) || !readPageTexts(db, ebookId, texts)) return {};
    return inPageOrder(db, ebookId, texts);
}

// An empty PageText deletes its row, so blank pages keep no rows. An empty change set returns true
// without touching the database.
bool savePageTexts(Database& db, const QString& ebookId, const PageTexts& changed,
                   const QString& userID, const Clock& clock) {
    QStringList statements;
    for (const auto& [picId, text] : changed)
        statements.append(text.isEmpty() ? sql::pageTextDelete(ebookId, picId)
                                         : sql::pageTextSave(ebookId, picId, text, userID, clock));
    return statements.isEmpty() || db.runBatch(statements);
}

}  // namespace qbt
