/*
 * Builds a fixed-size modal dialog that serves the given book folders through a ShareSession on
 * one network and shows the address as a QR code. The constructor lays out the widgets, wires the
 * session's serving, devicesChanged and failed signals to the labels, and starts serving on the
 * first network unless there is none. Choosing another network restarts the session, and closing
 * the dialog stops it. With exactly one folder the book can also be saved as a single EPUB or ZIP
 * file.
 */
#include "frmShare.h"

#include "book_file.h"
#include "dialogs.h"
#include "qr_code.h"
#include "style.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace qbt {

namespace {
constexpr int kQrSide = 360;  // pixels: a phone reads it from across a table
}  // namespace

frmShare::frmShare(const QString& serverProgram, QStringList packageFolders, const QString& title,
                   std::vector<ShareNetwork> networks, Dialogs& dialogs, QWidget* owner)
    : QDialog(owner),
      folders_(std::move(packageFolders)),
      networks_(std::move(networks)),
      dialogs_(dialogs),
      session_(new ShareSession(serverProgram, this)) {
    setObjectName(QStringLiteral("frmShare"));
    setProperty("suiteForm", true);
    setAttribute(Qt::WA_StyledBackground);
    setModal(true);
    setWindowTitle(QStringLiteral("分享電子書"));
    setFixedSize(560, 720);

    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("lblShareTitle"));
    heading->setFont(style::kaiFont(20));
    heading->setWordWrap(true);
    heading->setAlignment(Qt::AlignCenter);
    cboNetwork_ = new QComboBox(this);
    cboNetwork_->setObjectName(QStringLiteral("cboNetwork"));
    cboNetwork_->setAccessibleName(QStringLiteral("分享用的網路"));
    // Items are added in the order of networks_, so a combo index is the network index that
    // serveOn takes.
    for (const ShareNetwork& n : networks_)
        cboNetwork_->addItem(n.name + QStringLiteral("（") + n.address + QStringLiteral("）") +
                             (n.isDefault ? QStringLiteral("　預設") : QString()));
    auto* networkRow = new QHBoxLayout;
    auto* networkLabel = new QLabel(QStringLiteral("網路："), this);
    networkLabel->setBuddy(cboNetwork_);
    networkRow->addWidget(networkLabel);
    networkRow->addWidget(cboNetwork_, 1);
    // Only a machine on several networks asks which one the phones are on.
    networkLabel->setVisible(networks_.size() > 1);
    cboNetwork_->setVisible(networks_.size() > 1);

    lblQr_ = new QLabel(this);
    lblQr_->setObjectName(QStringLiteral("lblQrCode"));
    lblQr_->setFixedSize(kQrSide, kQrSide);
    lblQr_->setAlignment(Qt::AlignCenter);
    lblQr_->setAccessibleName(QStringLiteral("分享網址的 QR 碼"));
    lblAddress_ = new QLabel(this);
    lblAddress_->setObjectName(QStringLiteral("lblAddress"));
    lblAddress_->setTextFormat(Qt::PlainText);
    lblAddress_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblAddress_->setWordWrap(true);
    lblAddress_->setAlignment(Qt::AlignCenter);
    QFont addressFont = lblAddress_->font();
    addressFont.setPointSize(13);
    lblAddress_->setFont(addressFont);
    lblDevices_ = new QLabel(this);
    lblDevices_->setObjectName(QStringLiteral("lblDevices"));
    lblDevices_->setAlignment(Qt::AlignCenter);
    lblNote_ = new QLabel(this);
    lblNote_->setObjectName(QStringLiteral("lblShareNote"));
    lblNote_->setWordWrap(true);
    lblNote_->setAlignment(Qt::AlignCenter);

    doSaveFile_ =
        style::commandButton(this, QStringLiteral("doSaveFile"), QStringLiteral("存成一個檔案"));
    doSaveFile_->setToolTip(
        QStringLiteral("把這本書存成一個檔案（EPUB 或 ZIP），可以交給家長保存"));
    // Saving one file is offered only for a single book; saveOneFile repeats the check.
    doSaveFile_->setVisible(folders_.size() == 1);
    doClose_ = style::commandButton(this, QStringLiteral("doClose"), QStringLiteral("關閉"));
    doClose_->setToolTip(QStringLiteral("關閉視窗並停止分享"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(doSaveFile_);
    buttons->addWidget(doClose_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 18);
    layout->addWidget(heading);
    layout->addLayout(networkRow);
    layout->addWidget(lblQr_, 0, Qt::AlignHCenter);
    layout->addWidget(lblAddress_);
    layout->addWidget(lblDevices_);
    layout->addWidget(lblNote_, 1);
    layout->addLayout(buttons);

    connect(doClose_, &QPushButton::clicked, this, &QDialog::close);
    connect(doSaveFile_, &QPushButton::clicked, this, &frmShare::saveOneFile);
    // activated passes the chosen index, which serveOn range-checks and serves on.
    connect(cboNetwork_, &QComboBox::activated, this, &frmShare::serveOn);
    connect(session_, &ShareSession::serving, this, &frmShare::showServing);
    connect(session_, &ShareSession::devicesChanged, this,
            [this](int n) { lblDevices_->setText(QStringLiteral("已有 %1 台裝置開啟").arg(n)); });
    connect(session_, &ShareSession::failed, this, [this](const QString& message) {
        lblQr_->clear();
        lblAddress_->clear();
        lblDevices_->clear();
        lblNote_->setText(message);
    });

    // With no network no session is started and the note alone explains why; the network row is
    // already hidden because the count is 0.
    if (networks_.empty()) {
        lblQr_->hide();
        lblNote_->setText(QStringLiteral(
            "這台電腦沒有連上網路，無法分享。請先連上學校的網路，再開一次這個視窗。"));
        return;
    }
    serveOn(0);
}

frmShare::~frmShare() = default;

void frmShare::serveOn(int network) {
    // Out-of-range indexes, such as -1 from an empty combo, are ignored.
    if (network < 0 || network >= static_cast<int>(networks_.size())) return;
    // The old session is stopped before the new start so only one address is served; the labels
    // show a waiting text until serving arrives.
    session_->stop();
    lblQr_->clear();
    lblAddress_->setText(QStringLiteral("準備分享…"));
    lblDevices_->clear();
    lblNote_->clear();
    session_->start(folders_, networks_[static_cast<size_t>(network)].address);
}

void frmShare::showServing(const QString& url) {
    // The QR image is drawn twice: once with module 1 to learn its width, then with a module that
    // fills kQrSide. For a 29-pixel-wide first image, 360 / 29 = 12 gives a 348-pixel code; wider
    // codes still get at least 2, and a null first image falls back to 1.
    const QImage code = qrCodeImage(url, 1);
    const int module = code.isNull() ? 1 : std::max(2, kQrSide / code.width());
    lblQr_->setPixmap(QPixmap::fromImage(qrCodeImage(url, module)));
    lblAddress_->setText(url);
    // The device count restarts at zero for each new address; devicesChanged updates it later.
    lblDevices_->setText(QStringLiteral("已有 0 台裝置開啟"));
    lblNote_->setText(
        QStringLiteral("用平板或手機的相機掃描上面的 QR 碼，或在瀏覽器輸入這個網址，"
                       "就能看這本書（要在同一個網路）。關閉這個視窗就停止分享。"));
}

void frmShare::saveOneFile() {
    if (folders_.size() != 1) return;
    const QString folder = folders_.first();
    // The file type follows the package: an EPUB beside it makes the filter EPUB, otherwise ZIP.
    const bool epub = !epubBesidePackage(folder).isEmpty();
    const QString file = dialogs_.saveFile(
        QStringLiteral("把電子書存成一個檔案"), QDir::home().filePath(bookFileName(folder)),
        epub ? QStringLiteral("EPUB 電子書 (*.epub)")
             : QStringLiteral("ZIP 壓縮檔，解開後打開 index.html (*.zip)"));
    // An empty name from the save dialog ends here without writing anything.
    if (file.isEmpty()) return;
    // A failed Status shows its error text in a critical message box and skips the success note.
    if (Status s = saveBookAsOneFile(folder, file); !s) {
        dialogs_.message(s.error(), MsgIcon::Critical, MsgButtons::Ok,
                         QStringLiteral("存成一個檔案"));
        return;
    }
    dialogs_.info(QStringLiteral("已經存好了：") + QDir::toNativeSeparators(file),
                  QStringLiteral("存成一個檔案"));
}

void frmShare::closeEvent(QCloseEvent* event) {
    // Stopping here ends the sharing however the window is closed, by the close button or by the
    // title bar.
    session_->stop();
    QDialog::closeEvent(event);
}

}  // namespace qbt
