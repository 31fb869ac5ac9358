#pragma once

#include <QDialog>
#include <QStringList>

class QPushButton;

namespace qbt {

struct PublishContext;
class ThumbnailGrid;

// Re-orders the pages of one e-book by dragging thumbnails; the order is saved on request.
class frmPublish_EbooksFilesSort : public QDialog {
    Q_OBJECT
  public:
    frmPublish_EbooksFilesSort(PublishContext& context, QWidget* owner);

    ThumbnailGrid* grid() const { return grid_; }
    QPushButton* saveButton() const { return lblSaveSort_; }
    QPushButton* cancelButton() const { return lblCancel_; }
    bool orderChanged() const { return orderChanged_; }
    const QStringList& workingOrder() const { return picIds_; }

    void saveOrder();
    void leave();

  private:
    void movePictures(int drop, const std::vector<int>& selection);

    PublishContext& context_;
    QString folder_;
    QStringList picIds_;  // the working list, in the order shown
    QStringList files_;
    bool orderChanged_ = false;
    ThumbnailGrid* grid_;
    QPushButton* lblSaveSort_;
    QPushButton* lblCancel_;
};

}  // namespace qbt
