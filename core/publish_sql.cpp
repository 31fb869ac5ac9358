/*
 * Builds the statement text of the publishing screens: categories in EBOOK_M01, e-books in
 * EBOOK_M02 with their page rows in EBOOK_T01, and sounds in EBOOK_C01. Values go through sqlValue
 * or numericValue, except the name filter, which quotes itself to keep its wildcards. An e-book
 * counts as unfinished while EBOOK_PATH is empty or null. The unfinished lists share one tail, and
 * generationUpdate fills the path, which moves an e-book from those lists into generatedList.
 * Updates and inserts stamp who changed the row and when.
 */
#include "publish_sql.h"

#include "helpers.h"
#include "paging.h"

namespace qbt::sql {

namespace {
QString q(const QString& value) {
    return sqlValue(value);
}

// " ,MODIFY_ID=… ,MODIFY_DATE=… ,MODIFY_TIME=…" of every update.
QString modifyColumns(const QString& userID, const Clock& clock) {
    return QStringLiteral(" ,MODIFY_ID=") + q(userID) + QStringLiteral(" ,MODIFY_DATE=") +
           q(dateStamp(clock)) + QStringLiteral(" ,MODIFY_TIME=") + q(timeStamp(clock));
}

// The six audit values of an insert, each stamp taken anew.
QString auditValues(const QString& userID, const Clock& clock) {
    return QStringLiteral(" ,") + q(userID) + QStringLiteral(" ,") + q(dateStamp(clock)) +
           QStringLiteral(" ,") + q(timeStamp(clock)) + QStringLiteral(" ,") + q(userID) +
           QStringLiteral(" ,") + q(dateStamp(clock)) + QStringLiteral(" ,") + q(timeStamp(clock));
}
}  // namespace

namespace {
// Declared ahead because ebookList uses it before its definition further down.
QString unfinishedFrom(const QString& filter);
}

QString keyList(const QStringList& keys) {
    QStringList quoted;
    for (const QString& k : keys) quoted.append(q(k));
    // Each key goes through q and the list is put in parentheses, so an empty list gives "()".
    return u'(' + quoted.join(u',') + u')';
}

QString categoryTable() {
    return QStringLiteral(" select EBOOK_KIND_ID,EBOOK_KIND_DESC") +
           QStringLiteral(" from EBOOK_M01") + QStringLiteral(" order by SORT_ID,EBOOK_KIND_ID");
}

QString categoryList() {
    // The fourth column counts the e-books filed under each category; within equal SORT_ID values,
    // higher EBOOK_KIND_ID values come first.
    return QStringLiteral(" select EBOOK_KIND_ID,EBOOK_KIND_DESC,SORT_ID") +
           QStringLiteral(
               " ,(select count(*) from EBOOK_M02 where EBOOK_KIND_ID=EBOOK_M01.EBOOK_KIND_ID)") +
           QStringLiteral(" from EBOOK_M01") +
           QStringLiteral(" order by SORT_ID,EBOOK_KIND_ID desc");
}

QString categoryUpdate(const QString& key, const QString& name, const QString& sortText,
                       const QString& userID, const Clock& clock) {
    return QStringLiteral(" update EBOOK_M01") + QStringLiteral(" set EBOOK_KIND_DESC=") + q(name) +
           QStringLiteral(" ,SORT_ID=") + numericValue(sortText) + modifyColumns(userID, clock) +
           QStringLiteral(" where EBOOK_KIND_ID=") + q(key);
}

QString categoryDelete(const QStringList& keys) {
    return QStringLiteral(" delete from EBOOK_M01") + QStringLiteral(" where EBOOK_KIND_ID in ") +
           keyList(keys);
}

QString categoryInsert(const QString& key, const QString& name, const QString& sortText,
                       const QString& userID, const Clock& clock) {
    return QStringLiteral("Insert Into EBOOK_M01 ") + QStringLiteral(" ( ") +
           QStringLiteral("EBOOK_KIND_ID, EBOOK_KIND_DESC, SORT_ID, ") +
           QStringLiteral(
               "ENTRY_ID, ENTRY_DATE, ENTRY_TIME, MODIFY_ID, MODIFY_DATE, MODIFY_TIME ") +
           QStringLiteral(" ) Values ( ") + q(key) + QStringLiteral(" ,") + q(name) +
           QStringLiteral(" ,") + numericValue(sortText) + auditValues(userID, clock) +
           QStringLiteral(" )");
}

QString ebookFilter(const QString& categoryKey, const QString& trimmedName) {
    QString filter;
    // Each condition begins with " and" so it can follow the " where 1=1" of unfinishedFrom; empty
    // inputs add nothing, and then every unfinished e-book matches.
    if (!categoryKey.isEmpty()) filter += QStringLiteral(" and a.EBOOK_KIND_ID=") + q(categoryKey);
    if (!trimmedName.isEmpty()) {
        QString doubled = trimmedName;
        // Quotes are doubled by hand instead of through q because the % wildcards must sit inside
        // the same literal: O'Neil becomes like '%O''Neil%'.
        doubled.replace(u'\'', QStringLiteral("''"));
        filter += QStringLiteral(" and a.EBOOK_NM like '%") + doubled + QStringLiteral("%'");
    }
    return filter;
}

QString ebookList(const QString& filter) {
    // The columns are id, name, page count, category description, sort number and category key;
    // the left join keeps e-books whose category row is missing, with a null description.
    return QStringLiteral(" select EBOOK_ID,EBOOK_NM") +
           QStringLiteral(" ,(select count(*) from EBOOK_T01 where EBOOK_ID=a.EBOOK_ID)") +
           QStringLiteral(" ,b.EBOOK_KIND_DESC,a.SORT_ID,a.EBOOK_KIND_ID") + unfinishedFrom(filter);
}

QString ebookUpdate(const QString& key, const QString& name, const QString& categoryKey,
                    const QString& sortText, const QString& userID, const Clock& clock) {
    return QStringLiteral(" update EBOOK_M02") + QStringLiteral(" set EBOOK_NM=") + q(name) +
           QStringLiteral(" ,EBOOK_KIND_ID=") + q(categoryKey) + QStringLiteral(" ,SORT_ID=") +
           numericValue(sortText) + modifyColumns(userID, clock) +
           QStringLiteral(" where EBOOK_ID=") + q(key);
}

QStringList ebookDeletes(const QStringList& keys) {
    // Two statements for the same keys: the e-book rows, then their page rows.
    return {QStringLiteral(" delete from EBOOK_M02") + QStringLiteral(" where EBOOK_ID in ") +
                keyList(keys),
            QStringLiteral(" delete from EBOOK_T01") + QStringLiteral(" where EBOOK_ID in ") +
                keyList(keys)};
}

QString ebookInsert(const QString& key, const QString& name, const QString& categoryKey,
                    const QString& userID, const Clock& clock) {
    // A new e-book starts with EBOOK_PIC_NUM 0, EBOOK_SOUND 1, SORT_ID 0 and an empty EBOOK_PATH,
    // which puts it in the unfinished lists.
    return QStringLiteral("Insert Into EBOOK_M02 ") + QStringLiteral(" ( ") +
           QStringLiteral(" EBOOK_ID, EBOOK_NM, EBOOK_PIC_NUM,EBOOK_KIND_ID,EBOOK_SOUND") +
           QStringLiteral(" ,SORT_ID,EBOOK_PATH") +
           QStringLiteral(
               " ,ENTRY_ID, ENTRY_DATE, ENTRY_TIME, MODIFY_ID, MODIFY_DATE, MODIFY_TIME ") +
           QStringLiteral(" ) Values ( ") + q(key) + QStringLiteral(" ,") + q(name) +
           QStringLiteral(" ,0") + QStringLiteral(" ,") + q(categoryKey) + QStringLiteral(" ,1") +
           QStringLiteral(" ,0") + QStringLiteral(" ,''") + auditValues(userID, clock) +
           QStringLiteral(" )");
}

QString soundTable() {
    return QStringLiteral(" select SOUND_ID,SOUND_NM,SOUND_FILE") +
           QStringLiteral(" from EBOOK_C01") + QStringLiteral(" order by SORT_ID,SOUND_ID");
}

namespace {
QString unfinishedFrom(const QString& filter) {
    // The shared tail of the unfinished lists: within equal SORT_ID values, higher EBOOK_ID values
    // come first.
    return QStringLiteral(" from EBOOK_M02 a") +
           QStringLiteral(" left join EBOOK_M01 b on a.EBOOK_KIND_ID=b.EBOOK_KIND_ID") +
           QStringLiteral(" where 1=1") +
           QStringLiteral(" and (EBOOK_PATH='' or EBOOK_PATH is null)") + filter +
           QStringLiteral(" order by a.SORT_ID,a.EBOOK_ID desc");
}

QString exportColumns() {
    // Six columns: id, name, page count, category description, then the name and file of the sound
    // that EBOOK_SOUND points to, null when no sound row matches.
    return QStringLiteral(" select EBOOK_ID,EBOOK_NM") +
           QStringLiteral(" ,(select count(*) from EBOOK_T01 where EBOOK_ID=a.EBOOK_ID)") +
           QStringLiteral(" ,b.EBOOK_KIND_DESC") +
           QStringLiteral(" ,(select SOUND_NM from EBOOK_C01 where SOUND_ID=a.EBOOK_SOUND)") +
           QStringLiteral(" ,(select SOUND_FILE from EBOOK_C01 where SOUND_ID=a.EBOOK_SOUND)");
}
}  // namespace

QString soundList(const QString& filter) {
    // The columns are id, name, the chosen sound's key and that sound's name.
    return QStringLiteral(
               " select EBOOK_ID,EBOOK_NM,a.EBOOK_SOUND,(select SOUND_NM from EBOOK_C01 where "
               "SOUND_ID=a.EBOOK_SOUND)") +
           unfinishedFrom(filter);
}

QString soundUpdate(const QString& key, const QString& soundId, const QString& userID,
                    const Clock& clock) {
    return QStringLiteral(" update EBOOK_M02") + QStringLiteral(" set EBOOK_SOUND=") + q(soundId) +
           modifyColumns(userID, clock) + QStringLiteral(" where EBOOK_ID=") + q(key);
}

QString exportList(const QString& filter) {
    return exportColumns() + QStringLiteral(" ,COPYRIGHT") + unfinishedFrom(filter);
}

QString previewList(const QString& filter) {
    return exportColumns() + unfinishedFrom(filter);
}

QString packagePictures(const QString& ebookId) {
    // Only the name and file of each page, in page order.
    return QStringLiteral(" select PIC_NM,PIC_FILE") + QStringLiteral(" from EBOOK_T01") +
           QStringLiteral(" where EBOOK_ID=") + q(ebookId) +
           QStringLiteral(" order by SORT_ID,PIC_ID");
}

QString generationUpdate(const QString& key, const QString& packageFolder, const QString& notice,
                         const QString& userID, const Clock& clock) {
    return QStringLiteral(" update EBOOK_M02") + QStringLiteral(" set EBOOK_PATH=") +
           q(packageFolder) + QStringLiteral(" ,COPYRIGHT=") + q(notice) +
           modifyColumns(userID, clock) + QStringLiteral(" where EBOOK_ID=") + q(key);
}

QString generatedList() {
    // Sorting by the category's sort number and key first keeps the generated e-books grouped by
    // category.
    return QStringLiteral(" select EBOOK_ID,EBOOK_NM") +
           QStringLiteral(" ,(select count(*) from EBOOK_T01 where EBOOK_ID=a.EBOOK_ID)") +
           QStringLiteral(" ,b.EBOOK_KIND_DESC,EBOOK_PATH") + QStringLiteral(" from EBOOK_M02 a") +
           QStringLiteral(" left join EBOOK_M01 b on a.EBOOK_KIND_ID=b.EBOOK_KIND_ID") +
           QStringLiteral(" where 1=1") +
           QStringLiteral(" and (EBOOK_PATH<>'' and EBOOK_PATH is not null)") +
           QStringLiteral(" order by b.SORT_ID,b.EBOOK_KIND_ID,a.SORT_ID,a.EBOOK_ID desc");
}

}  // namespace qbt::sql
