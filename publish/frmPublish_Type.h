#pragma once

#include <QWidget>

namespace qbt {

struct PublishContext;

// The publisher's first window: the category list.
class frmPublish_Type : public QWidget {
    Q_OBJECT
public:
    explicit frmPublish_Type(PublishContext& context, QWidget* parent = nullptr);

    static constexpr int kWidth = 800;  // 12000 × 8670 twips
    static constexpr int kHeight = 578;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    PublishContext& context_;
};

}  // namespace qbt
