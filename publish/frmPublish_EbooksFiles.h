#pragma once

#include <QDialog>

namespace qbt {

struct PublishContext;
class PublishNavigator;

// The picture maintenance view of one e-book (currentEbookID), shown modally by the e-book list.
class frmPublish_EbooksFiles : public QDialog {
    Q_OBJECT
public:
    frmPublish_EbooksFiles(PublishContext& context, PublishNavigator& navigator, QWidget* owner);

private:
    PublishContext& context_;
    PublishNavigator& navigator_;
};

}  // namespace qbt
