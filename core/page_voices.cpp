/*
 * Names, stores and reads the voices of pages. A voice file takes its picture's name with "v.mp3"
 * in place of the extension. Reading mirrors the page texts: check that EBOOK_T01_VOICE exists,
 * read its rows by PIC_ID, then lay them out with inPageOrder. Saving and removing each run a
 * single statement and then close it.
 */
#include "page_voices.h"

#include "database.h"
#include "helpers.h"
#include "page_texts.h"

namespace qbt {

// dot > 0 keeps a leading dot as part of the name: ".jpg" becomes ".jpgv.mp3", and "scan" with no
// dot becomes "scanv.mp3".
QString voiceFileName(const QString& pictureFile) {
    const qsizetype dot = pictureFile.lastIndexOf(u'.');
    return (dot > 0 ? pictureFile.left(dot) : pictureFile) + QStringLiteral("v.mp3");
}

namespace sql {

QString pageVoiceList(const QString& ebookId) {
    return QStringLiteral(" select PIC_ID,VOICE_FILE,SECONDS from EBOOK_T01_VOICE") +
           QStringLiteral(" where EBOOK_ID=") + sqlValue(ebookId) +
           QStringLiteral(" order by PIC_ID");
}

// Seconds are written with three decimals: 12.3456 is stored as 12.346.
QString pageVoiceSave(const QString& ebookId, qint64 picId, const PageVoice& voice,
                      const QString& userID, const Clock& clock) {
    return QStringLiteral(" insert or replace into EBOOK_T01_VOICE") +
           QStringLiteral(
               " (EBOOK_ID,PIC_ID,VOICE_FILE,SECONDS,MODIFY_ID,MODIFY_DATE,MODIFY_TIME)") +
           QStringLiteral(" values (") + sqlValue(ebookId) + u',' + QString::number(picId) + u',' +
           sqlValue(voice.file) + u',' + QString::number(voice.seconds, 'f', 3) + u',' +
           sqlValue(userID) + u',' + sqlValue(dateStamp(clock)) + u',' +
           sqlValue(timeStamp(clock)) + u')';
}

QString pageVoiceDelete(const QString& ebookId, qint64 picId) {
    return QStringLiteral(" delete from EBOOK_T01_VOICE where EBOOK_ID=") + sqlValue(ebookId) +
           QStringLiteral(" and PIC_ID=") + QString::number(picId);
}

}  // namespace sql

bool hasPageVoices(Database& db) {
    return hasCatalogTable(db, QStringLiteral("EBOOK_T01_VOICE"));
}

// Rows whose PIC_ID is not an integer are skipped, and a SECONDS value that does not parse reads
// as 0.
bool readPageVoices(Database& db, const QString& ebookId, PageVoices& voices) {
    voices.clear();
    ResultTable table;
    db.queryTable(sql::pageVoiceList(ebookId), 3, table);
    if (!db.succeeded()) return false;
    for (int r = 1; r <= table.rowCount(); ++r) {
        bool ok = false;
        const qint64 picId = table.at(1, r).toLongLong(&ok);
        if (ok) voices[picId] = {table.at(2, r), table.at(3, r).toDouble()};
    }
    return true;
}

// Empty when the catalog has no voice table or it cannot be read, unlike one empty PageVoice per
// page.
std::vector<PageVoice> pageVoicesInPageOrder(Database& db, const QString& ebookId) {
    PageVoices voices;
    if (!hasPageVoices(db) || !readPageVoices(db, ebookId, voices)) return {};
    return inPageOrder(db, ebookId, voices);
}

// The statement is closed whether executeSql succeeded or not, and its result is returned
// unchanged.
bool savePageVoice(Database& db, const QString& ebookId, qint64 picId, const PageVoice& voice,
                   const QString& userID, const Clock& clock) {
    const bool saved = db.executeSql(sql::pageVoiceSave(ebookId, picId, voice, userID, clock));
    db.closeStatement();
    return saved;
}

bool removePageVoice(Database& db, const QString& ebookId, qint64 picId) {
    const bool removed = db.executeSql(sql::pageVoiceDelete(ebookId, picId));
    db.closeStatement();
    return removed;
}

}  // namespace qbt
