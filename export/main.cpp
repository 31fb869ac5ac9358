// QBT_Export: writes a generated e-book package as a file any reading system or printer takes.
//
//     QBT_Export epub PACKAGE_FOLDER OUT.epub
//
// Exit code 0 when the file was written, 1 when it could not be (the reason on standard error),
// 2 for a wrong command line.
#include "epub_writer.h"
#include "export_book.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>

#include <cstdio>

namespace {

int usage() {
    std::fputs("usage: QBT_Export epub PACKAGE_FOLDER OUT.epub\n", stderr);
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
    if (args.size() != 4 || args[1] != u"epub") return usage();
    const qbt::ExportBookResult read = qbt::readExportBook(args[2]);
    if (!read.book) return fail(read.error);
    const qbt::Status written =
        qbt::writeEpub(*read.book, args[3], QDateTime::currentDateTimeUtc());
    if (!written) return fail(written.error());
    return 0;
}
