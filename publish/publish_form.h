#pragma once

#include <QWidget>

class QLabel;

namespace qbt {

struct PublishContext;
class NavigationBar;
class PublishNavigator;

// A main publisher window: the navigation bar on top, the caption rule, and the unload rule
// that keeps the one database connection open while another window takes over.
class PublishForm : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWidth = 800;  // 12000 × 8670 twips
    static constexpr int kHeight = 578;

    PublishForm(PublishContext& context, PublishNavigator& navigator, int entry,
                const QString& objectName, const QString& designCaption);

    NavigationBar* navigationBar() const { return nav_; }
    bool isUnloaded() const { return unloaded_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    // Places a heading with the window's own caption; returns its bottom edge.
    int headingBottom() const;

    PublishContext& context_;
    PublishNavigator& navigator_;
    NavigationBar* nav_;
    QLabel* heading_;

  private:
    bool unloaded_ = false;
};

}  // namespace qbt
