/*
 * Builds the reader's window: a notice line, a BookView with one leaf for the cover and one for
 * each page, the page text, a control bar and a thumbnail strip. The view's currentChanged drives
 * showCurrent, which refreshes the labels, text, accessible names, button states and strip
 * selection, then emits viewShown. The view's turned signal plays the turn sound and tells the
 * narration which leaf opened. Leaf 0 is the cover and leaf i ≥ 1 is book.pages[i-1]; the leaves,
 * voices and strip rows all keep this mapping. The window handles keys itself.
 */
#include "player_window.h"

#include "book_view.h"
#include "narration.h"
#include "page_sound.h"
#include "style.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

namespace qbt {

namespace {

constexpr QSize kThumb(120, 88);

// The reader decodes straight to the thumbnail size. For example, an 800×400 picture becomes
// 120×60 and is drawn at (0, 14) on a black 120×88 canvas. A missing or unreadable file gives a
// light card with the fallback text.
QIcon thumbnailIcon(const QString& file, const QString& fallbackText) {
    QImage image;
    if (!file.isEmpty()) {
        QImageReader reader(file);
        const QSize original = reader.size();
        if (original.isValid()) reader.setScaledSize(original.scaled(kThumb, Qt::KeepAspectRatio));
        // A failed read clears the image so that the fallback card is drawn.
        if (!reader.read(&image)) image = QImage();
    }
    if (!image.isNull()) {
        QPixmap canvas(kThumb);
        canvas.fill(Qt::black);
        QPainter p(&canvas);
        p.drawImage(
            QPoint((kThumb.width() - image.width()) / 2, (kThumb.height() - image.height()) / 2),
            image);
        return QIcon(canvas);
    }
    QPixmap blank(kThumb);
    blank.fill(QColor(0xEE, 0xEA, 0xE3));
    QPainter p(&blank);
    p.setPen(QColor(0x8A, 0x80, 0x76));
    // Shrinking the rectangle by one pixel keeps the right and bottom edges of the outline inside
    // the pixmap.
    p.drawRect(blank.rect().adjusted(0, 0, -1, -1));
    p.drawText(blank.rect(), Qt::AlignCenter, fallbackText);
    return QIcon(blank);
}

}  // namespace

PlayerWindow::PlayerWindow(const Book& book, const QString& title, bool showTexts, QWidget* parent)
    : QWidget(parent), book_(book) {
    setObjectName(QStringLiteral("PlayerWindow"));
    setProperty("suiteForm", true);
    setAttribute(Qt::WA_StyledBackground);
    setWindowTitle(title);
    setFocusPolicy(Qt::StrongFocus);

    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("lblNotice"));
    notice_->setTextFormat(Qt::PlainText);
    notice_->setText(book_.notice);
    notice_->setAlignment(Qt::AlignCenter);
    notice_->setFont(style::kaiFont(15));

    view_ = new BookView(this);
    view_->setObjectName(QStringLiteral("bookView"));
    view_->setFocusPolicy(Qt::NoFocus);
    std::vector<Leaf> leaves;
    // The cover is leaf 0 and each page follows in book order, matching the voices list and the
    // strip rows.
    leaves.push_back({book_.coverFile, QStringLiteral("封面")});
    for (const BookPage& page : book_.pages) leaves.push_back({page.picture, page.pageName});
    view_->setLeaves(std::move(leaves));

    sound_ = new PageSound(book_.soundFile, PageSound::Output::WhenDeviceExists, this);
    // The empty cover entry keeps voices aligned with the leaves, so voice i belongs to leaf i.
    std::vector<QString> voices{QString()};  // the cover has none
    for (const BookPage& page : book_.pages) voices.push_back(page.voice);
    narration_ = new Narration(std::move(voices), sound_, this);
    autoRead_ =
        style::commandButton(this, QStringLiteral("doAutoRead"), QStringLiteral("自動朗讀"));
    autoRead_->setCheckable(true);
    autoRead_->setToolTip(QStringLiteral("唸出每一頁的聲音，唸完自動翻到下一頁；再按一次暫停"));
    // The button shows only when the narration reports at least one voice.
    autoRead_->setVisible(narration_->hasVoices());
    speaking_ = new QLabel(QStringLiteral("朗讀中"), this);
    speaking_->setObjectName(QStringLiteral("lblSpeaking"));
    speaking_->setStyleSheet(
        QStringLiteral(
            "QLabel { background: %1; color: white; border-radius: 10px; padding: 2px 10px; }")
            .arg(style::kAccent.name()));
    QSizePolicy keepPlace = speaking_->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);  // the bar does not jump when a voice starts
    speaking_->setSizePolicy(keepPlace);
    speaking_->setVisible(false);

    first_ = style::commandButton(this, QStringLiteral("doFirst"), QStringLiteral("封面"));
    prev_ = style::commandButton(this, QStringLiteral("doPrev"), QStringLiteral("上一頁"));
    next_ = style::commandButton(this, QStringLiteral("doNext"), QStringLiteral("下一頁"));
    fullScreen_ =
        style::commandButton(this, QStringLiteral("doFullScreen"), QStringLiteral("全螢幕"));
    textsToggle_ =
        style::commandButton(this, QStringLiteral("doShowTexts"), QStringLiteral("文字"));
    textsToggle_->setCheckable(true);
    textsToggle_->setChecked(showTexts);
    textsToggle_->setToolTip(QStringLiteral("顯示或隱藏每一頁的文字"));
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("lblPageText"));
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignCenter);
    text_->setFont(style::kaiFont(20));
    text_->setStyleSheet(
        QStringLiteral("QLabel { background: #3F342B; color: white; "
                       "border-radius: 6px; padding: 6px 16px; }"));
    pageLabel_ = new QLabel(this);
    pageLabel_->setObjectName(QStringLiteral("lblPageNumber"));
    pageLabel_->setTextFormat(Qt::PlainText);
    pageLabel_->setAlignment(Qt::AlignCenter);
    pageLabel_->setMinimumWidth(180);
    QFont numberFont = pageLabel_->font();
    numberFont.setPointSize(14);
    pageLabel_->setFont(numberFont);

    strip_ = new QListWidget(this);
    strip_->setObjectName(QStringLiteral("lstThumbs"));
    strip_->setFocusPolicy(Qt::NoFocus);
    strip_->setViewMode(QListView::IconMode);
    strip_->setFlow(QListView::LeftToRight);
    strip_->setWrapping(false);
    strip_->setMovement(QListView::Static);
    strip_->setUniformItemSizes(true);
    strip_->setIconSize(kThumb);
    // The grid cell is taller than the icon to leave room for the number label under each
    // thumbnail.
    strip_->setGridSize(QSize(kThumb.width() + 14, kThumb.height() + 30));
    strip_->setFixedHeight(kThumb.height() + 52);
    strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setStyleSheet(
        QStringLiteral("QListWidget { background: #3F342B; border: none; color: white; }"
                       "QListWidget::item:selected { background: %1; border-radius: 6px; }")
            .arg(style::kAccent.name()));
    fillStrip();

    auto* bar = new QHBoxLayout;
    bar->addStretch();
    for (QWidget* w : {static_cast<QWidget*>(first_), static_cast<QWidget*>(prev_),
                       static_cast<QWidget*>(pageLabel_), static_cast<QWidget*>(next_)})
        bar->addWidget(w);
    bar->addWidget(speaking_);
    bar->addSpacing(24);
    bar->addWidget(autoRead_);
    bar->addWidget(textsToggle_);
    bar->addWidget(fullScreen_);
    bar->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(6);
    layout->addWidget(notice_);
    layout->addWidget(view_, 1);
    layout->addWidget(text_);
    layout->addLayout(bar);
    layout->addWidget(strip_);

    connect(view_, &BookView::currentChanged, this, &PlayerWindow::showCurrent);
    connect(view_, &BookView::turned, sound_, &PageSound::play);
    // After the turn sound has started, so that the voice waits for it.
    connect(view_, &BookView::turned, narration_, &Narration::pageOpened);
    // Reading's request for the next page goes through the same next() as the button, so the turn
    // sound and pageOpened follow as for a manual turn.
    connect(narration_, &Narration::turnWanted, view_, &BookView::next);
    connect(autoRead_, &QPushButton::toggled, narration_, &Narration::setReading);
    connect(narration_, &Narration::readingChanged, this, [this](bool reading) {
        // Blocking toggled keeps this update from calling setReading back when the narration
        // itself changes its reading state.
        const QSignalBlocker quiet(autoRead_);
        autoRead_->setChecked(reading);
    });
    connect(narration_, &Narration::speakingChanged, this, [this](int index) {
        speaking_->setVisible(index >= 0);
        // The accessible name takes the page label as it is when speaking starts.
        speaking_->setAccessibleName(index >= 0 ? pageLabel() + QStringLiteral("：朗讀中")
                                                : QString());
    });
    connect(first_, &QPushButton::clicked, view_, &BookView::first);
    connect(prev_, &QPushButton::clicked, view_, &BookView::previous);
    connect(next_, &QPushButton::clicked, view_, &BookView::next);
    connect(fullScreen_, &QPushButton::clicked, this, &PlayerWindow::toggleFullScreen);
    connect(textsToggle_, &QPushButton::toggled, this, [this](bool shown) {
        // Running showCurrent again applies the new check state to the text's visibility. The
        // signal lets the launcher save the choice.
        showCurrent(view_->current());
        Q_EMIT textsShownChanged(shown);
    });
    connect(strip_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { view_->showLeaf(strip_->row(item)); });

    // The spread at its own size when the screen has room, else as much as fits.
    QSize size(1060, 1000);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() * 0.92);
    resize(size);
    // setLeaves ran before currentChanged was connected, so the first leaf is shown by a direct
    // call.
    showCurrent(view_->current());
}

PlayerWindow::~PlayerWindow() = default;

void PlayerWindow::fillStrip() {
    auto* cover = new QListWidgetItem(thumbnailIcon(book_.coverFile, QStringLiteral("封面")),
                                      QStringLiteral("封面"), strip_);
    cover->setTextAlignment(Qt::AlignCenter);
    for (const BookPage& page : book_.pages) {
        // Each page's thumbnail uses its own thumbnail file, with its page number as both the
        // caption and the fallback text.
        auto* item = new QListWidgetItem(thumbnailIcon(page.thumbnail, page.pageNumber),
                                         page.pageNumber, strip_);
        item->setTextAlignment(Qt::AlignCenter);
    }
}

QString PlayerWindow::pageNumber() const {
    const int index = view_->current();
    // The cover and any out-of-range index give an empty string; index 3 returns
    // pages[2].pageNumber.
    if (index <= 0 || index > static_cast<int>(book_.pages.size())) return QString();
    return book_.pages[static_cast<size_t>(index - 1)].pageNumber;
}

QString PlayerWindow::pageLabel() const {
    if (view_->current() == 0) return QStringLiteral("封面");
    // The number is the page's own pageNumber text, not its index. For example, "5" in a 12-page
    // book gives "第 5 頁／共 12 頁".
    return QStringLiteral("第 %1 頁／共 %2 頁").arg(pageNumber()).arg(book_.pages.size());
}

bool PlayerWindow::textsShown() const {
    return textsToggle_->isChecked();
}

void PlayerWindow::setTextsShown(bool shown) {
    textsToggle_->setChecked(shown);
}

void PlayerWindow::showCurrent(int index) {
    pageLabel_->setText(pageLabel());
    // page is null on the cover and for any index outside the pages.
    const BookPage* page = index > 0 && index <= static_cast<int>(book_.pages.size())
                               ? &book_.pages[static_cast<size_t>(index - 1)]
                               : nullptr;
    const QString text = page ? page->texts.text.trimmed() : QString();
    text_->setText(text);
    // The text shows only when the toggle is on and the trimmed text is not empty.
    text_->setVisible(textsToggle_->isChecked() && !text.isEmpty());
    // The toggle is hidden when every page's text is empty.
    textsToggle_->setVisible(
        std::any_of(book_.pages.begin(), book_.pages.end(),
                    [](const BookPage& p) { return !p.texts.text.isEmpty(); }));
    // A screen reader names the picture by its description (none for a decorative one).
    QString name = pageLabel();
    if (page && !page->texts.decorative && !page->texts.description.isEmpty())
        name += QStringLiteral("：") + page->texts.description;
    view_->setAccessibleName(name);
    view_->setAccessibleDescription(text);
    // With 12 pages there are 13 leaves, so next is disabled at index 12, and first and prev are
    // disabled on the cover.
    first_->setEnabled(index > 0);
    prev_->setEnabled(index > 0);
    next_->setEnabled(index < view_->count() - 1);
    // A row is selected only if the strip has one for this index.
    if (strip_->count() > index) {
        strip_->setCurrentRow(index);
        strip_->scrollToItem(strip_->item(index), QAbstractItemView::PositionAtCenter);
    }
    Q_EMIT viewShown(index);
}

void PlayerWindow::toggleFullScreen() {
    if (isFullScreen()) {
        showNormal();
        fullScreen_->setText(QStringLiteral("全螢幕"));
    } else {
        showFullScreen();
        fullScreen_->setText(QStringLiteral("離開全螢幕"));
    }
}

void PlayerWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Right:
        case Qt::Key_Down:
        case Qt::Key_PageDown:
        case Qt::Key_Space:
            view_->next();
            break;
        case Qt::Key_Left:
        case Qt::Key_Up:
        case Qt::Key_PageUp:
        case Qt::Key_Backspace:
            view_->previous();
            break;
        case Qt::Key_Home:
            view_->first();
            break;
        case Qt::Key_End:
            view_->last();
            break;
        case Qt::Key_F11:
            toggleFullScreen();
            break;
        // Escape first leaves full screen and closes the window only from a normal window.
        case Qt::Key_Escape:
            if (isFullScreen())
                toggleFullScreen();
            else
                close();
            break;
        default:
            // Unhandled keys go to the base class and return before the accept below.
            QWidget::keyPressEvent(event);
            return;
    }
    event->accept();
}

}  // namespace qbt
