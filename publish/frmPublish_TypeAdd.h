#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace qbt {

struct PublishContext;

// Up to eight new categories at once, each with a name and an optional sort number.
class frmPublish_TypeAdd : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kRows = 8;

    frmPublish_TypeAdd(PublishContext& context, QWidget* owner);

    QLineEdit* nameBox(int i) const { return txtEbookTypeNM_[i]; }
    QLineEdit* sortBox(int i) const { return txtDataSEQ_[i]; }
    QPushButton* saveButton() const { return Image1_; }
    QPushButton* cancelButton() const { return Image2_; }

    void save();

  private:
    PublishContext& context_;
    QLineEdit* txtEbookTypeNM_[kRows];
    QLineEdit* txtDataSEQ_[kRows];
    QPushButton* Image1_;
    QPushButton* Image2_;
};

}  // namespace qbt
