/*
 * Builds three widgets that show what they are handed and answer through signals, leaving saving
 * and closing to their owner. The info sheet turns a message into titled cards and rebuilds them
 * whenever the message is replaced. The edit sheet ties its buttons to the current text and a busy
 * flag. The gallery routes paging and control toggling through setCurrentIndex(), which updates
 * the buttons, starts missing downloads and repaints; finished downloads land in the shared image
 * cache, where painting looks for them.
 */
#include "views/chat/MessageSheets.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Typography.h"
#include "viewmodels/chat/MessageBubbleRules.h"
#include "views/chat/ChatSheetChrome.h"
#include "views/chat/MessageBubble.h"
#include "views/components/CachedAsyncImage.h"
#include "views/feed/FullscreenViewers.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Lays out a title between two optional buttons. The layout takes over the buttons' parentage, and
// an empty widget fills the place of a missing one so that the row keeps its five parts.
QWidget* sheetBar(QWidget* owner, const QString& title, QPushButton* leading, QPushButton* trailing)
{
    auto* bar = new QWidget(owner);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 10, 16, 6);
    auto* t = new QLabel(title);
    t->setFont(Typography::font(TextStyle::Headline));
    t->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::textDark().name()));
    const QString style = QStringLiteral("QPushButton { color: %1; font-weight: 600; border: none; background: transparent; }"
                                         "QPushButton:disabled { color: %2; }")
                              .arg(AppTheme::accent().name(), AppTheme::textSecondary().name());
    if (leading)
        leading->setStyleSheet(style);
    if (trailing)
        trailing->setStyleSheet(style);
    row->addWidget(leading ? static_cast<QWidget*>(leading) : new QWidget);
    row->addStretch();
    row->addWidget(t);
    row->addStretch();
    row->addWidget(trailing ? static_cast<QWidget*>(trailing) : new QWidget);
    return bar;
}

} // namespace

MessageInfoSheet::MessageInfoSheet(const Message& message, const MessageBubbleFacts& facts, QWidget* parent)
    : QWidget(parent)
    , m_message(message)
    , m_facts(facts)
{
    auto* outer = ChatSheetChrome::column(this);
    auto* done = new QPushButton(QStringLiteral("Fertig"));
    connect(done, &QPushButton::clicked, this, &MessageInfoSheet::done);
    outer->addWidget(sheetBar(this, QStringLiteral("Nachrichteninfo"), nullptr, done));
    m_sections = ChatSheetChrome::addScrollColumn(outer, QMargins(16, 8, 16, 24), 6);
    rebuild();
}

// Only the message is replaced; the facts stay those given to the constructor.
void MessageInfoSheet::setMessage(const Message& message)
{
    m_message = message;
    rebuild();
}

// Throws away the old cards and builds new ones from the rules' sections. It relies on m_sections,
// so the constructor calls it only after the scroll column exists.
void MessageInfoSheet::rebuild()
{
    // takeAt() hands the item over to the caller, so it is deleted here. The widget is a separate
    // object and goes through deleteLater(), in case events for it are still pending. The closing
    // stretch is an item without a widget, hence the check.
    while (QLayoutItem* item = m_sections->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    const QString secondary = AppTheme::textSecondary().name();
    const QString dark = AppTheme::textDark().name();
    for (const InfoSection& section : MessageBubbleRules::messageInfo(m_message, m_facts)) {
        auto* title = new QLabel(section.title.toUpper());
        title->setFont(Typography::font(TextStyle::Footnote));
        title->setStyleSheet(QStringLiteral("color: %1; padding-top: 12px;").arg(secondary));
        m_sections->addWidget(title);
        auto* card = new QFrame;
        // The name lets the style rule match this frame alone; a bare rule would pass its
        // background on to the labels inside.
        card->setObjectName(QStringLiteral("infoCard"));
        card->setStyleSheet(QStringLiteral("#infoCard { background: %1; border-radius: 10px; }").arg(AppTheme::surface().name()));
        auto* rows = new QVBoxLayout(card);
        rows->setContentsMargins(14, 6, 14, 6);
        for (int i = 0; i < section.rows.size(); ++i) {
            // Lines go between rows only, so three rows get two lines and a single row gets none.
            if (i > 0) {
                auto* line = new QFrame;
                line->setFixedHeight(1);
                // HexArgb keeps the colour's alpha, which the default name() would drop.
                line->setStyleSheet(QStringLiteral("background: %1;").arg(AppTheme::separator().name(QColor::HexArgb)));
                rows->addWidget(line);
            }
            auto* row = new QHBoxLayout;
            auto* label = new QLabel(section.rows[i].label);
            // A QLabel guesses the format by default, so a name or value containing tags would be
            // rendered as rich text.
            label->setTextFormat(Qt::PlainText);
            label->setStyleSheet(QStringLiteral("color: %1;").arg(dark));
            auto* value = new QLabel(section.rows[i].value);
            value->setTextFormat(Qt::PlainText);
            value->setStyleSheet(QStringLiteral("color: %1;").arg(secondary));
            row->setContentsMargins(0, 6, 0, 6);
            row->addWidget(label);
            row->addStretch();
            row->addWidget(value);
            rows->addLayout(row);
        }
        m_sections->addWidget(card);
    }
    m_sections->addStretch();
}

MessageEditSheet::MessageEditSheet(const QString& text, QWidget* parent)
    : QWidget(parent)
{
    auto* outer = ChatSheetChrome::column(this);
    m_cancel = new QPushButton(QStringLiteral("Abbrechen"));
    m_save = new QPushButton(QStringLiteral("Speichern"));
    connect(m_cancel, &QPushButton::clicked, this, &MessageEditSheet::cancelRequested);
    // The handler runs on a click, long after m_edit has been set further down. It asks canSave()
    // again instead of relying on the button's state, and only emits: the sheet neither stores the
    // text nor closes itself.
    connect(m_save, &QPushButton::clicked, this, [this] {
        if (canSave())
            emit saveRequested(m_edit->toPlainText());
    });
    outer->addWidget(sheetBar(this, QStringLiteral("Nachricht bearbeiten"), m_cancel, m_save));
    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 8, 16, 16);
    m_edit = new QPlainTextEdit(text);
    m_edit->setPlaceholderText(QStringLiteral("Nachricht"));
    m_edit->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border-radius: 10px; padding: 8px; }")
                              .arg(AppTheme::surface().name(), AppTheme::textDark().name()));
    // The field grows between three and twelve lines of its own font, plus 24 pixels. A line
    // spacing of 16 gives a range from 72 to 216.
    const qreal line = QFontMetricsF(m_edit->font()).lineSpacing();
    m_edit->setMinimumHeight(int(3 * line + 24));
    m_edit->setMaximumHeight(int(12 * line + 24));
    connect(m_edit, &QPlainTextEdit::textChanged, this, &MessageEditSheet::refresh);
    body->addWidget(m_edit);
    // Typing goes into the text at once, never to a toolbar button.
    m_cancel->setAutoDefault(false);
    m_save->setAutoDefault(false);
    // With Tab focus only, a mouse click on a button leaves the keyboard focus in the text, while
    // Tab still reaches both buttons.
    m_cancel->setFocusPolicy(Qt::TabFocus);
    m_save->setFocusPolicy(Qt::TabFocus);
    setFocusProxy(m_edit);
    m_edit->moveCursor(QTextCursor::End);
    m_error = new QLabel;
    m_error->setWordWrap(true);
    m_error->setFont(Typography::font(TextStyle::Footnote));
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::system(SystemColor::Red).name()));
    m_error->hide();
    body->addWidget(m_error);
    body->addStretch();
    outer->addLayout(body);
    // textChanged was connected after the initial text went in, so the buttons need this first
    // update.
    refresh();
}

QString MessageEditSheet::text() const
{
    return m_edit->toPlainText();
}

// The one test for saving, used by both the button's state and the click handler, so the two
// cannot disagree.
bool MessageEditSheet::canSave() const
{
    return !m_busy && MessageBubbleRules::canSaveEdit(m_edit->toPlainText());
}

// No value hides the label. An empty string counts as a value and leaves the label visible.
void MessageEditSheet::setError(const std::optional<QString>& error)
{
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
}

// While busy, saving and cancelling are both blocked; the owner has to call this with false to
// release them.
void MessageEditSheet::setBusy(bool busy)
{
    m_busy = busy;
    refresh();
}

void MessageEditSheet::refresh()
{
    m_save->setEnabled(canSave());
    m_cancel->setEnabled(!m_busy);
}

ChatImageGalleryView::ChatImageGalleryView(QList<QUrl> urls, int startIndex, QWidget* parent)
    : QWidget(parent)
    , m_urls(std::move(urls))
    , m_start(startIndex)
{
    // Without a focus policy the widget would get no key events, and the arrow keys and Escape
    // would do nothing.
    setFocusPolicy(Qt::StrongFocus);
    m_previous = fullscreenPageButton(false, this);
    m_next = fullscreenPageButton(true, this);
    connect(m_previous, &QPushButton::clicked, this, [this] { setCurrentIndex(m_index - 1); });
    connect(m_next, &QPushButton::clicked, this, [this] { setCurrentIndex(m_index + 1); });
    setCurrentIndex(m_start);
}

// Every page change comes through here. Callers may pass an index one step past either end,
// because it is clamped before use. Calling it with the current index is also useful: it reapplies
// the button visibility after m_showControls has changed.
void ChatImageGalleryView::setCurrentIndex(int index)
{
    m_index = MessageBubbleRules::clampGalleryIndex(index, int(m_urls.size()));
    const bool paging = m_urls.size() > 1;
    m_previous->setVisible(paging && m_showControls);
    m_next->setVisible(paging && m_showControls);
    m_previous->setEnabled(m_index > 0);
    // With three pictures, index 2 gives 2 + 1 < 3, which is false, so the last page has no next.
    m_next->setEnabled(m_index + 1 < m_urls.size());
    loadCurrent();
    update();
}

QString ChatImageGalleryView::counterText() const
{
    if (m_urls.size() < 2)
        return {};
    return QString::number(m_index + 1) + QLatin1Char('/') + QString::number(m_urls.size());
}

// Skips pictures that are loading, cached or already failed. Entries are never taken out of
// m_failed, so this view asks for a failed address only once.
void ChatImageGalleryView::loadCurrent()
{
    // The current picture and its neighbours, so paging shows them at once.
    for (int i = m_index - 1; i <= m_index + 1; ++i) {
        if (i < 0 || i >= m_urls.size())
            continue;
        const QUrl url = m_urls[i];
        if (m_loading.contains(url) || m_failed.contains(url) || RemoteImageSource::shared().cachedImage(url))
            continue;
        // An address the rules refuse is marked as failed without any request, so the page shows
        // the failure text instead of waiting forever.
        if (!MessageBubbleRules::mayLoadMedia(url.toString(QUrl::FullyEncoded), MessageBubbleRules::storageBaseUrl())) {
            m_failed.insert(url);
            continue;
        }
        // Marked before the download starts, so the callback's remove() finds the entry even if it
        // were to run at once. The set also keeps quick paging, or the same address twice in the
        // list, from starting parallel downloads.
        m_loading.insert(url);
        RemoteImageSource::shared().download(url, this, [this, url](const RemoteImageSource::Download& result) {
            m_loading.remove(url);
            if (result.image)
                RemoteImageSource::shared().saveImage(*result.image, url);
            else
                m_failed.insert(url);
            // The repaint comes after the result is stored, since paintEvent() reads the cache and
            // m_failed to choose between picture and text.
            update();
        });
    }
}

void ChatImageGalleryView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeButtons();
}

// The page buttons are in no layout, so they are placed by hand on each resize and show. In a view
// 400 wide, a next button of 40 starts at 400 - 16 - 40 = 344.
void ChatImageGalleryView::placeButtons()
{
    const int y = (height() - m_previous->height()) / 2;
    m_previous->move(16, y);
    m_next->move(width() - 16 - m_next->width(), y);
}

qreal ChatImageGalleryView::topSafeAreaPadding(std::optional<qreal> windowTopInset)
{
    // No inset gives 8, an inset of 5 also gives 8, and one of 24 stays 24.
    return std::max<qreal>(8, windowTopInset.value_or(0));
}

void ChatImageGalleryView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    placeButtons();
}

void ChatImageGalleryView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), Qt::black);
    if (m_urls.isEmpty()) {
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Keine Bilder verfügbar."));
    } else {
        const QUrl url = m_urls.value(m_index);
        // The image hook may be unset, so it is tested before the call. If it yields nothing
        // usable, the shared cache is asked, which is where loadCurrent() stores its downloads.
        std::optional<QImage> image = BubbleImages::shared().image ? BubbleImages::shared().image(url) : std::nullopt;
        if (!image || image->isNull())
            image = RemoteImageSource::shared().cachedImage(url);
        if (image && !image->isNull()) {
            // Fits the whole picture into the view and centres it: 800 by 400 in a 400 by 400 view
            // becomes 400 by 200, drawn from y = 100. Small pictures are enlarged the same way.
            const QSizeF s = QSizeF(image->size()).scaled(size(), Qt::KeepAspectRatio);
            p.drawImage(QRectF(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), s), *image);
        } else {
            p.setPen(QColor(255, 255, 255, 150));
            p.drawText(rect(), Qt::AlignCenter,
                       m_failed.contains(url) ? QStringLiteral("Bild konnte nicht geladen werden.")
                                              : QStringLiteral("Bild wird geladen …"));
        }
        // Page dots.
        const qreal dot = 7, gap = 8;
        // One gap fewer than dots: three pictures take 3 * 7 + 2 * 8 = 37 pixels, so in a width of
        // 400 the first dot starts at 181.5.
        const qreal total = m_urls.size() * dot + (m_urls.size() - 1) * gap;
        qreal x = (width() - total) / 2;
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < m_urls.size(); ++i, x += dot + gap) {
            p.setBrush(i == m_index ? QColor(Qt::white) : QColor(255, 255, 255, 90));
            p.drawEllipse(QRectF(x, height() - 24, dot, dot));
        }
    }
    if (m_showControls) {
        const qreal top = topSafeAreaPadding(std::nullopt);
        const QFont f = Typography::systemFont(16, QFont::DemiBold);
        const qreal h = top + QFontMetricsF(f).height() + 10;
        p.fillRect(QRectF(0, 0, width(), h), QColor(0, 0, 0, int(255 * 0.35)));
        p.setPen(Qt::white);
        p.setFont(f);
        // Painting also sets the click area that mousePressEvent() tests, so the word and its
        // target move together. The 4 extra pixels leave the text a little room.
        m_doneRect = QRectF(16, top, QFontMetricsF(f).horizontalAdvance(QStringLiteral("Fertig")) + 4,
                            QFontMetricsF(f).height());
        p.drawText(m_doneRect, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Fertig"));
        p.drawText(QRectF(0, top, width(), QFontMetricsF(f).height()), Qt::AlignHCenter | Qt::AlignVCenter,
                   counterText());
    }
}

// A press on the painted word closes the gallery, but only while the controls are visible. A press
// elsewhere on the view shows or hides them.
void ChatImageGalleryView::mousePressEvent(QMouseEvent* event)
{
    if (m_showControls && m_doneRect.contains(event->position())) {
        emit done();
        return;
    }
    m_showControls = !m_showControls;
    setCurrentIndex(m_index);
}

void ChatImageGalleryView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Right)
        setCurrentIndex(m_index + 1);
    else if (event->key() == Qt::Key_Left)
        setCurrentIndex(m_index - 1);
    else if (event->key() == Qt::Key_Escape)
        emit done();
    else
        QWidget::keyPressEvent(event);
}
