#pragma once

#include <QPointer>
#include <QString>
#include <array>

class QWidget;

namespace qbt {

struct PublishContext;
class PublishForm;

// Switches between the publisher's main windows. Each window exists at most once; the new one
// is shown before the old one is unloaded, so the program always has a window while switching.
class PublishNavigator {
  public:
    enum Entry { Categories = 0, Ebooks, Sounds, Preview, Generate, TeachingGuide, Exit };

    explicit PublishNavigator(PublishContext& context);
    ~PublishNavigator();

    PublishForm* showForm(int entry);
    PublishForm* form(int entry) const;
    void goToPublishFunction(QWidget* caller, int n);

    QString teachingGuidePath() const;

  private:
    PublishForm* create(int entry);

    PublishContext& context_;
    std::array<QPointer<PublishForm>, 5> forms_;
};

}  // namespace qbt
