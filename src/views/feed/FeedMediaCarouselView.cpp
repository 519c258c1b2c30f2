/*
 * Shows a post's media one page at a time, with controls painted over the page and dots beneath
 * it. The current index, the aspect ratio and the decision which controls show live in m_state;
 * clicks and arrow keys set an index there, and its changed signal brings the widget back in line
 * through showPage. The static functions work out geometry from a state and a width, and painting
 * and hit testing both take their rectangles from them, so the two agree. The pages are child
 * widgets and would cover anything the carousel paints itself, so the controls are painted by one
 * more child kept on top.
 */
#include "views/feed/FeedMediaCarouselView.h"

#include "cache/FeedMediaCacheStore.h"
#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "views/feed/InlineVideoViews.h"
#include "views/feed/OfflineFeedImageView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>

// --- View ---------------------------------------------------------------------

namespace {

// Counter, share button and arrows, painted over the pages.
class CarouselOverlay : public QWidget {
public:
    explicit CarouselOverlay(std::function<void(QPainter&)> paint, QWidget* parent)
        : QWidget(parent)
        , m_paint(std::move(paint))
    {
        // The overlay covers the whole strip, so without this it would swallow clicks meant for
        // the page or the carousel below it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        m_paint(p);
    }

private:
    // The function captures the carousel, which is also the overlay's parent, so it is not called
    // after the carousel is gone.
    std::function<void(QPainter&)> m_paint;
};

// Added below the pager when the counter shows, 17 pixels in all; paintDots places its dots inside
// this band.
constexpr int kDotsHeight = 2 + 7 + 8;

} // namespace

FeedMediaCarouselView::FeedMediaCarouselView(const QStringList& mediaUrls, FeedMediaCarouselState::TapHandler onMediaTap,
                                             FeedMediaCarouselState::ShareHandler onShare, QWidget* parent)
    : QWidget(parent)
    , m_state(mediaUrls, std::move(onMediaTap), std::move(onShare))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Medien"));
    // Each entry gets a page, an empty widget if it does not parse, so that an index into m_pages
    // is also an index into the state's URLs.
    for (const QString& entry : mediaUrls) {
        QWidget* page = nullptr;
        const auto url = FeedMediaCarouselState::parse(entry);
        if (url && FeedMediaCarouselState::isVideoUrl(entry)) {
            // A video fills its page, cropped, as pictures do.
            auto* video = new VideoPlayerWithFullscreen(*url, this);
            video->setFillsFrame(true);
            page = video;
        }
        else if (url) {
            auto* image = new OfflineFeedImageView(*url, this);
            // Clicks on a picture reach the carousel's mouseReleaseEvent, which turns them into a
            // tap.
            image->setAttribute(Qt::WA_TransparentForMouseEvents);
            page = image;
        } else
            page = new QWidget(this);
        page->hide();
        m_pages.append(page);
    }
    // m_overlay has no value before this line and showPage uses it, so the overlay has to exist
    // before the first showPage call. Being created after the pages also puts it above them.
    m_overlay = new CarouselOverlay(
        [this](QPainter& p) { paintOverlay(p, m_state, pagerRect(), devicePixelRatioF()); }, this);
    // A change can bring a new ratio and with it a new height, so the layout is asked again. The
    // last update() repaints the dots, which belong to the carousel's own paintEvent and not to
    // the overlay.
    connect(&m_state, &FeedMediaCarouselState::changed, this, [this] {
        updateGeometry();
        showPage();
        update();
    });
    showPage();
}

int FeedMediaCarouselView::heightForWidth(int width) const { return height(m_state, width); }

QRect FeedMediaCarouselView::pagerRect() const { return pagerRect(m_state, width()); }

QRect FeedMediaCarouselView::pagerRect(const FeedMediaCarouselState& state, int width)
{
    // The ratio is width over height: at 1.5 a width of 480 gives 320, and 481 gives 320.67,
    // rounded up to 321.
    return QRect(0, 0, width, int(std::ceil(width / state.carouselAspectRatio())));
}

int FeedMediaCarouselView::height(const FeedMediaCarouselState& state, int width)
{
    // Without media the strip takes no room, and the ratio is not asked for.
    if (state.mediaUrls().isEmpty())
        return 0;
    return pagerRect(state, width).height() + (state.showsCounter() ? kDotsHeight : 0);
}

QRect FeedMediaCarouselView::shareRect() const { return shareRect(m_state, pagerRect()); }

QRect FeedMediaCarouselView::shareRect(const FeedMediaCarouselState& state, const QRect& pager)
{
    // QRect::right() is left + width - 1. On a pager 480 wide it is 479, so the button starts at x
    // 438 and keeps a margin of 12.
    return QRect(pager.right() - 12 - 29, pager.top() + state.shareButtonTop(), 29, 29);
}

QRect FeedMediaCarouselView::arrowRect(bool next) const { return arrowRect(pagerRect(), next); }

QRect FeedMediaCarouselView::arrowRect(const QRect& pager, bool next)
{
    // The arrows are 28 high, so starting 14 above the centre puts them in the middle of the
    // pager.
    const int y = pager.center().y() - 14;
    return next ? QRect(pager.right() - 10 - 28, y, 28, 28) : QRect(pager.left() + 10, y, 28, 28);
}

void FeedMediaCarouselView::paintOverlay(QPainter& p, const FeedMediaCarouselState& state, const QRect& pager, qreal dpr)
{
    // The painter may be a post card's, so font, pen and hints are put back at the end.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (state.showsCounter()) {
        p.setFont(Typography::systemFont(12, QFont::Bold));
        const QString text = state.counterText();
        const int w = p.fontMetrics().horizontalAdvance(text) + 20;
        const int h = p.fontMetrics().height() + 10;
        // The capsule is right-aligned and grows to the left with its text; a radius of half its
        // height makes the ends round.
        const QRectF capsule(pager.right() - 12 - w, pager.top() + 12, w, h);
        QPainterPath path;
        path.addRoundedRect(capsule, h / 2.0, h / 2.0);
        p.fillPath(path, QColor(0, 0, 0, int(255 * 0.65)));
        p.setPen(Qt::white);
        p.drawText(capsule, Qt::AlignCenter, text);
    }
    if (state.showsShareButton()) {
        const QRectF circle = shareRect(state, pager);
        QPainterPath path;
        path.addEllipse(circle);
        p.fillPath(path, QColor(0, 0, 0, int(255 * 0.65)));
        p.drawPixmap(circle.adjusted(8, 8, -8, -8).toRect(),
                     Icons::pixmap(QStringLiteral("square.and.arrow.up"), Qt::white, 13, dpr));
    }
    if (state.showsCounter()) {
        for (bool next : {false, true}) {
            // The first page has no left arrow and the last page no right one.
            const bool enabled = next ? state.currentIndex() < state.mediaUrls().size() - 1 : state.currentIndex() > 0;
            if (!enabled)
                continue;
            const QRectF circle = arrowRect(pager, next);
            QPainterPath path;
            path.addEllipse(circle);
            p.fillPath(path, QColor(0, 0, 0, int(255 * 0.45)));
            p.drawPixmap(circle.adjusted(6, 6, -6, -6).toRect(),
                         Icons::pixmap(next ? QStringLiteral("chevron.right") : QStringLiteral("chevron.left"), Qt::white, 16, dpr));
        }
    }
    p.restore();
}

void FeedMediaCarouselView::paintDots(QPainter& p, const FeedMediaCarouselState& state, const QRect& pager)
{
    if (!state.showsCounter())
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const int count = int(state.mediaUrls().size());
    // Each dot has a slot of 7 with gaps of 6: three dots take 3 * 7 + 2 * 6 = 33, so on a pager
    // 480 wide they start at 223.5.
    const int width = count * 7 + (count - 1) * 6;
    qreal x = pager.left() + (pager.width() - width) / 2.0;
    const qreal centerY = pager.bottom() + 2 + 8 + 3.5;
    for (int i = 0; i < count; ++i) {
        const bool current = i == state.currentIndex();
        // The smaller dots are centred in the same slot of 7, so turning a page does not shift the
        // row.
        const qreal d = current ? 7 : 5;
        QPainterPath dot;
        dot.addEllipse(QPointF(x + 3.5, centerY), d / 2, d / 2);
        p.fillPath(dot, current ? AppTheme::accent() : QColor(128, 128, 128, int(255 * 0.4)));
        x += 7 + 6;
    }
    p.restore();
}

void FeedMediaCarouselView::showPage()
{
    const QRect pager = pagerRect();
    for (int i = 0; i < m_pages.size(); ++i) {
        // Hidden pages get the geometry too, so they already have the right size when their turn
        // comes.
        m_pages[i]->setGeometry(pager);
        m_pages[i]->setVisible(i == m_state.currentIndex());
    }
    m_overlay->setGeometry(rect());
    // The overlay has to stay above the pages, or they would hide the counter and the buttons.
    m_overlay->raise();
    m_overlay->update();
}

void FeedMediaCarouselView::resizeEvent(QResizeEvent*)
{
    showPage();
    // Rounded corners of the strip.
    QPainterPath path;
    path.addRoundedRect(QRectF(pagerRect()), 16, 16);
    // A mask is in the page's own coordinates. The pager starts at (0, 0), so its path fits the
    // pages without being moved.
    for (QWidget* page : m_pages)
        page->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void FeedMediaCarouselView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The ratio is worked out when the strip is shown and not at construction, and again each time
    // it is shown.
    if (!m_state.mediaUrls().isEmpty())
        m_state.calculateAverageAspectRatio();
}

void FeedMediaCarouselView::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    // The buttons lie over the page, so they are tested first and return; otherwise a click on one
    // would also count as a tap on the medium.
    if (m_state.showsShareButton() && shareRect().contains(pos)) {
        m_state.share();
        return;
    }
    if (m_state.showsCounter()) {
        if (arrowRect(true).contains(pos)) {
            m_state.setCurrentIndex(m_state.currentIndex() + 1);
            return;
        }
        if (arrowRect(false).contains(pos)) {
            m_state.setCurrentIndex(m_state.currentIndex() - 1);
            return;
        }
    }
    if (pagerRect().contains(pos))
        m_state.tap(m_state.currentIndex());
}

void FeedMediaCarouselView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Right)
        m_state.setCurrentIndex(m_state.currentIndex() + 1);
    else if (event->key() == Qt::Key_Left)
        m_state.setCurrentIndex(m_state.currentIndex() - 1);
    else
        QWidget::keyPressEvent(event);
}

void FeedMediaCarouselView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintDots(p, m_state, pagerRect());
}
