#pragma once

#include "settings.h"

#include <QString>

class QWidget;

namespace qbt {

class Dialogs;

// Moves the window to the middle of its screen.
void centerForm(QWidget* form);

// Sets the caption from the product title, the design caption and the user name, and centres.
void setFormTitle(QWidget* form, const ProductSettings& settings, const QString& designCaption,
                  const QString& userName);

// Opens a document, folder or web address with its associated program. No command line is
// ever built from the path.
bool shellOpen(const QString& pathOrUrl);

// Copies one file to target (a file path, or an existing folder), with a progress window,
// asking before an existing file is replaced. False when not copied.
bool shellCopyFiles(const QString& source, const QString& target, Dialogs& dialogs,
                    QWidget* parent = nullptr);

}  // namespace qbt
