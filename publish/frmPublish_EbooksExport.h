#pragma once

#include "list_grid.h"
#include "publish_form.h"

class QCheckBox;
class QPushButton;

namespace qbt {

class BackgroundJob;
struct PackageResult;

class BusyFrame;
class EbookFilters;

// Marked unfinished e-books become package folders under a folder the teacher chooses.
class frmPublish_EbooksExport : public PublishForm, private ListGridClient {
    Q_OBJECT
  public:
    QCheckBox* epubChoice() const { return chkEpub_; }
    QCheckBox* pdfChoice() const { return chkPdf_; }
    frmPublish_EbooksExport(PublishContext& context, PublishNavigator& navigator);

    PagedListGrid& grid() { return *grid_; }
    EbookFilters& filters() { return *filters_; }
    QPushButton* command() const { return doFunc_; }
    // Shares the books of the last generation with phones and tablets (shown once there are).
    QPushButton* shareButton() const { return doShare_; }
    QStringList generatedFolders() const { return generated_; }
    QCheckBox* checkAll() const { return Check1_; }
    QWidget* preparing() const;
    bool isExporting() const { return isExporting_; }

    void generate();  // doFunc(0)
    // Asks what it needs for every marked e-book, then generates them as a job: true when the job
    // started (isExporting() until it has finished), false when the teacher stopped first.
    bool generateEbooks();
    void search();

  private:
    struct PlannedBook;
    void bookGenerated(const PlannedBook& book, const PackageResult& result);
    void generationFinished();
    void fillCell(QStandardItem& item, int gridCol, int dataRow) override;
    void loadList();
    void setPreparing(bool show);
    void addSkipNote(const QString& message);
    // Asks for the source notice until it is confirmed; false when the teacher stops.
    bool confirmSource(int dataRow, QString& source, bool& sameForTheRest, int waiting);

    PagedListGrid* grid_;
    EbookFilters* filters_;
    QPushButton* doFunc_;
    QPushButton* doShare_;
    QStringList generated_;  // the package folders of the last generation
    QCheckBox* Check1_;
    QCheckBox* chkEpub_;  // also an EPUB beside each package
    QCheckBox* chkPdf_;   // also a PDF to print beside each package
    BusyFrame* frmPrepare_;
    bool isExporting_ = false;
    BackgroundJob* job_;
    bool exportConfirmed_ = false;
    int selectedCount_ = 0;
    int skipNoteCount_ = 0;
    QString skipNotes_;
};

}  // namespace qbt
