#include "add_batch.h"

#include "catalog.h"
#include "database.h"
#include "dialogs.h"

namespace qbt {

int insertWithDailyKeys(Database& db, const QString& table, const QString& keyField,
                        const Clock& clock, const std::vector<InsertForKey>& rows) {
    // All rows or none: a failed insert takes back the ones before it.
    int inserted = 0;
    const bool committed = db.inTransaction([&] {
        for (const InsertForKey& insert : rows) {
            const QString key = newDailyKey(db, table, keyField, QString(), clock);
            const bool ok = db.executeSql(insert(key));
            db.closeStatement();
            if (!ok) return false;
            ++inserted;
        }
        return true;
    });
    return committed ? inserted : -1;
}

AfterBatch askAfterBatch(Dialogs& dialogs, int inserted, const QString& title,
                         const QString& what) {
    // The database's error box has spoken; the entries stay for another try.
    if (inserted < 0) return AfterBatch::KeepEditing;
    if (inserted == 0) {
        dialogs.info(QStringLiteral("存檔前請先輸入資料，若要離開請按[取消]！"), title);
        return AfterBatch::KeepEditing;
    }
    const auto answer = dialogs.message(QStringLiteral("新增完成！") + QStringLiteral("\r\n") +
                                            QStringLiteral("離開請按[是]，繼續新增") + what +
                                            QStringLiteral("請按[否]。"),
                                        MsgIcon::Information, MsgButtons::YesNo, title);
    return answer == MsgAnswer::Yes ? AfterBatch::Close : AfterBatch::StartAgain;
}

}  // namespace qbt
