// Stands in for the menu in tests: shares the package folder given on its command line on
// 127.0.0.x (the second argument), prints the address, and waits to be killed.
#include "share_session.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fputs("usage: qbt_share_host SERVER PACKAGE ADDRESS\n", stderr);
        return 2;
    }
    qbt::ShareSession session(args[1]);
    QObject::connect(&session, &qbt::ShareSession::serving, &app, [](const QString& url) {
        std::printf("%s\n", url.toUtf8().constData());
        std::fflush(stdout);
    });
    QObject::connect(&session, &qbt::ShareSession::failed, &app, [&app] { app.exit(1); });
    session.start({args[2]}, args[3]);
    return QCoreApplication::exec();
}
