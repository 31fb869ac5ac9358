#pragma once

#include "clock.h"

#include <QString>
#include <map>
#include <vector>

// A page's voice: the teacher reading it aloud, an MP3 beside the page in the e-book's picture
// folder, known to the catalog in a table of our own (EBOOK_T01_VOICE), whose rows go with their
// picture rows.
namespace qbt {

class Database;

struct PageVoice {
    QString file;  // its name in the picture folder
    double seconds = 0;
    bool operator==(const PageVoice&) const = default;
};

using PageVoices = std::map<qint64, PageVoice>;  // by PIC_ID

// The voice file of a page picture: "E1_3.jpg" -> "E1_3v.mp3".
QString voiceFileName(const QString& pictureFile);

bool hasPageVoices(Database& db);
// False when they cannot be read.
bool readPageVoices(Database& db, const QString& ebookId, PageVoices& voices);
// The voices of an e-book's pages in page order, one for every picture row (an empty file name
// where a page has none); empty when the catalog keeps no voices.
std::vector<PageVoice> pageVoicesInPageOrder(Database& db, const QString& ebookId);
// Records a page's voice, replacing the one it had.
bool savePageVoice(Database& db, const QString& ebookId, qint64 picId, const PageVoice& voice,
                   const QString& userID, const Clock& clock);
bool removePageVoice(Database& db, const QString& ebookId, qint64 picId);

namespace sql {
QString pageVoiceList(const QString& ebookId);
QString pageVoiceSave(const QString& ebookId, qint64 picId, const PageVoice& voice,
                      const QString& userID, const Clock& clock);
QString pageVoiceDelete(const QString& ebookId, qint64 picId);
}  // namespace sql

}  // namespace qbt
