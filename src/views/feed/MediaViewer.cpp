/*
 * Shows a PDF in a sheet, either as a scrolling document or as a book that turns one page at a
 * time. MediaViewer follows its own state for the page number and page count, and makeContent
 * builds the view once a file path is there. NewsletterBookView has a second state for the turn
 * itself: a turn starts there, an animation drives the progress value, and paintEvent draws both
 * pages from it until the transition is finished. Page numbers travel both ways, from the book
 * through pageIndexChanged and back to it through refreshContent. Page images are rendered in
 * worker threads and kept in a small cache that only the GUI thread touches.
 */
#include "views/feed/MediaViewer.h"
#include "views/feed/PdfDocumentView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "views/components/Controls.h"
#include "views/components/Motion.h"
#include "views/feed/OfflineFeedImageView.h"
#include "views/feed/PdfPageImage.h"
#include "views/feed/ShareSheet.h"

#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>
#include <QtConcurrent>

// --- Book view --------------------------------------------------------------------

NewsletterBookView::NewsletterBookView(const QString& filePath, QWidget* parent)
    : QWidget(parent)
    , m_state(filePath)
    , m_animation(new QVariantAnimation(this))
{
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(280, 320);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_progress = v.toReal();
        update();
    });
    // The state stays in transition until finishTransition is called, so each turn has to end here
    // or, when it isn't animated, in the single shot below.
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        m_progress = 1.0;
        m_state.finishTransition();
        update();
    });
    // Both pages are remembered because paintEvent needs the old and the new one for the whole
    // turn. The new page is asked for at once, so that it may be ready before the turn uncovers
    // it.
    connect(&m_state, &NewsletterBookState::turnStarted, this, [this](int from, int to, bool forward) {
        m_from = from;
        m_to = to;
        m_forward = forward;
        renderPage(to);
        // Under Reduce Motion a turn by hand slides; a turn from the page bar
        // is not animated.
        const bool gesture = m_byGesture;
        // The flag counts for one turn only. If it stayed set, the next turn from the page bar
        // would be taken for one by hand.
        m_byGesture = false;
        const int duration = Motion::reduceMotion() ? (gesture ? 250 : 0) : 450;
        if (duration <= 0) {
            m_progress = 1.0;
            // The transition is finished from the event loop, after the state has returned from
            // emitting turnStarted. Until then a progress of 1.0 makes paintEvent draw the new
            // page whole.
            QTimer::singleShot(0, this, [this] { m_state.finishTransition(); update(); });
            return;
        }
        m_progress = 0;
        m_animation->setDuration(duration);
        m_animation->start();
    });
    if (m_state.pageCount() > 0)
        renderPage(0);
}

QRect NewsletterBookView::pageRect() const { return rect().adjusted(12, 12, -12, -12); }

// A page that isn't in the cache gives a null image, which paintEvent draws as blank paper.
QImage NewsletterBookView::pageImage(int index) const { return m_rendered.value(index); }

// An area of 400 x 600 on a screen with a ratio of 2 gives 800 x 1200, so the page is rendered
// with one pixel for each pixel of the screen.
QSize NewsletterBookView::targetSize() const { return (QSizeF(pageRect().size()) * devicePixelRatioF()).toSize(); }

void NewsletterBookView::renderPage(int index)
{
    // A page already being rendered isn't started twice. The finished handler compares the size
    // again, so a resize in the meantime isn't lost.
    if (index < 0 || index >= m_state.pageCount() || m_rendering.contains(index))
        return;
    const QSize target = targetSize();
    if (target.isEmpty())
        return;
    // A cached page is rendered again only when it is no longer sharp enough for the present area;
    // until the new image arrives, the old one is drawn scaled.
    if (m_rendered.contains(index) && PdfPageImage::isSharpFor(m_rendered[index].size(), target))
        return;
    m_rendering.insert(index);
    const QString path = m_state.filePath();
    // The watcher delivers the result in the GUI thread, so m_rendered and m_rendering need no
    // lock. It is a child of the book, so if the book goes first, the handler doesn't run any
    // more.
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, index] {
        m_rendering.remove(index);
        const QImage image = watcher->result();
        watcher->deleteLater();
        // A failed rendering leaves the cache as it is, so an older image of the page stays
        // usable.
        if (!image.isNull())
            m_rendered.insert(index, image);
        // Only the pages around the shown one stay in memory.
        const int shown = m_state.isTransitioning() ? m_to : m_state.shownIndex();
        // With page 5 shown, pages 3 to 7 stay. During a turn the new page counts as the shown
        // one, and a late result for a page far away is dropped here right after it was inserted.
        // The iterator comes from erase because the erased one is no longer valid.
        for (auto it = m_rendered.begin(); it != m_rendered.end();)
            it = std::abs(it.key() - shown) <= 2 ? std::next(it) : m_rendered.erase(it);
        update();
        // The book was resized while the page was rendered (as it is when it
        // first shows): the page is rendered again for the size it has now.
        if (!image.isNull() && index == shown && !PdfPageImage::isSharpFor(image.size(), targetSize()))
            renderPage(index);
    });
    // The worker gets copies of the path, index and size and never touches the widget, which may
    // be resized or destroyed while it runs.
    watcher->setFuture(QtConcurrent::run(
        [path, index, target] { return PdfPageImage::renderFile(path, index, target, Qt::KeepAspectRatio); }));
}

void NewsletterBookView::resizeEvent(QResizeEvent*)
{
    // Only the shown page is renewed; its neighbours get their new size when a turn leads to them.
    renderPage(m_state.shownIndex());
}

void NewsletterBookView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), AppTheme::system(SystemColor::SecondaryGroupedBackground));
    if (m_state.pageCount() == 0)
        return;
    const QRect area = pageRect();
    // Fits the page into the bounds and centres it, whatever size the image was rendered in, so an
    // image from before a resize still lands in the right place.
    auto drawPage = [&](int index, const QRectF& bounds) {
        const QImage image = pageImage(index);
        if (image.isNull()) {
            p.fillRect(bounds, Qt::white);
            return;
        }
        const QSizeF size = QSizeF(image.size()).scaled(bounds.size(), Qt::KeepAspectRatio);
        const QRectF target(bounds.center().x() - size.width() / 2, bounds.center().y() - size.height() / 2,
                            size.width(), size.height());
        // A soft page shadow, and white paper under the page.
        p.fillRect(target.translated(0, 3), QColor(0, 0, 0, 40));
        p.fillRect(target, Qt::white);
        p.drawImage(target, image);
    };
    // At full progress the state may still be in transition, because finishTransition comes a
    // moment later. The new page is drawn then, since the old one would flash up for a frame.
    if (!m_state.isTransitioning() || m_progress >= 1.0) {
        drawPage(m_state.isTransitioning() ? m_to : m_state.shownIndex(), area);
        return;
    }
    const qreal t = m_progress;
    if (Motion::reduceMotion()) {
        // Slide: the new page pushes the old one out.
        const qreal shift = area.width() * t * (m_forward ? -1 : 1);
        p.save();
        p.setClipRect(area);
        drawPage(m_from, QRectF(area).translated(shift, 0));
        drawPage(m_to, QRectF(area).translated(shift + (m_forward ? area.width() : -area.width()), 0));
        p.restore();
        return;
    }
    // Curl: the page underneath shows where the turning page has lifted;
    // the lifted part folds over as a lighter strip with a shadow.
    const int under = m_to;
    const int over = m_from;
    drawPage(under, area);
    // The fold runs from the right edge to the left when going forward, and the other way when
    // going back. The old page is clipped to the side the fold hasn't passed.
    const qreal fold = m_forward ? area.right() - area.width() * t : area.left() + area.width() * t;
    p.save();
    QRectF keep = m_forward ? QRectF(area.left(), area.top(), fold - area.left(), area.height())
                            : QRectF(fold, area.top(), area.right() - fold, area.height());
    p.setClipRect(keep);
    drawPage(over, area);
    p.restore();
    // The strip is widest in the middle of the turn: at a width of 400 it measures 68 at t = 0.25
    // and 128 at t = 0.5, then narrows again. The 8 keeps it visible at both ends.
    const qreal flap = std::min(area.width() * t, area.width() * (1 - t)) * 0.6 + 8;
    QRectF back = m_forward ? QRectF(fold - flap, area.top(), flap, area.height())
                            : QRectF(fold, area.top(), flap, area.height());
    QLinearGradient gradient(back.topLeft(), back.topRight());
    gradient.setColorAt(m_forward ? 0.0 : 1.0, QColor(250, 250, 250));
    gradient.setColorAt(m_forward ? 1.0 : 0.0, QColor(215, 215, 215));
    p.fillRect(back, gradient);
    // The shadow falls from the fold onto the uncovered page, so its direction changes with that
    // of the turn.
    QLinearGradient shadow(QPointF(fold, 0), QPointF(fold + (m_forward ? 18 : -18), 0));
    shadow.setColorAt(0, QColor(0, 0, 0, 70));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(m_forward ? QRectF(fold, area.top(), 18, area.height()) : QRectF(fold - 18, area.top(), 18, area.height()), shadow);
}

void NewsletterBookView::mouseReleaseEvent(QMouseEvent* event)
{
    // The flag has to be set before turn(), because the turnStarted handler reads it. If no turn
    // comes about it is taken back. A click in the right half goes forward, one in the left half
    // back.
    m_byGesture = true;
    if (!m_state.turn(event->position().x() > width() / 2.0))
        m_byGesture = false;
}

void NewsletterBookView::keyPressEvent(QKeyEvent* event)
{
    const bool forward = event->key() == Qt::Key_Right || event->key() == Qt::Key_PageDown;
    const bool back = event->key() == Qt::Key_Left || event->key() == Qt::Key_PageUp;
    if (!forward && !back) {
        // The base class ignores keys it has no use for, so they go on to the parent widgets.
        QWidget::keyPressEvent(event);
        return;
    }
    m_byGesture = true;
    if (!m_state.turn(forward))
        m_byGesture = false;
}

// --- Viewer ---------------------------------------------------------------------------

MediaViewer::MediaViewer(const QString& urlString, const QString& fileName, bool bookStyle, QWidget* parent)
    : FileSheet({QStringLiteral("PDF wird geladen..."),
                 QStringLiteral("Beim nächsten Öffnen ist die Ausgabe auch offline verfügbar."), 36, 13},
                parent)
    , m_state(urlString, fileName, bookStyle)
{
    follow(m_state, m_state.title());
}

MediaViewer::~MediaViewer() { m_state.cancel(); }

bool MediaViewer::refreshContent()
{
    // The book keeps its place while only the page bar changes.
    if (!m_book || !m_state.bookStyle())
        return false;
    // This carries a page chosen in the bar over to the book. Asking only when the two differ
    // keeps a page the book already shows from being requested again.
    if (m_book->state().shownIndex() != m_state.pageIndex())
        m_book->state().requestPage(m_state.pageIndex());
    // The bar's widgets are found by the object names that makeContent gives them, so both places
    // must use the same names.
    if (auto* text = content()->findChild<QLabel*>(QStringLiteral("pageText")))
        text->setText(m_state.pageText());
    if (auto* back = content()->findChild<QToolButton*>(QStringLiteral("previous")))
        back->setEnabled(m_state.canGoBack());
    if (auto* next = content()->findChild<QToolButton*>(QStringLiteral("next")))
        next->setEnabled(m_state.canGoForward());
    return true;
}

QWidget* MediaViewer::makeContent(const QString& path)
{
    if (!m_state.bookStyle())
        return new PdfDocumentView(path, this);
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_book = new NewsletterBookView(path, box);
    column->addWidget(m_book, 1);
    auto* pageBar = new AppCard(box);
    pageBar->setCornerRadius(0);
    pageBar->setFill([] { return AppTheme::surface(); });
    auto* row = new QHBoxLayout(pageBar);
    row->setContentsMargins(20, 8, 20, 8);
    auto makeArrow = [&](const QString& symbol, const QString& name, const QString& label) {
        auto* button = new QToolButton(pageBar);
        button->setObjectName(name);
        button->setIcon(Icons::icon(symbol, AppTheme::accent()));
        button->setFixedSize(44, 44);
        button->setAutoRaise(true);
        button->setAccessibleName(label);
        return button;
    };
    auto* back = makeArrow(QStringLiteral("chevron.left"), QStringLiteral("previous"), QStringLiteral("Vorherige Seite"));
    auto* next = makeArrow(QStringLiteral("chevron.right"), QStringLiteral("next"), QStringLiteral("Nächste Seite"));
    QFont digits = Typography::font(TextStyle::Subheadline);
    auto* text = makeLabel(m_state.pageText(), digits, TextRole::Secondary, pageBar);
    text->setObjectName(QStringLiteral("pageText"));
    text->setAlignment(Qt::AlignCenter);
    row->addWidget(back);
    row->addWidget(text, 1);
    row->addWidget(next);
    column->addWidget(pageBar);
    connect(back, &QToolButton::clicked, this, [this] { m_state.previousPage(); });
    connect(next, &QToolButton::clicked, this, [this] { m_state.nextPage(); });
    // Turns made in the book itself reach the page bar through the viewer's state.
    connect(&m_book->state(), &NewsletterBookState::pageIndexChanged, this, [this](int index) { m_state.setPageIndex(index); });
    const int count = m_book->state().pageCount();
    // The count is handed over from the event loop, once this method has returned its widget, so
    // the state doesn't change while the content is still being built.
    QTimer::singleShot(0, this, [this, count] { m_state.setPageCount(count); });
    back->setEnabled(m_state.canGoBack());
    next->setEnabled(m_state.canGoForward());
    return box;
}

void presentMediaViewer(QWidget* parent, const QString& urlString, const QString& fileName, bool bookStyle)
{
    auto* viewer = new MediaViewer(urlString, fileName, bookStyle);
    presentFileSheet(parent, viewer, viewer->state().title());
}
