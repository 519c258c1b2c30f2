/*
 * Builds rich text from a chat message and shows it in a label. The constructor keeps the raw text
 * and two flags, and render() chooses the colours, has MessageTextFormatter cut the text into
 * spans and turn them into HTML, and sets the result. The colours are written into that HTML, so
 * render() runs again whenever the appearance changes. paintEvent() puts the rounded fill beneath
 * the label's own painting when the text stands alone.
 */
#include "views/components/LinkDetectingMentionText.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Typography.h"
#include "core/utilities/LinkOpener.h"
#include "core/utilities/MessageTextFormatter.h"
#include "core/utilities/TextDetection.h"

#include <QPainter>

LinkDetectingMentionText::LinkDetectingMentionText(const QString& text,
                                                   const std::optional<QMap<QString, QString>>& /*memberNames*/,
                                                   bool isCurrentUser, bool embeddedInBubble, QWidget* parent)
    : QLabel(parent)
    , m_text(text)
    , m_isCurrentUser(isCurrentUser)
    , m_embedded(embeddedInBubble)
{
    // Every "@" token is highlighted, member or not, so the member names
    // play no part in the rendering.
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    // With this off, a click on a link emits linkActivated instead of opening it, which leaves the
    // decision to the handler below.
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    setFont(Typography::font(TextStyle::Body));
    if (!m_embedded)
        setContentsMargins(16, 10, 16, 10);
    connect(this, &QLabel::linkActivated, this,
            [](const QString& link) { LinkOpener::open(QUrl::fromEncoded(link.toUtf8(), QUrl::StrictMode)); });
    connect(&AppTheme::shared(), &AppTheme::appearanceChanged, this, &LinkDetectingMentionText::render);
    render();
}

void LinkDetectingMentionText::render()
{
    // White text needs the primary fill that paintEvent() draws for own messages standing alone;
    // an own message inside a bubble keeps the palette colours.
    const bool ownStandalone = !m_embedded && m_isCurrentUser;
    MessageTextFormatter::Style style;
    style.font = font();
    style.plainText = ownStandalone ? QColor(Qt::white) : AppTheme::textDark();
    style.link = m_embedded ? AppTheme::accent() : ownStandalone ? QColor(Qt::white) : colorFromHex(QStringLiteral("007AFF"));
    style.mentionText = ownStandalone ? QColor(Qt::white) : AppTheme::accent();
    style.mentionBackground = ownStandalone ? QColor(0, 0, 0, 71) : AppTheme::withOpacity(AppTheme::accent(), 0.18);
    style.mentionFont = Typography::systemFont(15, QFont::Bold);
    setText(MessageTextFormatter::html(
        m_text, MessageTextFormatter::spans(m_text, TextDetection::mapSearchHost()), style));
}

void LinkDetectingMentionText::paintEvent(QPaintEvent* event)
{
    // The fill has to come before the label's painting, or it would cover the text.
    if (!m_embedded) {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_isCurrentUser ? AppTheme::primary() : AppTheme::surface());
        p.drawRoundedRect(QRectF(rect()), 16, 16);
    }
    QLabel::paintEvent(event);
}
