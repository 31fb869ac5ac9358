#include "narration.h"

#include "page_sound.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>
#include <algorithm>

namespace qbt {

Narration::Narration(std::vector<QString> voices, PageSound* turnSound, QObject* parent)
    : QObject(parent), voices_(std::move(voices)), turnSound_(turnSound) {
    due_.setSingleShot(true);
    wait_.setSingleShot(true);
    wait_.setTimerType(Qt::PreciseTimer);  // a coarse timer may end a wait 5 % early
    connect(&due_, &QTimer::timeout, this, &Narration::startVoice);
    connect(&wait_, &QTimer::timeout, this, [this] {
        waitLeftMs_ = -1;
        if (!reading_) return;
        if (current_ + 1 >= static_cast<int>(voices_.size()))
            setReading(false);  // the end of the book
        else
            Q_EMIT turnWanted();
    });
}

Narration::~Narration() = default;

bool Narration::hasVoices() const {
    return std::any_of(voices_.begin(), voices_.end(),
                       [](const QString& v) { return !v.isEmpty(); });
}

bool Narration::ensurePlayer() {
    if (!checked_) {
        checked_ = true;
        // Without an audio device the book stays silent, and reading turns on silent pages' time.
        if (!hasVoices() || QMediaDevices::audioOutputs().isEmpty()) return false;
        player_ = new QMediaPlayer(this);
        audio_ = new QAudioOutput(this);
        player_->setAudioOutput(audio_);
        connect(player_, &QMediaPlayer::mediaStatusChanged, this,
                [this](QMediaPlayer::MediaStatus status) {
                    if (status == QMediaPlayer::EndOfMedia) voiceEnded();
                });
        // A voice that cannot be played is a silent page.
        connect(player_, &QMediaPlayer::errorOccurred, this, [this] {
            if (speaking_ < 0 && !due_.isActive()) return;
            due_.stop();
            player_->stop();
            setSpeaking(-1);
            if (reading_) waitThenTurn(silentMs_);
        });
    }
    return player_ != nullptr;
}

void Narration::pageOpened(int index) {
    current_ = index;
    voiceDone_ = false;
    waitLeftMs_ = -1;
    due_.stop();
    wait_.stop();
    disconnect(turnSoundEnd_);
    if (player_) player_->stop();
    setSpeaking(-1);
    const QString voice = index >= 0 && index < static_cast<int>(voices_.size())
                              ? voices_[static_cast<size_t>(index)]
                              : QString();
    if (voice.isEmpty() || !QFileInfo(voice).isFile() || !ensurePlayer()) {
        // The cover opens the book at once; a page without a voice stays a while.
        if (reading_) waitThenTurn(index == 0 ? 0 : silentMs_);
        return;
    }
    // Loaded now, while the turn sound plays, so that it starts the moment that is over.
    player_->setSource(QUrl::fromLocalFile(voice));
    QMediaPlayer* turn = turnSound_ ? turnSound_->mediaPlayer() : nullptr;
    if (turn && turn->playbackState() == QMediaPlayer::PlayingState) {
        turnSoundEnd_ = connect(turn, &QMediaPlayer::playbackStateChanged, this,
                                [this](QMediaPlayer::PlaybackState state) {
                                    if (state != QMediaPlayer::PlayingState) startVoice();
                                });
        due_.start(kTurnSoundLongestMs);
    } else {
        startVoice();
    }
}

void Narration::startVoice() {
    due_.stop();
    disconnect(turnSoundEnd_);
    if (!player_ || player_->source().isEmpty() || voiceDone_) return;
    setSpeaking(current_);
    player_->play();
}

void Narration::voiceEnded() {
    if (speaking_ < 0) return;
    voiceDone_ = true;
    setSpeaking(-1);
    if (reading_) waitThenTurn(kAfterVoiceMs);
}

void Narration::waitThenTurn(int ms) {
    wait_.start(std::max(0, ms));
}

void Narration::setReading(bool reading) {
    if (reading == reading_) return;
    reading_ = reading;
    if (!reading) {
        // A pause: the voice holds where it is, a wait keeps what was left of it.
        if (wait_.isActive()) {
            waitLeftMs_ = wait_.remainingTime();
            wait_.stop();
        }
        if (player_ && player_->playbackState() == QMediaPlayer::PlayingState) player_->pause();
    } else if (player_ && player_->playbackState() == QMediaPlayer::PausedState) {
        player_->play();
    } else if (waitLeftMs_ >= 0) {
        waitThenTurn(waitLeftMs_);
        waitLeftMs_ = -1;
    } else if (speaking_ < 0 && !due_.isActive()) {
        // Nothing under way on this page: its voice was heard, or it has none.
        const bool hasVoice = current_ > 0 && current_ < static_cast<int>(voices_.size()) &&
                              !voices_[static_cast<size_t>(current_)].isEmpty() && player_;
        waitThenTurn(current_ == 0 || voiceDone_ ? 0 : hasVoice ? 0 : silentMs_);
        if (hasVoice && !voiceDone_) {
            wait_.stop();
            startVoice();
        }
    }
    Q_EMIT readingChanged(reading_);
}

void Narration::setSpeaking(int index) {
    if (speaking_ == index) return;
    speaking_ = index;
    Q_EMIT speakingChanged(index);
}

}  // namespace qbt
