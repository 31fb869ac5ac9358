#pragma once

#include <QByteArrayView>
#include <QString>
#include <optional>

// How long an MP3 plays, read from the file itself: a narration's timing must match the audio a
// reading system plays, whatever a texts file claims.
namespace qbt {

// Milliseconds of audio in an MPEG audio stream (an ID3v2 tag in front skipped): its frames
// counted, or the count of its Xing/Info frame, less the encoder's delay and padding its LAME tag
// gives. Nullopt for anything that is not such a stream, or holds no audio.
std::optional<qint64> mp3Milliseconds(QByteArrayView bytes);
std::optional<qint64> mp3FileMilliseconds(const QString& file);

}  // namespace qbt
