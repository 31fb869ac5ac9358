#include "export_book.h"
#include "export_fixture.h"
#include "pdf_writer.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace qbt;
using namespace qbt::test;

namespace {

const QDateTime kCreated(QDate(2026, 12, 13), QTime(10, 0, 0), Qt::UTC);

QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString info(const QString& pdf, const QString& field) {
    for (const QString& line : run(QStringLiteral("pdfinfo"), {pdf}).split(u'\n'))
        if (line.startsWith(field + u':')) return line.mid(field.size() + 1).trimmed();
    return {};
}

// The text of one page as pdftotext reads it (of its left or right half when asked), with every
// blank and line break taken out.
QString pageText(const QString& pdf, int page, int half = -1) {
    QStringList args = {QStringLiteral("-enc"), QStringLiteral("UTF-8"), QStringLiteral("-f"),
                        QString::number(page),  QStringLiteral("-l"),    QString::number(page)};
    if (half >= 0)
        args << QStringLiteral("-x") << QString::number(half * 421) << QStringLiteral("-y")
             << QStringLiteral("0") << QStringLiteral("-W") << QStringLiteral("421")
             << QStringLiteral("-H") << QStringLiteral("596");
    QString text = run(QStringLiteral("pdftotext"), args << pdf << QStringLiteral("-"));
    return text.remove(QRegularExpression(QStringLiteral("\\s")));
}

QString squeezed(QString text) {
    return text.remove(QRegularExpression(QStringLiteral("\\s")));
}

QString exportPdf(ExportFixture& f, const QString& package, PdfLayout layout) {
    const ExportBookResult read = readExportBook(package);
    EXPECT_TRUE(read.book.has_value()) << read.error.toStdString();
    const QString out = f.tmp.filePath(QStringLiteral("book.pdf"));
    const Status written = writePdf(*read.book, out, layout, kCreated);
    EXPECT_TRUE(written.ok()) << written.error().toStdString();
    return out;
}

}  // namespace

// A title page, then one A4 landscape page per picture: its JPEG byte for byte, its text
// extractable exactly (characters the font lacks included), every font embedded, a bookmark each.
TEST(Pdf, OnePagePerPictureWithItsJpegAndItsText) {
    ASSERT_FALSE(pdfFontFile().isEmpty());
    ExportFixture f;
    const QString hostile = QStringLiteral("\"小熊\" & <b>'朋友'</b> ../..\\ 😀 ︵直排︶「」");
    const std::vector<PageText> texts = {
        {QStringLiteral("小熊去野餐。\n第二行"), {}, false},
        {hostile, {}, false},
        {QString(), {}, false},
        {QStringLiteral("Teddy goes on a picnic today"), {}, false}};
    const QString title = QStringLiteral("小熊 & 朋友");
    const QString package = f.makePackage(4, texts, title, QStringLiteral("示範幼兒園"), true);
    const QString pdf = exportPdf(f, package, PdfLayout::Pages);

    EXPECT_EQ(info(pdf, QStringLiteral("Pages")), QStringLiteral("5"));
    EXPECT_TRUE(
        info(pdf, QStringLiteral("Page size")).startsWith(QStringLiteral("841.89 x 595.28")));
    EXPECT_EQ(info(pdf, QStringLiteral("Title")), title);
    const QStringList fonts = run(QStringLiteral("pdffonts"), {pdf}).split(u'\n').mid(2);
    int embedded = 0;
    for (const QString& line : fonts) {
        if (line.trimmed().isEmpty()) continue;
        EXPECT_TRUE(line.contains(QRegularExpression(QStringLiteral("\\syes\\s+yes\\s+yes\\s"))))
            << line.toStdString();
        ++embedded;
    }
    EXPECT_EQ(embedded, 1);

    EXPECT_TRUE(pageText(pdf, 1).contains(squeezed(title)));
    EXPECT_TRUE(pageText(pdf, 1).contains(QStringLiteral("示範幼兒園")));
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(pageText(pdf, k + 2), squeezed(texts[static_cast<size_t>(k)].text)) << k;

    const QString images = f.tmp.filePath(QStringLiteral("images"));
    QDir().mkpath(images);
    run(QStringLiteral("pdfimages"), {QStringLiteral("-all"), pdf, images + QStringLiteral("/p")});
    const QStringList extracted = QDir(images).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(extracted.size(), 4);
    for (int k = 0; k < 4; ++k) {
        QFile a(images + u'/' + extracted[k]);
        QFile b(package + QStringLiteral("/content/book/E1_%1.jpg").arg(k + 1));
        ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        EXPECT_TRUE(extracted[k].endsWith(QStringLiteral(".jpg")));
        EXPECT_EQ(a.readAll(), b.readAll()) << k;
    }
    // Bookmarks: the title and each page, in the outline's own objects.
    QFile raw(pdf);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray bytes = raw.readAll();
    EXPECT_EQ(bytes.count("/Dest ["), 5);
    EXPECT_TRUE(bytes.contains("/Outlines"));
    EXPECT_TRUE(bytes.contains("/Title <FEFF7B2C0020003100209801>"));  // 第 1 頁
}

// A text longer than its page's room goes on over pages of its own, all of it extractable.
TEST(Pdf, AVeryLongTextContinuesOnItsOwnPages) {
    ExportFixture f;
    QString text;
    for (int i = 0; i < 300; ++i) text += QStringLiteral("第%1句：小熊在草地上玩。").arg(i);
    const QString pdf = exportPdf(f, f.makePackage(1, {{text, {}, false}}), PdfLayout::Pages);
    const int pages = info(pdf, QStringLiteral("Pages")).toInt();
    EXPECT_GT(pages, 2);
    QString all;
    for (int p = 2; p <= pages; ++p) all += pageText(pdf, p);
    EXPECT_EQ(all, squeezed(text));
}

// The booklet: A5 pages two to an A4 sheet in folding order, blanks added to a multiple of four,
// so that sheets printed on both sides, folded and stapled read in order.
TEST(Pdf, BookletPagesComeInFoldingOrder) {
    struct Case {
        int pictures;
        std::vector<std::vector<QString>> sides;  // the texts of each A4 side, left to right
    };
    // Page 1 is the title page ("T"); pictures carry their letter.
    const Case cases[] = {
        {3, {{u"丙"_qs, u"T"_qs}, {u"甲"_qs, u"乙"_qs}}},
        {4,
         {{QString(), u"T"_qs},
          {u"甲"_qs, QString()},
          {QString(), u"乙"_qs},
          {u"丙"_qs, u"丁"_qs}}},
    };
    const QString letters = QStringLiteral("甲乙丙丁");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pictures);
        ExportFixture f;
        std::vector<PageText> texts;
        for (int k = 0; k < c.pictures; ++k) texts.push_back({letters.mid(k, 1), {}, false});
        const QString pdf =
            exportPdf(f, f.makePackage(c.pictures, texts, QStringLiteral("T")), PdfLayout::Booklet);
        ASSERT_EQ(info(pdf, QStringLiteral("Pages")).toInt(), static_cast<int>(c.sides.size()));
        EXPECT_TRUE(
            info(pdf, QStringLiteral("Page size")).startsWith(QStringLiteral("841.89 x 595.28")));
        for (size_t s = 0; s < c.sides.size(); ++s) {
            for (int half = 0; half < 2; ++half) {
                // The title page also names the maker and the notice after its title.
                QString got = pageText(pdf, static_cast<int>(s) + 1, half);
                got.remove(QStringLiteral("示範幼兒園製作，著作權來自小星星，非營利之用"));
                got.remove(QStringLiteral("示範幼兒園"));
                EXPECT_EQ(got, c.sides[s][static_cast<size_t>(half)])
                    << "side " << s + 1 << " half " << half;
            }
        }
    }
}
