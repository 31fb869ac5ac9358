/*
 * Plays the page-turn sound, building its media player on the first request and only when the file
 * exists and, unless output is Always, an audio output device is present. Later requests reuse
 * that player or stay silent.
 */
#include "page_sound.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>

namespace qbt {

PageSound::PageSound(QString file, Output output, QObject* parent)
    : QObject(parent), file_(std::move(file)), output_(output) {}

PageSound::~PageSound() = default;

void PageSound::play() {
    ++requests_;
    // The check runs once, so a missing file or device at the first turn keeps every later turn
    // silent. requests_ still counts each call.
    if (!checked_) {
        checked_ = true;
        if (file_.isEmpty() || !QFileInfo(file_).isFile()) return;
        if (output_ == Output::WhenDeviceExists && QMediaDevices::audioOutputs().isEmpty()) return;
        player_ = new QMediaPlayer(this);
        audio_ = new QAudioOutput(this);
        player_->setAudioOutput(audio_);
        player_->setSource(QUrl::fromLocalFile(file_));
        // A sound that cannot be decoded leaves the book silent, nothing more.
        connect(player_, &QMediaPlayer::errorOccurred, this, [this] {
            if (player_) player_->stop();
        });
    }
    if (!player_) return;
    // A turn during a playing sound restarts it from zero.
    if (player_->playbackState() == QMediaPlayer::PlayingState) player_->setPosition(0);
    player_->play();
}

}  // namespace qbt
