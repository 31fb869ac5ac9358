/*
 * Writes a storybook as a PDF: a title page, then each page's picture with its text set beneath,
 * with text that will not fit continued on further pages, either one sheet per A4 landscape side
 * or as an A5 booklet with two halves per side. Writer first loads a Chinese font through HarfBuzz
 * and plans every sheet, wrapping text with the font's advances. It then streams the objects
 * through PdfFile, which numbers them in reserve order and records their offsets for the
 * cross-reference table. Drawing text marks each glyph used on the Font. This is why the font
 * subset, widths and ToUnicode map are written last, after every page.
 */
#include "pdf_writer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <hb-subset.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace qbt {

namespace {

// Points (1/72 inch).
constexpr double kA4Long = 841.89, kA4Short = 595.28;
// Distances from each edge of a half page to its picture and text.
constexpr double kMargin = 28;
// Space between the bottom of a picture and the top of its text.
constexpr double kGap = 10;
// Type sizes in points; planSheets shrinks text in steps of 2, from 16 down to 8.
constexpr double kTextSize = 16, kSmallestTextSize = 8;
// Line pitch as a multiple of the type size: 16 pt text advances 22.4 pt per line.
constexpr double kLeading = 1.4;

// The Kai face of Traditional Chinese, a TrueType collection on Debian.
const char* const kFontFiles[] = {"/usr/share/fonts/truetype/arphic/ukai.ttc"};
// Matched against each face's English family name, to pick the right face out of the collection.
const char* const kFontFamily = "AR PL UKai TW";

// Fixed two decimals with trailing zeros and dot removed, so 12.50 becomes "12.5", 3.00 becomes
// "3", and -0.001 rounds to "-0.00", which is reduced to "-0" and then returned as "0".
QByteArray number(double v) {
    QByteArray text = QByteArray::number(v, 'f', 2);
    while (text.endsWith('0')) text.chop(1);
    if (text.endsWith('.')) text.chop(1);
    return text == "-0" ? QByteArray("0") : text;
}

// A PDF text string: UTF-16BE with its byte-order mark, as hexadecimal.
QByteArray textString(const QString& text) {
    // The byte-order mark comes first, so "A" becomes <FEFF0041>.
    QByteArray bytes("\xFE\xFF", 2);
    // The text is iterated by QChar, so a character outside the BMP goes out as its two surrogate
    // code units.
    for (const QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() >> 8));
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
    }
    return '<' + bytes.toHex().toUpper() + '>';
}

// The result feeds /FlateDecode streams, which expect a bare zlib stream.
QByteArray deflated(const QByteArray& data) {
    return qCompress(data, 9).mid(4);  // qCompress puts the length before the zlib stream
}

// ---- the font ------------------------------------------------------------------------------

struct BlobDeleter {
    // The deleters let unique_ptr release HarfBuzz objects through their own destroy functions.
    void operator()(hb_blob_t* b) const { hb_blob_destroy(b); }
};
struct FaceDeleter {
    void operator()(hb_face_t* f) const { hb_face_destroy(f); }
};
struct FontDeleter {
    void operator()(hb_font_t* f) const { hb_font_destroy(f); }
};

// The embedded font: glyphs by character, their advances, and what was used (for the subset,
// the widths and the map back to characters).
class Font {
  public:
    // The blob is kept for as long as the face and font that read from it.
    bool load(const QString& file) {
        blob_.reset(hb_blob_create_from_file_or_fail(QFile::encodeName(file).constData()));
        if (!blob_) return false;
        // A TrueType collection holds several faces. The face whose English family name equals
        // kFontFamily is kept, and the rest are released.
        const unsigned faces = hb_face_count(blob_.get());
        for (unsigned i = 0; i < faces; ++i) {
            face_.reset(hb_face_create(blob_.get(), i));
            char name[128] = {};
            unsigned size = sizeof name;
            hb_ot_name_get_utf8(face_.get(), HB_OT_NAME_ID_FONT_FAMILY,
                                hb_language_from_string("en", -1), &size, name);
            if (QString::fromUtf8(name) == QLatin1String(kFontFamily)) break;
            face_.reset();
        }
        // When no face matches, or the file has no faces, face 0 is used.
        if (!face_) face_.reset(hb_face_create(blob_.get(), 0));
        font_.reset(hb_font_create(face_.get()));
        // A zero units-per-em would make every advance a division by zero, so load reports failure
        // in that case.
        upem_ = static_cast<int>(hb_face_get_upem(face_.get()));
        return upem_ > 0;
    }

    // The glyph of a character (0: the font has none) and its advance in 1000ths of an em.
    hb_codepoint_t glyph(char32_t c) {
        // When the font has no glyph for the character, g is 0, which is the font's .notdef glyph.
        hb_codepoint_t g = 0;
        if (!hb_font_get_nominal_glyph(font_.get(), c, &g)) g = 0;
        return g;
    }
    double advance(hb_codepoint_t g) {
        // The advance is divided by units per em and scaled to 1000, so an advance of 2048 in a
        // 2048-unit font gives 1000.
        return 1000.0 * hb_font_get_glyph_h_advance(font_.get(), g) / upem_;
    }
    // Every drawn glyph is kept for the subset and widths. Only the first character seen for a
    // glyph goes into the ToUnicode map, and glyph 0 is never mapped.
    void use(hb_codepoint_t g, char32_t c) {
        used_.insert(g);
        if (g != 0 && !unicode_.count(g)) unicode_[g] = c;
    }

    // Spaces are removed because a PDF font name cannot hold them. A fixed name is used when the
    // face has none.
    QByteArray postScriptName() const {
        char name[128] = {};
        unsigned size = sizeof name;
        hb_ot_name_get_utf8(face_.get(), HB_OT_NAME_ID_POSTSCRIPT_NAME,
                            hb_language_from_string("en", -1), &size, name);
        QByteArray ps(name);
        ps.replace(' ', "");
        return ps.isEmpty() ? QByteArray("ARPLUKaiTW") : ps;
    }

    // The font with the used glyphs only, at their own glyph numbers (the numbers the pages use).
    QByteArray subset() const {
        // Returns an empty array if HarfBuzz cannot build the input or the subset.
        hb_subset_input_t* input = hb_subset_input_create_or_fail();
        if (!input) return {};
        hb_set_t* glyphs = hb_subset_input_glyph_set(input);
        for (hb_codepoint_t g : used_) hb_set_add(glyphs, g);
        // RETAIN_GIDS keeps each glyph at its original number. The content streams write those
        // numbers as CIDs through /CIDToGIDMap /Identity, so renumbering would show the wrong
        // glyphs.
        hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
        hb_face_t* subset = hb_subset_or_fail(face_.get(), input);
        hb_subset_input_destroy(input);
        if (!subset) return {};
        // The subset face's blob is referenced and its bytes copied before both are released.
        hb_blob_t* blob = hb_face_reference_blob(subset);
        unsigned length = 0;
        const char* data = hb_blob_get_data(blob, &length);
        QByteArray bytes(data, static_cast<qsizetype>(length));
        hb_blob_destroy(blob);
        hb_face_destroy(subset);
        return bytes;
    }

    // head's bounding box, in 1000ths of an em.
    std::vector<double> boundingBox() const {
        // In the head table, bytes 36 to 43 hold xMin, yMin, xMax and yMax as signed big-endian
        // 16-bit values in font units.
        hb_blob_t* head = hb_face_reference_table(face_.get(), HB_TAG('h', 'e', 'a', 'd'));
        unsigned length = 0;
        const auto* d = reinterpret_cast<const unsigned char*>(hb_blob_get_data(head, &length));
        // Used as it stands when the head table is shorter than 44 bytes.
        std::vector<double> box = {0, -200, 1000, 900};
        if (length >= 44) {
            for (int i = 0; i < 4; ++i) {
                const auto v = static_cast<std::int16_t>((d[36 + 2 * i] << 8) | d[37 + 2 * i]);
                box[static_cast<size_t>(i)] = 1000.0 * v / upem_;
            }
        }
        hb_blob_destroy(head);
        return box;
    }
    // The values passed in are overwritten with the font's horizontal ascender and descender, in
    // 1000ths of an em; the descender is usually negative.
    void extents(double& ascent, double& descent) const {
        hb_font_extents_t e{};
        hb_font_get_h_extents(font_.get(), &e);
        ascent = 1000.0 * e.ascender / upem_;
        descent = 1000.0 * e.descender / upem_;
    }

    // Both sets are read by writeFont after all pages have been drawn.
    const std::set<hb_codepoint_t>& used() const { return used_; }
    const std::map<hb_codepoint_t, char32_t>& unicode() const { return unicode_; }

  private:
    std::unique_ptr<hb_blob_t, BlobDeleter> blob_;
    std::unique_ptr<hb_face_t, FaceDeleter> face_;
    std::unique_ptr<hb_font_t, FontDeleter> font_;
    int upem_ = 0;
    std::set<hb_codepoint_t> used_;
    std::map<hb_codepoint_t, char32_t> unicode_;
};

// ---- text layout ---------------------------------------------------------------------------

struct Line {
    // Holds one code point per entry of glyphs, which setLines relies on to pair each glyph with
    // its character.
    QString text;  // the characters exactly, for copying and searching
    std::vector<hb_codepoint_t> glyphs;
    double width = 0;  // in 1000ths of an em
};

// Breaks text into lines no wider than maxWidth (1000ths of an em): at line breaks, else after
// the last blank of a line of Latin words, else anywhere (Chinese has no blanks between words).
std::vector<Line> wrap(Font& font, const QString& text, double maxWidth) {
    std::vector<Line> lines;
    QString normal = text;
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    for (const QString& paragraph : normal.split(u'\n')) {
        Line line;
        // Index of the most recent blank, counted in code points; -1 when the line has none yet.
        int lastBlank = -1;  // index in line.text and line.glyphs
        // Working in UCS-4 keeps one glyph per character, even for characters that take two UTF-16
        // units.
        const QList<uint> codes = paragraph.toUcs4();
        for (const uint code : codes) {
            const auto c = static_cast<char32_t>(code);
            const hb_codepoint_t g = font.glyph(c);
            const double w = font.advance(g);
            // A character overflows only a line that already has glyphs, so one glyph wider than
            // maxWidth still gets a line to itself.
            if (line.width + w > maxWidth && !line.glyphs.empty()) {
                Line rest;
                // A blank at index 0 is not taken as a break point. When the overflowing character
                // is itself a blank, the line breaks before it and the blank starts the next line.
                if (lastBlank > 0 && c != U' ') {
                    // Carry the word begun after the blank to the next line.
                    const size_t from = static_cast<size_t>(lastBlank) + 1;
                    rest.glyphs.assign(line.glyphs.begin() + static_cast<std::ptrdiff_t>(from),
                                       line.glyphs.end());
                    line.glyphs.resize(from);
                    // The text is cut in code points, not QString indexes, so that the text and
                    // glyph halves split at the same place.
                    const QList<uint> chars = line.text.toUcs4();
                    line.text = QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.data()),
                                                  lastBlank + 1);
                    rest.text = QString::fromUcs4(
                        reinterpret_cast<const char32_t*>(chars.data()) + lastBlank + 1,
                        chars.size() - lastBlank - 1);
                    // Both widths are summed again from advances rather than worked out by
                    // subtraction.
                    line.width = 0;
                    for (hb_codepoint_t lg : line.glyphs) line.width += font.advance(lg);
                    for (hb_codepoint_t rg : rest.glyphs) rest.width += font.advance(rg);
                }
                lines.push_back(std::move(line));
                line = std::move(rest);
                // The carried word has no blank of its own yet.
                lastBlank = -1;
            }
            if (c == U' ') lastBlank = static_cast<int>(line.glyphs.size());
            line.glyphs.push_back(g);
            line.text += QString::fromUcs4(&c, 1);
            line.width += w;
        }
        // Each paragraph's last line is pushed even when empty, so blank lines in the text stay as
        // blank lines.
        lines.push_back(std::move(line));
    }
    return lines;
}

// ---- what a page shows ----------------------------------------------------------------------

struct Jpeg {
    // All three fields stay 0 when no frame header is found; writeImage rejects a zero width or
    // height.
    int width = 0, height = 0, components = 0;
    bool adobe = false;  // an Adobe APP14 marker: CMYK stored inverted
};

// Reads the frame header of a JPEG, bounded by its size.
Jpeg jpegInfo(const QByteArray& d) {
    // Walks marker segments from just after the SOI marker. Each segment's two-byte length
    // includes the length bytes themselves.
    Jpeg j;
    const auto byte = [&d](qsizetype i) { return static_cast<unsigned char>(d[i]); };
    qsizetype pos = 2;
    while (pos + 4 <= d.size()) {
        // A byte other than 0xFF where a marker should begin ends the scan.
        if (byte(pos) != 0xFF) return j;
        const int marker = byte(pos + 1);
        // Runs of 0xFF are fill bytes before a marker.
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        const int length = (byte(pos + 2) << 8) | byte(pos + 3);
        // A segment that claims to run past the data ends the scan, so no read goes out of bounds.
        if (length < 2 || pos + 2 + length > d.size()) return j;
        // APP14 segment whose payload starts with "Adobe".
        if (marker == 0xEE && length >= 7 && d.mid(pos + 4, 5) == "Adobe") j.adobe = true;
        // The SOF markers are 0xC0 to 0xCF except 0xC4, 0xC8 and 0xCC, which are not frame
        // headers.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && length >= 8) {
            // After the length come precision (pos+4), height, width and the component count.
            j.height = (byte(pos + 5) << 8) | byte(pos + 6);
            j.width = (byte(pos + 7) << 8) | byte(pos + 8);
            j.components = byte(pos + 9);
            return j;
        }
        // Entropy-coded data follows the start-of-scan marker and is not segmented, so the walk
        // stops there.
        if (marker == 0xDA) return j;
        pos += 2 + length;
    }
    return j;
}

struct Box {
    // One rectangle, with its origin at the lower-left as in PDF coordinates.
    double x, y, w, h;  // PDF coordinates: y from the bottom
};

// One page to set: a picture with its text, or text alone (a title, or the rest of a long text).
struct Sheet {
    // Sheets with no picture are drawn by drawText: the title page, or text continued from an
    // earlier picture.
    int picture = -1;  // index into the book's pages, -1: none
    std::vector<Line> lines;
    // Set per picture by planSheets, and carried over to that picture's continuation sheets.
    double textSize = kTextSize;
    bool title = false;
    // Only the title sheet and picture sheets have bookmarks, so continuation sheets get no
    // outline entry.
    QString bookmark;  // empty: none
};

// ---- the file ------------------------------------------------------------------------------

class PdfFile {
  public:
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // export leaves any earlier file in place.
    explicit PdfFile(const QString& path) : file_(path) {}
    bool open() {
        if (!file_.open(QIODevice::WriteOnly)) return false;
        // The second line is a comment with high-bit bytes, which marks the file as binary to
        // transfer tools.
        write("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
        return true;
    }
    // Objects are numbered 1, 2, 3 … in reserve order. The offset stays -1 until the object is
    // written.
    int reserve() {
        offsets_.push_back(-1);
        return static_cast<int>(offsets_.size());
    }
    void begin(int object) {
        // Records the byte position where the object starts, for its entry in the xref table.
        offsets_[static_cast<size_t>(object - 1)] = written_;
        write(QByteArray::number(object) + " 0 obj\n");
    }
    void object(int object, const QByteArray& body) {
        begin(object);
        write(body + "\nendobj\n");
    }
    void stream(int object, const QByteArray& dictionary, const QByteArray& data) {
        begin(object);
        // /Length is the size of the data as given, which is compressed whenever the caller has
        // already deflated it.
        write("<<" + dictionary + " /Length " + QByteArray::number(data.size()) + ">>\nstream\n");
        write(data);
        write("\nendstream\nendobj\n");
    }
    // Must be called after every reserved object has been written. A slot still at -1 makes finish
    // fail without committing, and the temporary file is dropped.
    bool finish(int catalog, int info) {
        const qint64 xref = written_;
        // Entry 0 is the head of the free list. Each entry is exactly 20 bytes: a 10-digit offset,
        // generation, type and a two-byte line end.
        write("xref\n0 " + QByteArray::number(offsets_.size() + 1) + "\n0000000000 65535 f \n");
        for (const qint64 offset : offsets_) {
            if (offset < 0) return false;
            write(QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n");
        }
        write("trailer\n<< /Size " + QByteArray::number(offsets_.size() + 1) + " /Root " +
              QByteArray::number(catalog) + " 0 R /Info " + QByteArray::number(info) +
              " 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n");
        // Also fails when any earlier write fell short.
        return ok_ && file_.commit();
    }

  private:
    void write(const QByteArray& bytes) {
        if (file_.write(bytes) != bytes.size()) ok_ = false;
        // Counted even when a write fails, so the offsets stay consistent; ok_ then makes finish
        // fail anyway.
        written_ += bytes.size();
    }
    QSaveFile file_;
    std::vector<qint64> offsets_;
    qint64 written_ = 0;
    bool ok_ = true;
};

// An indirect reference to generation 0, the only generation this writer uses.
QByteArray ref(int object) {
    return QByteArray::number(object) + " 0 R";
}

class Writer {
  public:
    // The booklet layout's half width is 420.945 pt, an A5 portrait page. The media box is always
    // the full A4 landscape sheet.
    Writer(const ExportBook& book, PdfLayout layout) : book_(book), layout_(layout) {
        // A4 landscape, or an A5 portrait half of one.
        pageWidth_ = layout == PdfLayout::Pages ? kA4Long : kA4Long / 2;
        pageHeight_ = kA4Short;
    }

    Status write(const QString& outFile, const QDateTime& created) {
        // The font must load before planSheets, because wrapping measures each glyph's advance.
        const QString fontFile = pdfFontFile();
        if (fontFile.isEmpty() || !font_.load(fontFile))
            return Status::failure(QStringLiteral("找不到列印用的中文字型（") +
                                   QLatin1String(kFontFamily) + QStringLiteral("）。"));
        planSheets();
        PdfFile pdf(outFile);
        if (!pdf.open())
            return Status::failure(QStringLiteral("無法寫入 PDF 檔案：") +
                                   QDir::toNativeSeparators(outFile));
        // Reserved first, so the catalog is object 1 and these nine get fixed numbers that later
        // objects can refer to before they are written.
        const int catalog = pdf.reserve(), pages = pdf.reserve(), type0 = pdf.reserve(),
                  cidFont = pdf.reserve(), descriptor = pdf.reserve(), fontFile2 = pdf.reserve(),
                  toUnicode = pdf.reserve(), info = pdf.reserve(), outlines = pdf.reserve();
        font0_ = type0;

        // The sides that go to the printer: one per sheet, or two sheets' halves per side.
        std::vector<std::vector<int>> sides;  // indexes into sheets_, -1 for a blank half
        if (layout_ == PdfLayout::Pages) {
            for (int i = 0; i < static_cast<int>(sheets_.size()); ++i) sides.push_back({i});
        } else {
            // Booklet: the sheet count is rounded up to a multiple of 4 and imposed for folding.
            // With 5 sheets n is 8, giving the sides {blank, 1st}, {2nd, blank}, {blank, 3rd},
            // {4th, 5th}.
            const int n = static_cast<int>((sheets_.size() + 3) / 4 * 4);
            const auto at = [this](int k) {  // page k from 1, blank beyond the book
                return k <= static_cast<int>(sheets_.size()) ? k - 1 : -1;
            };
            for (int s = 0; s < n / 4; ++s) {
                // Each sheet of paper carries two sides; a side's left half is the later page and
                // its right half the earlier one.
                sides.push_back({at(n - 2 * s), at(1 + 2 * s)});
                sides.push_back({at(2 + 2 * s), at(n - 1 - 2 * s)});
            }
        }
        std::vector<int> pageObjects;
        // The map is ordered by sheet index, so bookmarks follow reading order even when the
        // booklet shuffles the sides.
        std::map<int, int> sheetPage;  // sheet index -> page object
        for (const std::vector<int>& side : sides) {
            const int page = pdf.reserve(), content = pdf.reserve();
            QByteArray drawing, images;
            for (size_t half = 0; half < side.size(); ++half) {
                if (side[half] < 0) continue;
                // The second half of a side is shifted right by one page width.
                const double left = static_cast<double>(half) * pageWidth_;
                const Sheet& sheet = sheets_[static_cast<size_t>(side[half])];
                sheetPage[side[half]] = page;
                if (sheet.picture >= 0) {
                    const int image = pdf.reserve();
                    // The resource name comes from the image's object number, so it is unique
                    // across the file.
                    const QByteArray name = "/Im" + QByteArray::number(image);
                    if (!writeImage(pdf, image, sheet, left, name, drawing))
                        return Status::failure(
                            QStringLiteral("無法讀取頁面圖片：") +
                            QDir::toNativeSeparators(
                                book_.pages[static_cast<size_t>(sheet.picture)].picture));
                    images += name + ' ' + ref(image) + ' ';
                } else {
                    drawText(sheet, left, drawing);
                }
            }
            // Page content is compressed; every page shares the single font F1.
            pdf.stream(content, " /Filter /FlateDecode", deflated(drawing));
            QByteArray resources = "<< /Font << /F1 " + ref(type0) + " >>";
            if (!images.isEmpty()) resources += " /XObject << " + images + ">>";
            resources += " >>";
            // Both layouts use the same A4 landscape media box: one landscape page, or two A5
            // halves side by side.
            pdf.object(page, "<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 " +
                                 number(kA4Long) + ' ' + number(kA4Short) + "] /Resources " +
                                 resources + " /Contents " + ref(content) + " >>");
            pageObjects.push_back(page);
        }
        QByteArray kids;
        for (int p : pageObjects) kids += ref(p) + ' ';
        pdf.object(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " +
                              QByteArray::number(pageObjects.size()) + " >>");
        // The outlines can only be written here, once every sheet has its page object.
        writeOutlines(pdf, outlines, sheetPage);
        // The font comes after all pages, because drawing them is what fills the font's used-glyph
        // set.
        writeFont(pdf, type0, cidFont, descriptor, fontFile2, toUnicode);
        pdf.object(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " /Outlines " +
                                ref(outlines) + " /PageMode /UseOutlines /Lang " +
                                textString(book_.language) +
                                " /ViewerPreferences << /DisplayDocTitle true >> >>");
        // The creation date is converted to UTC and written in PDF date form, with a Z suffix.
        pdf.object(info, "<< /Title " + textString(book_.title) + " /Author " +
                             textString(book_.creator) + " /Subject " + textString(book_.rights) +
                             " /Producer (QBT_Export) /CreationDate (D:" +
                             created.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() +
                             "Z) >>");
        if (!pdf.finish(catalog, info))
            return Status::failure(QStringLiteral("無法寫入 PDF 檔案：") +
                                   QDir::toNativeSeparators(outFile));
        return Status::success();
    }

  private:
    // Usable width of one half page: 785.89 pt for A4 landscape, 364.945 pt for A5.
    double textWidth() const { return pageWidth_ - 2 * kMargin; }

    // The sheets: a title page, then each picture with its text; text that does not fit under
    // its picture even in the smallest size goes on to pages of its own.
    void planSheets() {
        Sheet title;
        title.title = true;
        // The title sheet always gets a bookmark, falling back to a fixed label when the book has
        // no title.
        title.bookmark = book_.title.isEmpty() ? QStringLiteral("書名頁") : book_.title;
        sheets_.push_back(title);
        for (int i = 0; i < static_cast<int>(book_.pages.size()); ++i) {
            const ExportPage& page = book_.pages[static_cast<size_t>(i)];
            Sheet sheet;
            sheet.picture = i;
            bool ok = false;
            // A numeric page number is shown without its leading zeros ("07" becomes 7); anything
            // else is shown as written.
            const int shown = page.number.toInt(&ok);
            sheet.bookmark =
                QStringLiteral("第 %1 頁").arg(ok ? QString::number(shown) : page.number);
            // Text made only of whitespace counts as none, so such pages are all picture.
            const QString text = page.texts.text.trimmed().isEmpty() ? QString() : page.texts.text;
            // At most 40 % of the height for the text; smaller type before more pages.
            const double room = 0.4 * (pageHeight_ - 2 * kMargin);
            std::vector<Line> lines;
            double size = kTextSize;
            // The sizes tried are 16, 14, 12, 10 and 8, stopping at the first size whose lines fit
            // the room. With no text the loop is skipped, leaving no lines at size 16.
            for (; !text.isEmpty(); size -= 2) {
                // The width limit is in 1000ths of an em at this size: 364.945 pt at 16 pt gives
                // 22809, about 22 full-width characters.
                lines = wrap(font_, text, 1000 * textWidth() / size);
                if (static_cast<double>(lines.size()) * size * kLeading <= room ||
                    size <= kSmallestTextSize)
                    break;
            }
            // At least one line stays under the picture. At 16 pt, 215.712 / 22.4 gives 9 lines;
            // at 8 pt it gives 19.
            const auto fits = static_cast<size_t>(std::max(1.0, room / (size * kLeading)));
            sheet.textSize = size;
            std::vector<Line> rest;
            if (lines.size() > fits) {
                rest.assign(
                    std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(fits)),
                    std::make_move_iterator(lines.end()));
                lines.resize(fits);
            }
            sheet.lines = std::move(lines);
            sheets_.push_back(std::move(sheet));
            // A continuation sheet uses the whole text height: at 8 pt, 539.28 / 11.2 gives 48
            // lines per sheet.
            const auto perPage =
                static_cast<size_t>(std::max(1.0, (pageHeight_ - 2 * kMargin) / (size * kLeading)));
            for (size_t from = 0; from < rest.size(); from += perPage) {
                Sheet more;
                more.textSize = size;
                const size_t to = std::min(rest.size(), from + perPage);
                more.lines.assign(rest.begin() + static_cast<std::ptrdiff_t>(from),
                                  rest.begin() + static_cast<std::ptrdiff_t>(to));
                sheets_.push_back(std::move(more));
            }
        }
    }

    // Lines centred in a band of the page from top downwards; each line carries its exact
    // characters (ActualText), so copying gives back what was typed, even where the font has no
    // glyph.
    void setLines(const std::vector<Line>& lines, double size, double left, double top,
                  QByteArray& out) {
        // The first baseline sits one type size below the top of the band.
        double baseline = top - size;
        for (const Line& line : lines) {
            const double width = line.width * size / 1000;
            // A line wider than the text width starts at the left margin instead of moving left of
            // it.
            const double x = left + kMargin + std::max(0.0, (textWidth() - width) / 2);
            QByteArray glyphs;
            const QList<uint> chars = line.text.toUcs4();
            for (size_t i = 0; i < line.glyphs.size(); ++i) {
                const hb_codepoint_t g = line.glyphs[i];
                // Recording each glyph as it is drawn means only glyphs on a page are embedded.
                // The character is taken by index, since wrap keeps glyphs and code points one for
                // one.
                font_.use(g, i < static_cast<size_t>(chars.size())
                                 ? static_cast<char32_t>(chars[static_cast<qsizetype>(i)])
                                 : U' ');
                // Each glyph is written as a four-digit hex code, the two-byte code that
                // Identity-H maps directly to a CID.
                glyphs += QByteArray::number(g, 16).rightJustified(4, '0').toUpper();
            }
            // A marked-content span with ActualText wraps each line, and its text ends in a
            // newline so copied lines stay separate.
            out += "/Span << /ActualText " + textString(line.text + u'\n') + " >> BDC\nBT /F1 " +
                   number(size) + " Tf " + number(x) + ' ' + number(baseline) + " Td <" + glyphs +
                   "> Tj ET\nEMC\n";
            baseline -= size * kLeading;
        }
    }

    void drawText(const Sheet& sheet, double left, QByteArray& out) {
        const double top = pageHeight_ - kMargin;
        if (!sheet.title) {
            setLines(sheet.lines, sheet.textSize, left, top, out);
            return;
        }
        // The title page: the title large, the maker, the notice.
        double y = pageHeight_ * 0.68;
        const auto block = [&](const QString& text, double size) {
            if (text.isEmpty()) return;
            const std::vector<Line> lines = wrap(font_, text, 1000 * textWidth() / size);
            setLines(lines, size, left, y, out);
            y -= static_cast<double>(lines.size()) * size * kLeading + size;
        };
        block(book_.title, layout_ == PdfLayout::Pages ? 36 : 28);
        block(book_.creator, 20);
        block(book_.rights, 12);
    }

    bool writeImage(PdfFile& pdf, int image, const Sheet& sheet, double left,
                    const QByteArray& name, QByteArray& out) {
        // The picture is expected to be a JPEG. Its bytes are embedded unchanged, and DCTDecode
        // lets the viewer decode them.
        QFile file(book_.pages[static_cast<size_t>(sheet.picture)].picture);
        if (!file.open(QIODevice::ReadOnly)) return false;
        const QByteArray jpeg = file.readAll();
        const Jpeg j = jpegInfo(jpeg);
        // Only gray, RGB and CMYK frames have a matching device colour space.
        if (j.width <= 0 || j.height <= 0 ||
            (j.components != 1 && j.components != 3 && j.components != 4))
            return false;
        QByteArray dictionary = " /Type /XObject /Subtype /Image /Width " +
                                QByteArray::number(j.width) + " /Height " +
                                QByteArray::number(j.height) + " /BitsPerComponent 8 /ColorSpace " +
                                (j.components == 1   ? "/DeviceGray"
                                 : j.components == 3 ? "/DeviceRGB"
                                                     : "/DeviceCMYK") +
                                " /Filter /DCTDecode";
        // Adobe-written CMYK JPEGs store inverted values, so the Decode array flips every channel
        // back.
        if (j.components == 4 && j.adobe) dictionary += " /Decode [1 0 1 0 1 0 1 0]";
        pdf.stream(image, dictionary, jpeg);

        // The picture as large as the page allows above its text, proportions kept.
        const double textHeight =
            sheet.lines.empty()
                ? 0
                : static_cast<double>(sheet.lines.size()) * sheet.textSize * kLeading + kGap;
        const double roomW = textWidth(), roomH = pageHeight_ - 2 * kMargin - textHeight;
        // The smaller scale keeps the proportions. A 1200 × 900 picture on A5 with that text gets
        // min(0.304, 0.513), so it is drawn at about 365 × 274 pt.
        const double scale = std::min(roomW / j.width, roomH / j.height);
        const double w = j.width * scale, h = j.height * scale;
        const double x = left + kMargin + (roomW - w) / 2;
        // The picture is centred across the page and placed against the top margin.
        const double y = pageHeight_ - kMargin - h;
        out += "q " + number(w) + " 0 0 " + number(h) + ' ' + number(x) + ' ' + number(y) + " cm " +
               name + " Do Q\n";
        // Adding 0.2 × size to the top puts the first baseline 0.8 × size plus kGap below the
        // picture.
        setLines(sheet.lines, sheet.textSize, left, y - kGap + sheet.textSize * 0.2, out);
        return true;
    }

    void writeOutlines(PdfFile& pdf, int outlines, const std::map<int, int>& sheetPage) {
        // Sheets without a bookmark are left out, so continuation sheets never appear in the
        // outline.
        std::vector<std::pair<QString, int>> items;  // title, page object
        for (const auto& [sheet, page] : sheetPage) {
            const QString& title = sheets_[static_cast<size_t>(sheet)].bookmark;
            if (!title.isEmpty()) items.emplace_back(title, page);
        }
        std::vector<int> objects;
        // Reserved up front so each item can refer to its neighbours' numbers before they are
        // written.
        for (size_t i = 0; i < items.size(); ++i) objects.push_back(pdf.reserve());
        for (size_t i = 0; i < items.size(); ++i) {
            QByteArray item = "<< /Title " + textString(items[i].first) + " /Parent " +
                              ref(outlines) + " /Dest [" + ref(items[i].second) + " /Fit]";
            if (i > 0) item += " /Prev " + ref(objects[i - 1]);
            if (i + 1 < items.size()) item += " /Next " + ref(objects[i + 1]);
            pdf.object(objects[i], item + " >>");
        }
        // The count of top-level items goes in /Count, and its positive value shows the outline
        // open.
        QByteArray root = "<< /Type /Outlines /Count " + QByteArray::number(items.size());
        if (!objects.empty())
            root += " /First " + ref(objects.front()) + " /Last " + ref(objects.back());
        pdf.object(outlines, root + " >>");
    }

    void writeFont(PdfFile& pdf, int type0, int cidFont, int descriptor, int fontFile2,
                   int toUnicode) {
        // A subset's name begins with six capital letters of its own.
        QByteArray tag;
        QByteArray usedList;
        for (hb_codepoint_t g : font_.used()) usedList += QByteArray::number(g) + ',';
        const QByteArray digest = QCryptographicHash::hash(usedList, QCryptographicHash::Md5);
        for (int i = 0; i < 6; ++i)
            tag += static_cast<char>('A' + static_cast<unsigned char>(digest[i]) % 26);
        const QByteArray name = tag + '+' + font_.postScriptName();

        const QByteArray subset = font_.subset();
        // /Length1 is the subset's size before compression. An empty subset is still written, with
        // /Length1 0.
        pdf.stream(fontFile2, " /Filter /FlateDecode /Length1 " + QByteArray::number(subset.size()),
                   deflated(subset));
        const std::vector<double> box = font_.boundingBox();
        // The fallbacks are replaced by the values extents() reads from the font.
        double ascent = 880, descent = -120;
        font_.extents(ascent, descent);
        // Flags 4 marks the font as symbolic. CapHeight reuses the ascent.
        pdf.object(descriptor, "<< /Type /FontDescriptor /FontName /" + name +
                                   " /Flags 4 /FontBBox [" + number(box[0]) + ' ' + number(box[1]) +
                                   ' ' + number(box[2]) + ' ' + number(box[3]) +
                                   "] /ItalicAngle 0 /Ascent " + number(ascent) + " /Descent " +
                                   number(descent) + " /CapHeight " + number(ascent) +
                                   " /StemV 80 /FontFile2 " + ref(fontFile2) + " >>");
        QByteArray widths;
        // Each used glyph's own width, so that PDF advances match the advances wrap measured. Any
        // CID not listed takes /DW 1000.
        for (hb_codepoint_t g : font_.used())
            widths += QByteArray::number(g) + " [" + number(font_.advance(g)) + "] ";
        pdf.object(cidFont,
                   "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + name +
                       " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
                       " /FontDescriptor " +
                       ref(descriptor) + " /DW 1000 /W [" + widths + "] /CIDToGIDMap /Identity >>");
        // Each glyph back to its character, for text extraction where no ActualText is read.
        QByteArray cmap =
            "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
            "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
            "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
            "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
        // Pairs are in ascending glyph order, taken from the map.
        std::vector<std::pair<hb_codepoint_t, char32_t>> pairs(font_.unicode().begin(),
                                                               font_.unicode().end());
        // The mappings go in blocks of at most 100, the most that one beginbfchar section may
        // hold.
        for (size_t from = 0; from < pairs.size(); from += 100) {
            const size_t to = std::min(pairs.size(), from + 100);
            cmap += QByteArray::number(to - from) + " beginbfchar\n";
            for (size_t i = from; i < to; ++i) {
                const char32_t c = pairs[i].second;
                // A character outside the BMP becomes a surrogate pair, so its destination has 8
                // hex digits instead of 4.
                const QString s = QString::fromUcs4(&c, 1);
                QByteArray utf16;
                for (const QChar q : s) {
                    utf16.append(static_cast<char>(q.unicode() >> 8));
                    utf16.append(static_cast<char>(q.unicode() & 0xFF));
                }
                cmap += '<' +
                        QByteArray::number(pairs[i].first, 16).rightJustified(4, '0').toUpper() +
                        "> <" + utf16.toHex().toUpper() + ">\n";
            }
            cmap += "endbfchar\n";
        }
        cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
        pdf.stream(toUnicode, " /Filter /FlateDecode", deflated(cmap));
        // Identity-H makes each two-byte code in the content streams the CID itself, and the CID
        // is the glyph number.
        pdf.object(type0, "<< /Type /Font /Subtype /Type0 /BaseFont /" + name +
                              " /Encoding /Identity-H /DescendantFonts [" + ref(cidFont) +
                              "] /ToUnicode " + ref(toUnicode) + " >>");
    }

    const ExportBook& book_;
    PdfLayout layout_;
    double pageWidth_ = kA4Long, pageHeight_ = kA4Short;
    Font font_;
    int font0_ = 0;
    std::vector<Sheet> sheets_;
};

}  // namespace

// Returns the first listed font file that exists, or an empty string, which write reports as a
// missing font.
QString pdfFontFile() {
    for (const char* file : kFontFiles)
        if (QFileInfo(QString::fromLatin1(file)).isFile()) return QString::fromLatin1(file);
    return {};
}

Status writePdf(const ExportBook& book, const QString& outFile, PdfLayout layout,
                const QDateTime& created) {
    // A book with no pages is refused before any file is opened.
    if (book.pages.empty())
        return Status::failure(QStringLiteral("這本電子書沒有可以匯出的頁面。"));
    return Writer(book, layout).write(outFile, created);
}

}  // namespace qbt
