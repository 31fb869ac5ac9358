#pragma once

#include "database.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace qbt {

struct PublishContext;

// Up to eight new, empty e-books at once, each with a name and a category.
class frmPublish_EbooksAdd : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kRows = 8;

    frmPublish_EbooksAdd(PublishContext& context, QWidget* owner);

    QLineEdit* nameBox(int i) const { return txtEbookNM_[i]; }
    QComboBox* categoryBox(int i) const { return cboType_[i]; }
    QPushButton* saveButton() const { return Image1_; }
    QPushButton* cancelButton() const { return Image2_; }

    void save();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    PublishContext& context_;
    ResultTable categories_;
    QLineEdit* txtEbookNM_[kRows];
    QComboBox* cboType_[kRows];
    QPushButton* Image1_;
    QPushButton* Image2_;
};

}  // namespace qbt
