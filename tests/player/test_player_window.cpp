#include "book_config.h"
#include "book_fixture.h"
#include "book_view.h"
#include "narration.h"
#include "page_sound.h"
#include "player_window.h"
#include "sound_server.h"
#include "widget_support.h"

#include <QAudioOutput>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMediaPlayer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace qbt;
using namespace qbt::test;

namespace {

class PlayerTest : public ::testing::Test {
  protected:
    BookFixture fixture;
    QString package;
    std::unique_ptr<PlayerWindow> window;
    BookView* view = nullptr;

    void open(const QString& folder) {
        package = folder;
        const BookResult r = readBook(packageConfigFile(package), package);
        ASSERT_TRUE(r.book) << r.error.toStdString();
        window = std::make_unique<PlayerWindow>(*r.book, packageTitle(package));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        view = window->bookView();
    }
    void key(Qt::Key k) {
        QTest::keyClick(window.get(), k);
        view->finishTurn();
    }
    QString label() const {
        return window->findChild<QLabel*>(QStringLiteral("lblPageNumber"))->text();
    }
    // The colour drawn at a share of the spread's width, half way down.
    QColor colourAt(qreal share) {
        const QImage frame = view->grab().toImage();
        const QRectF spread = view->spreadRect();
        return frame.pixelColor(
            QPointF(spread.left() + spread.width() * share, spread.center().y()).toPoint());
    }
    static bool near(const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 &&
               std::abs(a.blue() - b.blue()) < 24;
    }
    QPoint spreadPoint(qreal share) const {
        const QRectF s = view->spreadRect();
        return QPointF(s.left() + s.width() * share, s.center().y()).toPoint();
    }
};

}  // namespace

TEST_F(PlayerTest, KeysTurnThroughTheBookInItsOrder) {
    open(fixture.makePackage(10, QStringLiteral("示範幼兒園製作"), {4}));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("小熊"));
    EXPECT_EQ(view->count(), 10);  // the cover and nine pages
    EXPECT_EQ(label(), QStringLiteral("封面"));
    EXPECT_FALSE(window->findChild<QPushButton*>(QStringLiteral("doPrev"))->isEnabled());

    const struct {
        Qt::Key key;
        int view;
        const char* label;
    } steps[] = {
        {Qt::Key_Right, 1, "第 01 頁／共 9 頁"},
        {Qt::Key_Space, 2, "第 02 頁／共 9 頁"},
        {Qt::Key_PageDown, 3, "第 03 頁／共 9 頁"},
        {Qt::Key_Down, 4, "第 05 頁／共 9 頁"},
        {Qt::Key_Left, 3, "第 03 頁／共 9 頁"},
        {Qt::Key_End, 9, "第 10 頁／共 9 頁"},
        {Qt::Key_Right, 9, "第 10 頁／共 9 頁"},
        {Qt::Key_PageUp, 8, "第 09 頁／共 9 頁"},
        {Qt::Key_Up, 7, "第 08 頁／共 9 頁"},
        {Qt::Key_Home, 0, "封面"},
        {Qt::Key_Left, 0, "封面"},
    };
    for (const auto& s : steps) {
        key(s.key);
        EXPECT_EQ(view->current(), s.view) << s.label;
        EXPECT_EQ(label(), QString::fromUtf8(s.label));
    }
    // Each page shows its own picture: row 5's colours on the fourth view.
    view->showLeaf(4, false);
    EXPECT_TRUE(near(colourAt(0.25), BookFixture::leftColour(5)));
    EXPECT_TRUE(near(colourAt(0.75), BookFixture::rightColour(5)));
    EXPECT_FALSE(window->findChild<QPushButton*>(QStringLiteral("doNext"))->isEnabled() &&
                 view->current() == view->count() - 1);
}

TEST_F(PlayerTest, TheLeafFoldsOverTheSpineWhileTurning) {
    open(fixture.makePackage(3));
    view->showLeaf(1, false);
    view->showLeaf(2);
    ASSERT_TRUE(view->isTurning());
    // A quarter into a forward turn: the old left half stays, the new right half lies bare at
    // the outer edge, and the old right half is folding towards the spine.
    view->turnAnimation().setCurrentTime(view->turnAnimation().duration() / 4);
    EXPECT_TRUE(near(colourAt(0.05), BookFixture::leftColour(1)));
    EXPECT_TRUE(near(colourAt(0.97), BookFixture::rightColour(2)));
    EXPECT_FALSE(near(colourAt(0.52), BookFixture::rightColour(2)));
    view->finishTurn();
    EXPECT_TRUE(near(colourAt(0.05), BookFixture::leftColour(2)));
    // Backwards, mirrored: the new left half lies bare at the outer edge.
    view->showLeaf(1);
    view->turnAnimation().setCurrentTime(view->turnAnimation().duration() / 4);
    EXPECT_TRUE(near(colourAt(0.03), BookFixture::leftColour(1)));
    EXPECT_TRUE(near(colourAt(0.95), BookFixture::rightColour(2)));
    // A turn asked for during a turn lands where it was asked to.
    view->showLeaf(3);
    view->showLeaf(0);
    view->finishTurn();
    EXPECT_EQ(view->current(), 0);
}

TEST_F(PlayerTest, MouseTouchWheelAndThumbnailsTurnPages) {
    open(fixture.makePackage(6, QStringLiteral("n"), {}, {3}));
    QSignalSpy turned(view, &BookView::turned);
    // A click on the outer part of the right side turns forward, of the left side back; the
    // middle turns nothing.
    QTest::mouseClick(view, Qt::LeftButton, {}, spreadPoint(0.9));
    EXPECT_EQ(view->current(), 1);
    QTest::mouseClick(view, Qt::LeftButton, {}, spreadPoint(0.5));
    EXPECT_EQ(view->current(), 1);
    QTest::mouseClick(view, Qt::LeftButton, {}, spreadPoint(0.1));
    EXPECT_EQ(view->current(), 0);

    // A drag or a swipe to the left turns forward, to the right back.
    QTest::mousePress(view, Qt::LeftButton, {}, spreadPoint(0.6));
    QTest::mouseRelease(view, Qt::LeftButton, {}, spreadPoint(0.3));
    EXPECT_EQ(view->current(), 1);
    // Touches reach the window, which hands them to the book under the finger.
    static QPointingDevice* screen = QTest::createTouchDevice();
    auto finger = [&](qreal share) { return view->mapTo(window.get(), spreadPoint(share)); };
    QTest::touchEvent(window.get(), screen).press(0, finger(0.7));
    QTest::touchEvent(window.get(), screen).move(0, finger(0.5));
    QTest::touchEvent(window.get(), screen).release(0, finger(0.2));
    EXPECT_EQ(view->current(), 2);
    QTest::touchEvent(window.get(), screen).press(0, finger(0.2));
    QTest::touchEvent(window.get(), screen).release(0, finger(0.8));
    EXPECT_EQ(view->current(), 1);
    // A tap near the right edge is a click.
    QTest::touchEvent(window.get(), screen).press(0, finger(0.95));
    QTest::touchEvent(window.get(), screen).release(0, finger(0.95));
    EXPECT_EQ(view->current(), 2);

    // Two fingers spreading apart turn nothing.
    QTest::touchEvent(window.get(), screen).press(0, finger(0.45));
    QTest::touchEvent(window.get(), screen).move(0, finger(0.45)).press(1, finger(0.55));
    QTest::touchEvent(window.get(), screen).move(0, finger(0.1)).move(1, finger(0.9));
    QTest::touchEvent(window.get(), screen).release(0, finger(0.1)).release(1, finger(0.9));
    EXPECT_EQ(view->current(), 2);

    // A notch turns a page; the events of one gesture (a touchpad flick) turn it once only.
    auto wheel = [&](int delta, quint64 at) {
        QWheelEvent e(spreadPoint(0.5), view->mapToGlobal(spreadPoint(0.5)), {}, QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        e.setTimestamp(at);
        QCoreApplication::sendEvent(view, &e);
    };
    const struct {
        int delta;
        quint64 at;
        int view;
    } notches[] = {
        {-120, 10000, 3}, {-120, 10050, 3}, {-120, 10200, 3},  // one flick
        {-60, 10500, 3},  {-60, 10550, 4},                     // two halves of a notch
        {240, 11000, 3},  {120, 11100, 3},                     // back, once
        {120, 11400, 2},
    };
    for (const auto& n : notches) {
        wheel(n.delta, n.at);
        EXPECT_EQ(view->current(), n.view) << n.at;
    }
    view->showLeaf(2, false);

    // The strip: the cover and every page; a page without thumbnail still has its entry.
    QListWidget* strip = window->thumbnailStrip();
    ASSERT_EQ(strip->count(), 7);
    EXPECT_EQ(strip->item(0)->text(), QStringLiteral("封面"));
    EXPECT_EQ(strip->item(3)->text(), QStringLiteral("3"));
    EXPECT_FALSE(strip->item(3)->icon().isNull());
    EXPECT_EQ(strip->currentRow(), 2);
    const QRect cell = strip->visualItemRect(strip->item(5));
    QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(view->current(), 5);
    EXPECT_EQ(label(), QStringLiteral("第 5 頁／共 6 頁"));

    // Every turn asked for the package's own sound.
    EXPECT_EQ(window->sound()->requests(), turned.count());
    EXPECT_EQ(window->sound()->file(),
              package + QStringLiteral("/content/file/toolsound/chagPage.mp3"));
    EXPECT_EQ(window->focusWidget() == nullptr || window->focusWidget() == window.get(), true);
}

TEST_F(PlayerTest, AMissingOrDamagedPictureShowsItsPlaceholder) {
    const QString hostile = QStringLiteral("<b>x&\"'小熊' #1.jpg");
    open(fixture.makePackage(3, QStringLiteral("<script>alert(1)</script> & \"引號\""), {}, {},
                             false,
                             {BookFixture::pictureFile(1), hostile, BookFixture::pictureFile(3)}));
    // A teacher's file removed from the package after generation, and another one damaged.
    ASSERT_TRUE(QFile::remove(package + QStringLiteral("/content/book/") + hostile));
    QFile damaged(package + QStringLiteral("/content/book/") + BookFixture::pictureFile(3));
    ASSERT_TRUE(damaged.open(QIODevice::ReadWrite));
    damaged.resize(300);
    damaged.close();
    EXPECT_FALSE(view->showsPlaceholder(0));
    EXPECT_FALSE(view->showsPlaceholder(1));
    EXPECT_TRUE(view->showsPlaceholder(2));
    EXPECT_TRUE(view->showsPlaceholder(3));
    key(Qt::Key_End);
    key(Qt::Key_Left);
    EXPECT_TRUE(near(colourAt(0.1), QColor(0xEE, 0xEA, 0xE3)));
    // Texts from the configuration show as text.
    auto* notice = window->findChild<QLabel*>(QStringLiteral("lblNotice"));
    EXPECT_EQ(notice->textFormat(), Qt::PlainText);
    EXPECT_EQ(notice->text(), QStringLiteral("<script>alert(1)</script> & \"引號\""));
}

TEST_F(PlayerTest, FullScreenAndEscape) {
    open(fixture.makePackage(1));
    key(Qt::Key_F11);
    EXPECT_TRUE(window->isFullScreen());
    key(Qt::Key_Escape);
    EXPECT_FALSE(window->isFullScreen());
    EXPECT_TRUE(window->isVisible());
    key(Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
}

TEST(PageSound, PlaysAPackageSoundThroughToItsEndOrStaysSilent) {
    // Played for real, even where no audio device exists: the decoder must take the file.
    PageSound sound(
        sourceFile(QStringLiteral("assets/ebookObj/content/file/toolsound/chagPage.mp3")),
        PageSound::Output::Always);
    sound.play();
    ASSERT_NE(sound.mediaPlayer(), nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(sound.mediaPlayer()->mediaStatus() == QMediaPlayer::EndOfMedia ||
                                 sound.mediaPlayer()->error() != QMediaPlayer::NoError,
                             10000);
    EXPECT_EQ(sound.mediaPlayer()->error(), QMediaPlayer::NoError)
        << sound.mediaPlayer()->errorString().toStdString();
    sound.play();
    EXPECT_EQ(sound.requests(), 2);

    // A package without its sound file turns pages in silence.
    PageSound missing(QStringLiteral("/nonexistent/chagPage.mp3"), PageSound::Output::Always);
    missing.play();
    missing.play();
    EXPECT_EQ(missing.mediaPlayer(), nullptr);
    EXPECT_EQ(missing.requests(), 2);
}

// A page's text shows under its picture while the reader wants texts; the description names the
// picture for a screen reader (a decorative one is not described); a book without texts has no
// texts button.
TEST_F(PlayerTest, PageTextsShowWithTheirPagesAndDescriptionsNameThePictures) {
    fixture.texts = {{QStringLiteral("小熊去野餐「囉」"), QStringLiteral("熊坐在草地上"), false},
                     {QString(), QStringLiteral("不該被唸出"), true},
                     {QStringLiteral("第三頁"), QString(), false}};
    open(fixture.makePackage(3));
    QSignalSpy choices(window.get(), &PlayerWindow::textsShownChanged);
    EXPECT_TRUE(window->textsButton()->isVisible());
    EXPECT_FALSE(window->pageText()->isVisible());  // the cover
    key(Qt::Key_Right);
    EXPECT_TRUE(window->pageText()->isVisible());
    EXPECT_EQ(window->pageText()->text(), QStringLiteral("小熊去野餐「囉」"));
    EXPECT_EQ(view->accessibleName(), QStringLiteral("第 1 頁／共 3 頁：熊坐在草地上"));
    key(Qt::Key_Right);
    EXPECT_FALSE(window->pageText()->isVisible());  // no text on this page
    EXPECT_EQ(view->accessibleName(), QStringLiteral("第 2 頁／共 3 頁"));
    key(Qt::Key_Right);
    window->textsButton()->click();
    EXPECT_FALSE(window->pageText()->isVisible());
    EXPECT_FALSE(window->textsShown());
    ASSERT_EQ(choices.count(), 1);
    EXPECT_FALSE(choices.takeFirst().at(0).toBool());

    // Another book, opened with texts hidden as last chosen; without texts, no button.
    BookFixture plain;
    const QString folder = plain.makePackage(2);
    const BookResult r = readBook(packageConfigFile(folder), folder);
    ASSERT_TRUE(r.book);
    PlayerWindow other(*r.book, QStringLiteral("書"), false);
    other.show();
    EXPECT_FALSE(other.textsButton()->isVisible());
    EXPECT_FALSE(other.textsShown());
}

namespace {

// A voice of a known length: a tone as MP3, made by ffmpeg.
bool makeVoice(const QString& path, double seconds, int hz) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=%1:duration=%2").arg(hz).arg(seconds),
                  QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), path});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
}

// A book of three pages: page 1 speaks for 1.2 s, page 2 has no voice, page 3 speaks for 1.5 s;
// played into a sound server of the test's own.
class NarrationTest : public PlayerTest {
  protected:
    SoundServer server;
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << "no sound server (scripts/setup tests installs pulseaudio)";
        const std::vector<std::pair<int, double>> voiced{{1, 1.2}, {3, 1.5}};
        fixture.voices.resize(3);
        QDir().mkpath(fixture.pictureFolder());
        for (const auto& [page, seconds] : voiced) {
            const QString file = voiceFileName(BookFixture::pictureFile(page));
            ASSERT_TRUE(
                makeVoice(fixture.pictureFolder() + u'/' + file, seconds, 300 + 100 * page));
            fixture.voices[static_cast<size_t>(page - 1)] = {file, seconds};
        }
        open(fixture.makePackage(3));
    }
    Narration* narration() const { return window->narration(); }
    qint64 position() const { return narration()->position(); }
};

}  // namespace

// A page's voice plays when the page opens, after the turn sound, and stops when the page turns.
TEST_F(NarrationTest, APageSpeaksWhenItOpensAndFallsSilentWhenItTurns) {
    EXPECT_TRUE(window->autoReadButton()->isVisible());
    EXPECT_EQ(narration()->speaking(), -1);  // the cover has no voice
    key(Qt::Key_Right);
    QTRY_VERIFY_WITH_TIMEOUT(position() > 300, 10000);
    EXPECT_EQ(narration()->speaking(), 1);
    EXPECT_TRUE(window->speakingLabel()->isVisible());
    EXPECT_TRUE(narration()->speakingFile().endsWith(u"/voice/1.mp3"_qs));
    const qint64 before = position();
    QTRY_VERIFY_WITH_TIMEOUT(position() > before + 200, 5000);  // it advances

    key(Qt::Key_Right);  // page 2 has no voice: silence at once
    EXPECT_EQ(narration()->speaking(), -1);
    EXPECT_FALSE(narration()->isPlaying());
    EXPECT_FALSE(window->speakingLabel()->isVisible());
    QTest::qWait(1500);
    EXPECT_EQ(window->pageNumber(), u"2"_qs);  // no reading aloud: no turn

    key(Qt::Key_Right);
    QTRY_VERIFY_WITH_TIMEOUT(narration()->speaking() == 3 && position() > 100, 10000);
    key(Qt::Key_Left);  // turning back cuts the voice off
    EXPECT_EQ(narration()->speaking(), -1);
    EXPECT_FALSE(narration()->isPlaying());
}

// 自動朗讀 turns at the end of each voice, waits on a page without one, pauses where it is and
// goes on from there, and ends with the book.
TEST_F(NarrationTest, ReadingAloudTurnsAtTheEndsOfVoicesPausesAndGoesOn) {
    narration()->setSilentPageMs(1000);
    QElapsedTimer clock;
    std::vector<std::pair<QString, qint64>> shown;
    QObject::connect(window.get(), &PlayerWindow::viewShown, window.get(),
                     [&] { shown.emplace_back(window->pageNumber(), clock.elapsed()); });
    clock.start();
    window->autoReadButton()->click();  // on the cover: the book opens at once
    EXPECT_TRUE(narration()->isReading());
    QTRY_VERIFY_WITH_TIMEOUT(window->pageNumber() == u"3"_qs && position() > 300, 20000);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].first, u"1"_qs);
    EXPECT_LT(shown[0].second, 500);
    // Page 1 turns after its 1.2 s voice (and the turn sound before it), page 2 after its wait.
    const qint64 page1 = shown[1].second - shown[0].second;
    EXPECT_GE(page1, 1200);
    EXPECT_LE(page1, 1200 + Narration::kTurnSoundLongestMs + Narration::kAfterVoiceMs + 1500);
    const qint64 page2 = shown[2].second - shown[1].second;
    EXPECT_GE(page2, 1000);
    EXPECT_LE(page2, 2500);

    window->autoReadButton()->click();  // pause
    EXPECT_FALSE(window->autoReadButton()->isChecked());
    EXPECT_TRUE(narration()->isPaused());
    const qint64 held = position();
    QTest::qWait(800);
    EXPECT_EQ(position(), held);
    EXPECT_EQ(window->pageNumber(), u"3"_qs);

    window->autoReadButton()->click();  // on from where it paused
    QTRY_VERIFY_WITH_TIMEOUT(position() > held + 200, 5000);
    EXPECT_LT(position(), held + 1200);  // not from the start again
    // The last page's voice ends the reading.
    QTRY_VERIFY_WITH_TIMEOUT(!narration()->isReading(), 10000);
    EXPECT_FALSE(window->autoReadButton()->isChecked());
    EXPECT_EQ(window->pageNumber(), u"3"_qs);
}
