/*
 * Lists the unfinished e-books with the shared filters and turns the marked ones into package
 * folders under a folder the teacher picks, optionally with an EPUB and a PDF beside each.
 * generate confirms the count and a reminder; generateEbooks then asks for the folder and each
 * book's source notice on the form and gathers everything into PlannedBook entries. A
 * BackgroundJob writes the packages from that plan alone, and each finished book is queued back to
 * bookGenerated, which records it in the database and in generated_. generationFinished shows the
 * collected skip notes and reloads, while isExporting_ blocks a second run until then.
 */
#include "frmPublish_EbooksExport.h"

#include "background_job.h"
#include "busy_frame.h"
#include "catalog.h"
#include "dialogs.h"
#include "ebook_filters.h"
#include "epub_writer.h"
#include "export_book.h"
#include "frmPublish_ExportMsg.h"
#include "frmShare.h"
#include "helpers.h"
#include "navigator.h"
#include "package.h"
#include "page_texts.h"
#include "page_voices.h"
#include "pdf_writer.h"
#include "publish_context.h"
#include "publish_sql.h"
#include "style.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItem>

namespace qbt {

namespace {
const QString kTitle = QStringLiteral("產生電子書");
// Line break used inside messages and between skip notes.
const QString kCrLf = QStringLiteral("\r\n");
}  // namespace

frmPublish_EbooksExport::frmPublish_EbooksExport(PublishContext& context,
                                                 PublishNavigator& navigator)
    : PublishForm(context, navigator, PublishNavigator::Generate,
                  QStringLiteral("frmPublish_EbooksExport"), QStringLiteral("產生電子書")) {
    doFunc_ = style::commandButton(this, QStringLiteral("doFunc_0"), QStringLiteral("產生電子書"));
    doFunc_->setGeometry(640, 62, 130, 38);
    doShare_ = style::commandButton(this, QStringLiteral("doShare"), QStringLiteral("分享"));
    doShare_->setGeometry(530, 62, 100, 38);
    doShare_->setToolTip(QStringLiteral("用 QR 碼把剛產生的電子書分享給同一個網路的平板和手機"));
    doShare_->hide();
    // Nothing is shared while the last run left no package folder; the title counts the folders
    // when there are several.
    connect(doShare_, &QPushButton::clicked, this, [this] {
        if (generated_.isEmpty()) return;
        const QString title =
            generated_.size() == 1
                ? QStringLiteral("分享剛產生的電子書")
                : QStringLiteral("分享剛產生的 %1 本電子書").arg(generated_.size());
        frmShare window(context_.settings.shareServer, generated_, title, shareNetworks(),
                        context_.dialogs, this);
        window.exec();
    });
    // The search button of these filters is named Image1 on this form.
    filters_ = new EbookFilters(this, 108, QStringLiteral("Image1"));
    Check1_ = new QCheckBox(QStringLiteral("全選"), this);
    Check1_->setObjectName(QStringLiteral("Check1"));
    Check1_->setGeometry(31, 146, 100, 24);
    // Files for other readers and for printing, written beside each package.
    chkEpub_ = new QCheckBox(QStringLiteral("同時產生 EPUB 電子書"), this);
    chkEpub_->setObjectName(QStringLiteral("chkEpub"));
    chkEpub_->setGeometry(420, 146, 180, 24);
    chkPdf_ = new QCheckBox(QStringLiteral("同時產生 PDF 列印版"), this);
    chkPdf_->setObjectName(QStringLiteral("chkPdf"));
    chkPdf_->setGeometry(606, 146, 170, 24);

    PagedListGrid::Options options;
    options.gridName = QStringLiteral("gridEbooks");
    options.leftTwips = 465;
    options.top = 174;
    options.widthTwips = 11130;
    options.singleCell = false;
    // There are six columns; fillCell copies list columns 2 to 5 into the grid columns with the
    // same numbers, so this order must match the list query's column order.
    options.columns = {{960, Qt::AlignHCenter, QStringLiteral("項次")},
                       {540, Qt::AlignHCenter, QStringLiteral("選取")},
                       {5175, Qt::AlignLeft, QStringLiteral("電子書名稱")},
                       {765, Qt::AlignHCenter, QStringLiteral("照片數")},
                       {2400, Qt::AlignHCenter, QStringLiteral("分類")},
                       {1275, Qt::AlignHCenter, QStringLiteral("翻頁音效")}};
    grid_ = new PagedListGrid(this, *this, options);
    grid_->setCheckAll(Check1_);

    // The busy frame is shown while the job runs; job_ emits finished when it ends, which calls
    // generationFinished.
    frmPrepare_ = new BusyFrame(QStringLiteral("電子書產生中，請稍後..."), this);
    job_ = new BackgroundJob(this);
    connect(job_, &BackgroundJob::finished, this, &frmPublish_EbooksExport::generationFinished);

    connect(doFunc_, &QPushButton::clicked, this, &frmPublish_EbooksExport::generate);
    connect(filters_, &EbookFilters::searchRequested, this, &frmPublish_EbooksExport::search);

    if (!context_.db.openDatabase()) return;
    filters_->load(context_.db);
    loadList();
    grid_->showPage(1);
}

void frmPublish_EbooksExport::loadList() {
    // The query reads seven columns: 1 key, 2 name, 3 picture count, 4 category, 5 the sound shown
    // in the last grid column, 6 the sound file name, and 7 a stored source notice that
    // confirmSource proposes.
    grid_->setList(readList(context_.db, sql::exportList(filters_->condition()), 7));
    grid_->setEmptyText(filters_->emptyListText(
        QStringLiteral("沒有還未產生的電子書。請先到「電子書清單」新增電子書並加入照片；"
                       "已產生的電子書在主選單的「瀏覽電子書」裡。")));
}

void frmPublish_EbooksExport::search() {
    loadList();
    // A new search always starts on page 1.
    grid_->showPage(1);
}

void frmPublish_EbooksExport::fillCell(QStandardItem& item, int gridCol, int dataRow) {
    // Grid columns 2 to 5 show list columns 2 to 5.
    if (gridCol >= 2 && gridCol <= 5) item.setText(grid_->list().at(gridCol, dataRow));
}

QWidget* frmPublish_EbooksExport::preparing() const {
    return frmPrepare_;
}

void frmPublish_EbooksExport::setPreparing(bool show) {
    if (show)
        frmPrepare_->start(50);  // the bar keeps its value between e-books
    else
        frmPrepare_->stop();
}

void frmPublish_EbooksExport::addSkipNote(const QString& message) {
    // Notes are numbered with three digits and joined by CRLF: the first reads "001." plus its
    // message, and the second adds a line break before "002.".
    ++skipNoteCount_;
    if (skipNoteCount_ > 1) skipNotes_ += kCrLf;
    skipNotes_ +=
        QStringLiteral("%1").arg(skipNoteCount_, 3, 10, QLatin1Char('0')) + u'.' + message;
}

void frmPublish_EbooksExport::generate() {
    // A press while a job runs is ignored.
    if (isExporting_) return;
    exportConfirmed_ = false;
    selectedCount_ = static_cast<int>(grid_->markedGridRows().size());
    if (selectedCount_ == 0) {
        context_.dialogs.info(QStringLiteral("請先選擇要產生的電子書！"), kTitle);
        loadList();
        grid_->showPage(grid_->currentPage());
        return;
    }
    // Notes are cleared before any question, so generationFinished shows only this run's notes.
    skipNoteCount_ = 0;
    skipNotes_.clear();
    if (!context_.dialogs.askYesNo(QStringLiteral("確定要產生 ") + QString::number(selectedCount_) +
                                       QStringLiteral(" 本電子書嗎？"),
                                   kTitle))
        return;
    {
        // The reminder lives only inside this block, so it is destroyed before generation begins.
        frmPublish_ExportMsg reminder(context_, this);
        reminder.exec();
        exportConfirmed_ = reminder.exportConfirmed();
    }
    if (!exportConfirmed_) return;
    generateEbooks();
}

bool frmPublish_EbooksExport::confirmSource(int dataRow, QString& source, bool& sameForTheRest,
                                            int waiting) {
    const ResultTable& list = grid_->list();
    const QString name = list.at(2, dataRow);
    // The first proposal is the row's stored source (list column 7), or else the user's name;
    // after that it is the last answer typed, so a rejected notice comes back for correction.
    QString proposal = list.at(7, dataRow).isEmpty() ? context_.user.userName : list.at(7, dataRow);
    for (;;) {
        // A cancelled input box gives no value, which is read as empty text and handled like an
        // empty answer.
        const QString answer =
            trimText(context_.dialogs
                         .inputBox(QStringLiteral("請填寫內容出處：") + kCrLf + kCrLf +
                                       QStringLiteral("您必須填寫內容出處才能繼續！"),
                                   name, proposal)
                         .value_or(QString()));
        proposal = answer;
        if (answer.isEmpty()) {
            if (context_.dialogs.askYesNo(
                    QStringLiteral(
                        "內容出處未填寫！若要修正請按[是]重新填寫，按[否]離開產生電子書程序。"),
                    name))
                continue;
            return false;
        }
        // Yes accepts the notice, No asks again, and Cancel stops the whole generation.
        const MsgAnswer confirmed = context_.dialogs.message(
            QStringLiteral("以下這段文字將出現在您的電子書頁面上，請再次確認其正確性") + kCrLf +
                kCrLf + packageNotice(context_.user.userName, answer),
            MsgIcon::Question, MsgButtons::YesNoCancel, QStringLiteral("確認內容"));
        if (confirmed == MsgAnswer::Cancel) return false;
        if (confirmed == MsgAnswer::No) continue;
        source = answer;
        break;
    }
    // waiting counts this book and the ones still to ask; with waiting 3 the question names the
    // other 2. With 1 or less, sameForTheRest keeps the value passed in.
    if (waiting > 1)
        sameForTheRest =
            context_.dialogs.askYesNo(QStringLiteral("其他的") + QString::number(waiting - 1) +
                                          QStringLiteral("本電子書是否要使用相同的出處？"),
                                      QStringLiteral("內容出處一樣嗎？"));
    return true;
}

// Everything one book needs, gathered on the form before the job starts so the job reads only this
// plan; epub and pdf copy the check boxes at planning time.
struct frmPublish_EbooksExport::PlannedBook {
    QString id;
    QString name;
    QString folder;  // with its trailing separator, as recorded
    QString source;
    PackageInput input;
    bool epub = false;
    bool pdf = false;
};

namespace {
// The EPUB or PDF of a package that is in place: beside it, named like its folder.
QString exportBeside(const QString& packageFolder, bool epub) {
    // cleanPath drops the trailing separator, so the folder Out/Book/ gives Out/Book.epub or
    // Out/Book.pdf beside it. The book is read back from the written package, so the job calls
    // this only after writePackage succeeded. Empty text means success; otherwise the error is
    // returned.
    const QString folder = QDir::cleanPath(packageFolder);
    const QString out = folder + (epub ? QStringLiteral(".epub") : QStringLiteral(".pdf"));
    const ExportBookResult read = readExportBook(folder);
    if (!read.book) return read.error;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const Status written =
        epub ? writeEpub(*read.book, out, now) : writePdf(*read.book, out, PdfLayout::Pages, now);
    return written.ok() ? QString() : written.error();
}
}  // namespace

bool frmPublish_EbooksExport::generateEbooks() {
    if (isExporting_) return false;
    QString chosen;
    while (
        (chosen = context_.dialogs.chooseFolder(QStringLiteral("選擇電子書存放位置..."), QString()))
            .isEmpty()) {
        // An empty choice asks again; any answer but Yes stops before anything is planned.
        if (context_.dialogs.message(
                QStringLiteral("尚未選擇電子書存放位置，") + kCrLf +
                    QStringLiteral("請按[是]重新選擇電子書存放位置，按[否]離開。"),
                MsgIcon::Information, MsgButtons::YesNo, kTitle) != MsgAnswer::Yes)
            return false;
    }
    // Everything is asked first; the packages are then written while the window stays live.
    bool useSameSource = false;
    QString sameSource;
    // handled counts the marked books already decided, skipped or planned, so selectedCount_ −
    // handled is how many still wait. With 5 marked and the first skipped for having no pictures,
    // the second is asked with waiting 4.
    int handled = 0;
    std::vector<PlannedBook> plan;
    const QList<int> marked = grid_->markedGridRows();
    const ResultTable& list = grid_->list();
    for (int r : marked) {
        const int d = grid_->dataRow(r);
        const QString id = list.at(1, d);
        const QString name = list.at(2, d);
        // A picture count of zero or less, or text that is not a number (read as 0), skips the
        // book.
        if (list.at(3, d).toDouble() <= 0) {
            addSkipNote(QStringLiteral("略過[") + name + QStringLiteral("]。沒有圖檔"));
            ++handled;
            continue;
        }
        const QString folder = packageFolderPath(chosen, list.at(4, d), name, id);
        QString source = sameSource;
        // Once the teacher chose one source for the rest, later books take sameSource without
        // being asked.
        if (!useSameSource) {
            bool same = false;
            // Stopping here returns before isExporting_ is set or any package is written; the
            // notes gathered so far are cleared by the next generate().
            if (!confirmSource(d, source, same, selectedCount_ - handled)) return false;
            if (same) {
                useSameSource = true;
                sameSource = source;
            }
        }
        ++handled;
        // Typed names never lead outside the chosen folder, nor let anything there be removed.
        if (!liesInside(folder, chosen)) {
            addSkipNote(QStringLiteral("略過[") + name + QStringLiteral("]。存放位置不正確：") +
                        QDir::toNativeSeparators(folder));
            continue;
        }
        ResultTable pictures;
        // Column 2 of each picture row is a file name, appended in query order.
        context_.db.queryTable(sql::packagePictures(id), 2, pictures);
        PlannedBook book{id, name, folder, source, {}};
        book.input.templateFolder = context_.settings.templateFolder;
        // The sound path is the settings' sound folder joined directly to list column 6.
        book.input.soundFile = context_.settings.soundFolder + list.at(6, d);
        book.input.pictureFolder = pictureFolderOf(context_.settings, id);
        for (int j = 1; j <= pictures.rowCount(); ++j)
            book.input.pictureFiles.append(pictures.at(2, j));
        book.input.notice = packageNotice(context_.user.userName, source);
        book.input.pageTexts = pageTextsInPageOrder(context_.db, id);
        book.input.pageVoices = pageVoicesInPageOrder(context_.db, id);
        book.input.title = name;
        book.input.creator = context_.user.userName;
        book.input.packageFolder = folder;
        book.input.ebookName = name;
        book.input.journalFolder = context_.settings.generationRecords;
        book.epub = chkEpub_->isChecked();
        book.pdf = chkPdf_->isChecked();
        plan.push_back(std::move(book));
    }
    // Set before the job starts, so generate() and generateEbooks() refuse a second run until
    // generationFinished clears it; the share button stays hidden until then.
    isExporting_ = true;
    generated_.clear();
    doShare_->hide();
    setPreparing(true);
    // The plan is moved into the job, so the job holds its own copy of every book's input.
    job_->start([this, plan = std::move(plan)](BackgroundJob&) {
        for (const PlannedBook& book : plan) {
            PackageResult result = writePackage(book.input);
            // EPUB is tried first, then PDF. Neither is tried when the package itself failed, and
            // their failures only add notes, so the book still counts as generated.
            for (const bool epub : {true, false}) {
                if (!result.status.ok() || !(epub ? book.epub : book.pdf)) continue;
                const QString failed = exportBeside(book.folder, epub);
                if (!failed.isEmpty())
                    result.skipNotes.append(QStringLiteral("[") + book.name +
                                            (epub ? QStringLiteral("]的 EPUB 沒有產生：")
                                                  : QStringLiteral("]的 PDF 沒有產生：")) +
                                            failed);
            }
            // Each book is recorded as soon as its package is in place.
            QMetaObject::invokeMethod(
                this, [this, book, result] { bookGenerated(book, result); }, Qt::QueuedConnection);
        }
    });
    return true;
}

// On success the folder is stored in native form together with the source notice, and the folder,
// trailing separator included, is appended to generated_ for sharing.
void frmPublish_EbooksExport::bookGenerated(const PlannedBook& book, const PackageResult& result) {
    for (const QString& note : result.skipNotes) addSkipNote(note);
    if (!result.status.ok()) {
        // Left unfinished: the teacher can generate it again once the cause is mended.
        addSkipNote(QStringLiteral("略過[") + book.name + QStringLiteral("]。") +
                    result.status.error());
        return;
    }
    context_.db.executeSql(sql::generationUpdate(book.id, QDir::toNativeSeparators(book.folder),
                                                 book.source, context_.user.userID,
                                                 context_.clock));
    context_.db.closeStatement();
    generated_.append(book.folder);
}

// The final message gives selectedCount_, the number of books marked, skipped ones included; the
// reload then shows the current page again.
void frmPublish_EbooksExport::generationFinished() {
    setPreparing(false);
    doShare_->setVisible(!generated_.isEmpty());
    isExporting_ = false;
    // Titled like every other message of the generation, not with the program's file name.
    if (skipNoteCount_ > 0)
        context_.dialogs.message(skipNotes_, MsgIcon::None, MsgButtons::Ok, kTitle);
    context_.dialogs.message(
        QString::number(selectedCount_) + QStringLiteral("本電子書已經產生完畢。"), MsgIcon::None,
        MsgButtons::Ok, kTitle);
    loadList();
    grid_->showPage(grid_->currentPage());
}

}  // namespace qbt
