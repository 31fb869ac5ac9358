#pragma once

#include "database.h"

#include <QObject>

class QComboBox;
class QLineEdit;
class QPushButton;
class QWidget;

namespace qbt {

// The category and name filters of the e-book lists, with their search button.
class EbookFilters : public QObject {
    Q_OBJECT
  public:
    // Placed on form at top (pixels); the search button is named searchName.
    EbookFilters(QWidget* form, int top, const QString& searchName);

    // Reads the categories and fills the category box ("全部" first).
    void load(Database& db);
    // The conditions of the list query; the name box gets its trimmed text back.
    QString condition();
    // What an empty list says: whenNone, or that nothing matches while a filter is set.
    QString emptyListText(const QString& whenNone) const;

    QComboBox* categoryBox() const { return cbosType_; }
    QLineEdit* nameBox() const { return txtsEbookNM_; }
    QPushButton* searchButton() const { return search_; }
    const ResultTable& categories() const { return categories_; }

  Q_SIGNALS:
    void searchRequested();

  private:
    QComboBox* cbosType_;
    QLineEdit* txtsEbookNM_;
    QPushButton* search_;
    ResultTable categories_;
};

}  // namespace qbt
