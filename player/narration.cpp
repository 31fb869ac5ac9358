#include "narration.h"

#include "page_sound.h"

#include <QAudioBuffer>
#include <QAudioDecoder>
#include <QAudioDevice>
#include <QAudioSink>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>
#include <algorithm>

namespace qbt {

Narration::Narration(std::vector<QString> voices, PageSound* turnSound, QObject* parent)
    : QObject(parent), voices_(std::move(voices)), turnSound_(turnSound) {
    format_.setSampleRate(44100);
    format_.setChannelCount(1);
    format_.setSampleFormat(QAudioFormat::Int16);
    due_.setSingleShot(true);
    wait_.setSingleShot(true);
    wait_.setTimerType(Qt::PreciseTimer);  // a coarse timer may end a wait 5 % early
    connect(&due_, &QTimer::timeout, this, &Narration::startVoice);
    tail_.setSingleShot(true);
    connect(&tail_, &QTimer::timeout, this, &Narration::voiceEnded);
    connect(&wait_, &QTimer::timeout, this, [this] {
        waitLeftMs_ = -1;
        if (!reading_) return;
        if (current_ + 1 >= static_cast<int>(voices_.size()))
            setReading(false);  // the end of the book
        else
            Q_EMIT turnWanted();
    });
}

Narration::~Narration() {
    if (sink_) sink_->stop();
    if (decoder_) decoder_->stop();
}

bool Narration::hasVoices() const {
    return std::any_of(voices_.begin(), voices_.end(),
                       [](const QString& v) { return !v.isEmpty(); });
}

bool Narration::canPlay() {
    if (!checked_) {
        checked_ = true;
        // Without an audio device the book stays silent, and reading turns on silent pages' time.
        device_ = hasVoices() && !QMediaDevices::audioOutputs().isEmpty();
    }
    return device_;
}

QString Narration::voiceOf(int index) const {
    if (index < 0 || index >= static_cast<int>(voices_.size())) return QString();
    const QString& voice = voices_[static_cast<size_t>(index)];
    return !voice.isEmpty() && QFileInfo(voice).isFile() ? voice : QString();
}

bool Narration::isPlaying() const {
    return sink_ && speaking_ >= 0 &&
           (sink_->state() == QAudio::ActiveState || sink_->state() == QAudio::IdleState);
}

bool Narration::isPaused() const {
    return sink_ && speaking_ >= 0 && sink_->state() == QAudio::SuspendedState;
}

qint64 Narration::inFlightUs() const {
    if (!sink_) return 0;
    return format_.durationForBytes(
        static_cast<qint32>(std::max<qsizetype>(0, sink_->bufferSize() - sink_->bytesFree())));
}

qint64 Narration::position() const {
    if (!sink_ || speaking_ < 0) return 0;
    return std::max<qint64>(0, sink_->processedUSecs() - inFlightUs()) / 1000;
}

Narration::Decoded* Narration::decodedFor(const QString& file) {
    for (const auto& d : decoded_)
        if (d->file == file) return d.get();
    decoded_.push_back(std::make_unique<Decoded>());
    decoded_.back()->file = file;
    return decoded_.back().get();
}

void Narration::decodeNext() {
    if (decoding_) return;
    // The shown page's voice first, then the next page's.
    for (const QString& file : {voiceOf(current_), voiceOf(current_ + 1)}) {
        if (file.isEmpty()) continue;
        Decoded* d = decodedFor(file);
        if (d->done || d->failed) continue;
        // A decoder of its own for each voice: no late signal of the last one can reach it.
        if (decoder_) decoder_->deleteLater();
        decoder_ = new QAudioDecoder(this);
        decoder_->setAudioFormat(format_);
        QAudioDecoder* decoder = decoder_;
        connect(decoder, &QAudioDecoder::bufferReady, this, [this, decoder] {
            const QAudioBuffer buffer = decoder->read();
            if (decoder == decoder_ && decoding_ && buffer.isValid())
                decoding_->pcm.append(buffer.constData<char>(), buffer.byteCount());
        });
        connect(decoder, &QAudioDecoder::finished, this, [this, decoder] {
            if (decoder == decoder_) decodingEnded(false);
        });
        connect(decoder, qOverload<QAudioDecoder::Error>(&QAudioDecoder::error), this,
                [this, decoder](QAudioDecoder::Error) {
                    if (decoder == decoder_) decodingEnded(true);
                });
        decoding_ = d;
        decoder_->setSource(QUrl::fromLocalFile(file));
        decoder_->start();
        return;
    }
}

void Narration::decodingEnded(bool failed) {
    Decoded* d = decoding_;
    if (!d) return;
    decoding_ = nullptr;
    decoder_->disconnect(this);
    decoder_->stop();
    d->failed = failed || d->pcm.isEmpty();
    d->done = !d->failed;
    if (startWhenDecoded_ && d->file == voiceOf(current_)) {
        startWhenDecoded_ = false;
        if (d->done)
            startVoice();
        else
            silentPage();
    }
    decodeNext();
}

void Narration::pageOpened(int index) {
    stopVoice();
    current_ = index;
    voiceDone_ = false;
    waitLeftMs_ = -1;
    tailLeftMs_ = -1;
    due_.stop();
    wait_.stop();
    const QString voice = voiceOf(index);
    if (!canPlay()) {
        if (reading_) waitThenTurn(index == 0 ? 0 : silentMs_);
        return;
    }
    // Only this page's voice and the next one's are kept.
    const QString next = voiceOf(index + 1);
    std::erase_if(decoded_, [&](const std::unique_ptr<Decoded>& d) {
        return d.get() != decoding_ && d->file != voice && d->file != next;
    });
    decodeNext();
    if (voice.isEmpty()) {
        // The cover opens the book at once; a page without a voice stays a while.
        if (reading_) waitThenTurn(index == 0 ? 0 : silentMs_);
        return;
    }
    // The turn sound has just been started: the voice follows when it is over.
    QMediaPlayer* turn = turnSound_ ? turnSound_->mediaPlayer() : nullptr;
    if (turn && turn->playbackState() == QMediaPlayer::PlayingState) {
        const qint64 length = turn->duration() > 0 ? turn->duration() : kTurnSoundLongestMs;
        due_.start(static_cast<int>(std::min<qint64>(length, kTurnSoundLongestMs)));
    } else {
        startVoice();
    }
}

void Narration::startVoice() {
    due_.stop();
    const QString file = voiceOf(current_);
    if (file.isEmpty() || voiceDone_ || speaking_ >= 0 || !canPlay()) return;
    Decoded* d = decodedFor(file);
    if (d->failed) {
        silentPage();
        return;
    }
    if (!d->done) {
        startWhenDecoded_ = true;
        decodeNext();
        return;
    }
    // A sink of its own for each voice, started on a whole voice in memory.
    sink_ = new QAudioSink(format_, this);
    QAudioSink* sink = sink_;
    // A small buffer: the voice starts at once, and its end is near when all of it is in.
    sink_->setBufferSize(format_.bytesForDuration(kBufferUs));
    connect(sink, &QAudioSink::stateChanged, this, [this, sink](QAudio::State state) {
        if (sink != sink_ || speaking_ < 0) return;
        if (state == QAudio::IdleState && source_.atEnd())
            tail_.start(static_cast<int>(inFlightUs() / 1000) + 1);  // what is still to be heard
        else if (state == QAudio::StoppedState && sink->error() != QAudio::NoError)
            voiceEnded();  // the device went away: the voice is over
    });
    source_.close();
    source_.setData(d->pcm);
    source_.open(QIODevice::ReadOnly);
    playingFile_ = file;
    setSpeaking(current_);
    sink_->start(&source_);
}

void Narration::stopVoice() {
    startWhenDecoded_ = false;
    tail_.stop();
    setSpeaking(-1);
    if (sink_) {
        QAudioSink* sink = sink_;
        sink_ = nullptr;
        sink->disconnect(this);
        sink->stop();
        sink->deleteLater();
    }
    source_.close();
}

void Narration::voiceEnded() {
    if (speaking_ < 0) return;
    voiceDone_ = true;
    stopVoice();
    if (reading_) waitThenTurn(kAfterVoiceMs);
}

void Narration::silentPage() {
    stopVoice();
    if (reading_) waitThenTurn(silentMs_);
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
        if (isPlaying()) {
            sink_->suspend();
            if (tail_.isActive()) {
                tailLeftMs_ = tail_.remainingTime();
                tail_.stop();
            }
        }
    } else if (isPaused()) {
        sink_->resume();
        if (tailLeftMs_ >= 0) tail_.start(tailLeftMs_);
        tailLeftMs_ = -1;
    } else if (waitLeftMs_ >= 0) {
        waitThenTurn(waitLeftMs_);
        waitLeftMs_ = -1;
    } else if (speaking_ < 0 && !due_.isActive() && !startWhenDecoded_) {
        // Nothing under way on this page: its voice was heard, or it has none.
        const bool voiceToCome = !voiceDone_ && !voiceOf(current_).isEmpty() && canPlay();
        if (voiceToCome)
            startVoice();
        else
            waitThenTurn(current_ == 0 || voiceDone_ ? 0 : silentMs_);
    }
    Q_EMIT readingChanged(reading_);
}

void Narration::setSpeaking(int index) {
    if (speaking_ == index) return;
    speaking_ = index;
    Q_EMIT speakingChanged(index);
}

}  // namespace qbt
