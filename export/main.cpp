// QBT_Export: writes a generated e-book package as a file any reading system or printer takes.
//
//     QBT_Export epub PACKAGE_FOLDER OUT.epub
//     QBT_Export pdf PACKAGE_FOLDER OUT.pdf [--booklet]
//
// Exit code 0 when the file was written, 1 when it could not be (the reason on standard error),
// 2 for a wrong command line.
#include "epub_writer.h"
#include "export_book.h"
#include "pdf_writer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>

#include <cstdio>

namespace {

int usage() {
    std::fputs(
        "usage: QBT_Export epub PACKAGE_FOLDER OUT.epub\n"
        "       QBT_Export pdf PACKAGE_FOLDER OUT.pdf [--booklet]\n",
        stderr);
    return 2;
}

int fail(const QString& message) {
    std::fprintf(stderr, "%s\n", message.toUtf8().constData());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool epub = args.size() == 4 && args[1] == u"epub";
    const bool booklet = args.size() == 5 && args[4] == u"--booklet";
    const bool pdf = (args.size() == 4 || booklet) && args[1] == u"pdf";
    if (!epub && !pdf) return usage();
    const qbt::ExportBookResult read = qbt::readExportBook(args[2]);
    if (!read.book) return fail(read.error);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const qbt::Status written =
        epub ? qbt::writeEpub(*read.book, args[3], now)
             : qbt::writePdf(*read.book, args[3],
                             booklet ? qbt::PdfLayout::Booklet : qbt::PdfLayout::Pages, now);
    if (!written) return fail(written.error());
    return 0;
}
