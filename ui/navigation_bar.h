#pragma once

#include <QStringList>
#include <QWidget>

class QPushButton;

namespace qbt {

// A row of entries on the deep-blue bar; the entry of the window being shown is disabled and
// marked as current.
class NavigationBar : public QWidget {
    Q_OBJECT
  public:
    // Entries are named namePrefix + "_" + index (doPublishFunc_0 …).
    NavigationBar(const QString& namePrefix, const QStringList& captions, QWidget* parent);

    QPushButton* entry(int n) const;
    int count() const { return static_cast<int>(entries_.size()); }
    void markCurrentFunction(int n);

    static QStringList publishCaptions();

  Q_SIGNALS:
    void entryClicked(int n);

  private:
    QList<QPushButton*> entries_;
};

}  // namespace qbt
