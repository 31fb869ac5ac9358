/*
 * Puts a white, accent-bordered frame with a label and a text-less progress bar at a fixed spot in
 * its parent, hidden until start. start raises and shows it, sets the bar's maximum and starts a
 * 100 ms timer whose ticks step the bar; stop halts the timer and hides the frame.
 */
#include "busy_frame.h"

#include "style.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

namespace qbt {

BusyFrame::BusyFrame(const QString& text, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("frmPrepare"));
    setGeometry(200, 250, 400, 100);
    setStyleSheet(
        QStringLiteral(
            "QFrame#frmPrepare { background:white; border:2px solid %1; border-radius:%2px; }")
            .arg(style::kAccent.name())
            .arg(style::kRadius));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(text, this);
    label->setObjectName(QStringLiteral("Label3"));
    pbar_ = new QProgressBar(this);
    pbar_->setObjectName(QStringLiteral("pbar"));
    pbar_->setTextVisible(false);
    layout->addWidget(label);
    layout->addWidget(pbar_);
    hide();
    Timer2_ = new QTimer(this);
    Timer2_->setObjectName(QStringLiteral("Timer2"));
    connect(Timer2_, &QTimer::timeout, this, [this] {
        // A busy bar, not a measure of progress.
        if (pbar_->value() >= pbar_->maximum()) pbar_->setValue(0);
        pbar_->setValue(pbar_->value() + 1);
    });
}

void BusyFrame::start(int maximum) {
    raise();
    show();
    pbar_->setMaximum(maximum);
    Timer2_->start(100);
}

void BusyFrame::stop() {
    Timer2_->stop();
    hide();
}

}  // namespace qbt
