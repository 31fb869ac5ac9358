// How fast the publisher's e-book list appears and pages with a large catalog: 10,000 e-books in
// 50 categories, 2 pictures each. Prints figures; asserts nothing.
#include "frmPublish_Ebooks.h"
#include "navigator.h"
#include "publish_app.h"
#include "scripted_dialogs.h"
#include "system_actions.h"

#include <sqlite3.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The open result is not checked, so a file that cannot be read yields an empty array.
QByteArray readAll(const char* path) {
    QFile f(QString::fromUtf8(path));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Builds the catalog that the publisher reads. The schema and the delivered rows from the source
// tree go in first, then 50 categories and 10,000 e-books with two picture rows each. Every
// sqlite3_exec result is ignored, so a failing statement leaves its rows out without stopping the
// run; only the row-count check in main reveals it.
void fillCatalog(const QString& file) {
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(file).constData(), &db);
    sqlite3_exec(db, readAll(QBT_SOURCE_DIR "/database/schema.sql").constData(), nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db, readAll(QBT_SOURCE_DIR "/database/delivered_rows.sql").constData(), nullptr,
                 nullptr, nullptr);
    // One transaction wraps all 30,050 inserts; without BEGIN, each statement would commit on its
    // own.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int c = 1; c <= 50; ++c) {
        // Placeholders are filled in order: %1 gets c padded to five digits, and both %2 get c. So
        // c = 7 gives the key '202611000007', the name '分類7' and 7 in the third column.
        const QByteArray sql =
            QStringLiteral(
                "insert into EBOOK_M01 values "
                "('2026110%1','分類%2',%2,'T','20261101','080000','T','20261101','080000')")
                .arg(c, 5, 10, QLatin1Char('0'))
                .arg(c)
                .toUtf8();
        sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
    }
    for (int e = 1; e <= 10000; ++e) {
        // e = 42 gives "202600000042"; the keys stay distinct and twelve characters long.
        const QString key = QStringLiteral("2026%1").arg(e, 8, 10, QLatin1Char('0'));
        // One call runs three statements: the e-book row and its two picture rows, key-00001.jpg
        // and key-00002.jpg. The category is e % 50 + 1 with the same padding, so e = 42 lands in
        // 202611000043 and e = 50 in 202611000001, giving 200 e-books per category. The fourth
        // value cycles through 0 to 96.
        const QByteArray sql =
            QStringLiteral(
                "insert into EBOOK_M02 values ('%1','小朋友的故事 "
                "%2',0,'2026110%3','1',%4,'',NULL,'T','20261101','080000','T','20261101','080000');"
                "insert into EBOOK_T01 values "
                "('%1',1,'','%1-00001.jpg',1,'T','20261101','080000','T','20261101','080000');"
                "insert into EBOOK_T01 values "
                "('%1',2,'','%1-00002.jpg',2,'T','20261101','080000','T','20261101','080000');")
                .arg(key)
                .arg(e)
                .arg(e % 50 + 1, 5, 10, QLatin1Char('0'))
                .arg(e % 97)
                .toUtf8();
        sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Sorting works on a copy, so the caller's samples are untouched. It returns the upper middle
// value (index 3 of 7, index 175 of 350) and needs at least one value.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Unless the caller chose a platform, widgets draw offscreen, so no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir install;
    QDir(install.path()).mkpath(QStringLiteral("Database"));
    fillCatalog(install.filePath(QStringLiteral("Database/QBDATA.db")));

    std::vector<double> opening, paging;
    // Each run builds a new publisher, so every opening figure includes its start-up.
    for (int run = 0; run < 7; ++run) {
        qbt::ScriptedDialogs dialogs;
        qbt::InertActions actions;
        QElapsedTimer timer;
        // Started before the publisher is built, so the figure covers construction, start() and
        // showing the e-book form.
        timer.start();
        qbt::PublishApp publisher(install.path(), dialogs, actions);
        publisher.start(QStringLiteral("T01,示範幼兒園"));
        auto* list = qobject_cast<qbt::frmPublish_Ebooks*>(
            publisher.navigator().showForm(qbt::PublishNavigator::Ebooks));
        // Handles the events posted while the form was shown, so their work is counted before the
        // timer is read.
        QCoreApplication::processEvents();
        opening.push_back(timer.nsecsElapsed() / 1e6);
        // A wrong count is only printed; the figures are still taken.
        if (list->grid().list().rowCount() != 10000) std::printf("unexpected row count\n");
        for (int i = 0; i < 50; ++i) {
            timer.restart();
            list->grid().nextButton()->click();
            QCoreApplication::processEvents();
            paging.push_back(timer.nsecsElapsed() / 1e6);
        }
        // No event loop runs here, so objects given to deleteLater are destroyed now rather than
        // piling up across runs.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::printf("catalog: 10000 e-books, 50 categories, 20000 pictures\n");
    std::printf(
        "start to first page of the e-book list: median %.1f ms (7 runs, min %.1f, max %.1f)\n",
        median(opening), *std::min_element(opening.begin(), opening.end()),
        *std::max_element(opening.begin(), opening.end()));
    std::printf("page change: median %.2f ms (350 changes, max %.2f)\n", median(paging),
                *std::max_element(paging.begin(), paging.end()));
    return 0;
}
