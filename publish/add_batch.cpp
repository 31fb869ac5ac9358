/*
 * Decides what an add dialog does after saving a batch, from the number of rows inserted and the
 * user's answer.
 */
#include "add_batch.h"

#include "dialogs.h"

namespace qbt {

AfterBatch askAfterBatch(Dialogs& dialogs, int inserted, const QString& title,
                         const QString& what) {
    // The database's error box has spoken; the entries stay for another try.
    if (inserted < 0) return AfterBatch::KeepEditing;
    // Zero rows means nothing was entered, so the user is told to enter data or press Cancel.
    if (inserted == 0) {
        dialogs.info(QStringLiteral("存檔前請先輸入資料，若要離開請按[取消]！"), title);
        return AfterBatch::KeepEditing;
    }
    const auto answer = dialogs.message(QStringLiteral("新增完成！") + QStringLiteral("\r\n") +
                                            QStringLiteral("離開請按[是]，繼續新增") + what +
                                            QStringLiteral("請按[否]。"),
                                        MsgIcon::Information, MsgButtons::YesNo, title);
    // Yes closes the dialog; No starts a fresh entry.
    return answer == MsgAnswer::Yes ? AfterBatch::Close : AfterBatch::StartAgain;
}

}  // namespace qbt
