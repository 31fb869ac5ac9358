/*
 * Declares the pre-generation reminder dialog, its confirmation flag and accessors to its three
 * buttons.
 */
#pragma once

#include <QDialog>

class QPushButton;

namespace qbt {

struct PublishContext;

// The reminder before generating: a generated e-book can no longer be edited.
class frmPublish_ExportMsg : public QDialog {
    Q_OBJECT
  public:
    frmPublish_ExportMsg(PublishContext& context, QWidget* owner);

    // True only when the start button closed the dialog.
    bool exportConfirmed() const { return exportConfirmed_; }
    QPushButton* startButton() const { return cmdStartExport_; }
    QPushButton* waitButton() const { return cmdNoWait_; }
    QPushButton* lawButton() const { return Label2_; }

    // The address that the law button hands to openDocument.
    static constexpr const char* kCopyrightLawPage =
        "https://law.moj.gov.tw/LawClass/LawAll.aspx?pcode=J0070017";

  private:
    PublishContext& context_;
    // Starts false, so closing through the window frame counts as not confirmed.
    bool exportConfirmed_ = false;
    QPushButton* cmdStartExport_;
    QPushButton* cmdNoWait_;
    QPushButton* Label2_;
};

}  // namespace qbt
