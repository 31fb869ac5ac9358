#pragma once

#include <QHash>
#include <QImage>
#include <QPointF>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>
#include <vector>

namespace qbt {

// One view of the book: the cover or a page, each a whole 1024 × 750 spread.
struct Leaf {
    QString picture;  // full path
    QString name;     // shown on the placeholder when the picture cannot be read
};

// The open book: one spread scaled into the widget with its proportions kept, turned with a
// leaf folding over the spine. Input: a click near an outer edge, the wheel, a swipe (touch
// or mouse drag). The shown leaf changes at once; the fold is only drawn.
class BookView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kSpreadWidth = 1024;
    static constexpr int kSpreadHeight = 750;

    explicit BookView(QWidget* parent = nullptr);

    void setLeaves(std::vector<Leaf> leaves);
    int count() const { return static_cast<int>(leaves_.size()); }
    int current() const { return current_; }
    // Shows leaf index (clamped); a turn to another leaf emits turned().
    void showLeaf(int index, bool animate = true);
    void next() { showLeaf(current_ + 1); }
    void previous() { showLeaf(current_ - 1); }
    void first() { showLeaf(0); }
    void last() { showLeaf(count() - 1); }

    bool isTurning() const { return animation_.state() != QAbstractAnimation::Stopped; }
    void finishTurn();
    // The fold's timeline, for stepping through a turn.
    QVariantAnimation& turnAnimation() { return animation_; }
    // True when the leaf's picture cannot be shown and its placeholder is drawn instead.
    bool showsPlaceholder(int index);
    // Where the spread is drawn, in widget coordinates.
    QRectF spreadRect() const;

  Q_SIGNALS:
    void currentChanged(int index);
    void turned(int index);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

  private:
    struct Picture {
        QImage image;
        bool placeholder = false;
    };
    const Picture& picture(int index);
    QImage placeholderImage(const QString& name, QSize size) const;
    void preloadNeighbours();
    void gestureEnded(QPointF start, QPointF end);

    std::vector<Leaf> leaves_;
    int current_ = 0;
    int turnFrom_ = 0;
    QVariantAnimation animation_;
    QHash<int, Picture> cache_;  // pictures at the current drawing size
    QList<int> cacheOrder_;
    QSize cacheSize_;
    QPointF pressAt_;
    bool pressed_ = false;
    bool manyFingers_ = false;
    int wheelRest_ = 0;
    bool wheelDone_ = false;
    quint64 lastWheelAt_ = 0;
};

}  // namespace qbt
