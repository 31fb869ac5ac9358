#pragma once

#include <QString>
#include <functional>
#include <vector>

namespace qbt {

class Dialogs;

enum class AfterBatch { KeepEditing, Close, StartAgain };

// The end of an add dialog's save: a failed batch or nothing saved (keep editing), or done and the
// user's next step.
// what names the things added ("分類", "電子書").
AfterBatch askAfterBatch(Dialogs& dialogs, int inserted, const QString& title, const QString& what);

}  // namespace qbt
