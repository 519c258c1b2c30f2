/*
 * Shows up to two tiles in a row and keeps them in step with a store. The tiles paint themselves
 * and only report clicks; the row decides what a click opens, the watchword reader or the stored
 * PDF. Data comes one way: showing the widget makes the store listen for the congregation, the
 * store's changed signal runs refresh, and refresh sets which tiles show, the watchword's subtitle
 * and the margins. The constructor runs refresh once itself, so the row is set up before the first
 * signal.
 */
#include "views/feed/ChurchFeedExtras.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "views/feed/DailyWatchwordView.h"
#include "views/feed/MediaViewer.h"
#include "views/feed/ShareSheet.h"

#include <QBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

ChurchFeedExtrasTile::ChurchFeedExtrasTile(const QString& title, const QString& subtitle, bool isWatchword,
                                           QWidget* parent)
    : QAbstractButton(parent)
    , m_title(title)
    , m_subtitle(subtitle)
    , m_isWatchword(isWatchword)
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(82);
    // The texts are painted by hand and not set as the button's text, so a screen reader needs
    // them here, as in "Gemeindebrief, Ausgabe öffnen".
    setAccessibleName(title + QStringLiteral(", ") + subtitle);
}

void ChurchFeedExtrasTile::setSubtitle(const QString& subtitle)
{
    m_subtitle = subtitle;
    setAccessibleName(m_title + QStringLiteral(", ") + subtitle);
    update();
}

void ChurchFeedExtrasTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isDown())
        p.setOpacity(0.86);
    // Half a pixel in on each side keeps the thin border inside the widget, where it isn't cut
    // off.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, 18, 18);
    p.fillPath(shape, AppTheme::surface());
    QLinearGradient wash(r.topLeft(), r.bottomRight());
    wash.setColorAt(0, AppTheme::withOpacity(AppTheme::accent(), 0.07));
    wash.setColorAt(1, Qt::transparent);
    p.fillPath(shape, wash);
    p.setPen(QPen(AppTheme::withOpacity(AppTheme::accent(), 0.15), 0.7));
    p.drawPath(shape);

    // The icon badge, slightly tilted.
    p.save();
    const QPointF badgeCentre(12 + 13, 12 + 15);
    // Moving the origin to the badge's centre at (25, 27) makes it turn around its own middle;
    // restore() below undoes the tilt before the texts are drawn.
    p.translate(badgeCentre);
    p.rotate(m_isWatchword ? -5 : 4);
    const QRectF badge(-13, -15, 26, 30);
    QPainterPath badgePath;
    badgePath.addRoundedRect(badge, 6, 6);
    p.fillPath(badgePath, AppTheme::withOpacity(AppTheme::accent(), AppTheme::isDark() ? 0.14 : 0.10));
    p.setPen(QPen(AppTheme::withOpacity(AppTheme::accent(), 0.25), 0.5));
    p.drawPath(badgePath);
    p.drawPixmap(QRectF(-9, -9, 18, 18).toRect(),
                 Icons::pixmap(m_isWatchword ? QStringLiteral("book.closed") : QStringLiteral("newspaper"),
                               AppTheme::accent(), 18, devicePixelRatioF()));
    p.restore();

    QFont titleFont = Typography::font(TextStyle::Subheadline, QFont::DemiBold);
    if (m_isWatchword) {
        titleFont.setFamilies({QStringLiteral("Noto Serif"), QStringLiteral("DejaVu Serif"), QStringLiteral("serif")});
        titleFont.setStyleHint(QFont::Serif);
    }
    // Left margin, badge and gap: the title starts at 46, so a tile 240 wide leaves it 240 - 46 -
    // 12 = 182 pixels before it is cut with an ellipsis.
    const int textLeft = 12 + 26 + 8;
    p.setFont(titleFont);
    p.setPen(AppTheme::textDark());
    const QFontMetrics tm(titleFont);
    p.drawText(QRect(textLeft, 12, width() - textLeft - 12, 30), Qt::AlignLeft | Qt::AlignVCenter,
               tm.elidedText(m_title, Qt::ElideRight, width() - textLeft - 12));
    const QFont subFont = Typography::font(TextStyle::Caption);
    const QFontMetrics sm(subFont);
    const int subTop = 12 + 30 + 7;
    p.setFont(subFont);
    p.setPen(AppTheme::textSecondary());
    // The 16 pixels kept free on the right hold the chevron: at a width of 240 the subtitle ends
    // at 212 and the chevron runs from 218 to 228.
    p.drawText(QRect(12, subTop, width() - 24 - 16, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               sm.elidedText(m_subtitle, Qt::ElideRight, width() - 24 - 16));
    p.drawPixmap(QRect(width() - 12 - 10, subTop + (sm.height() - 10) / 2, 10, 10),
                 Icons::pixmap(QStringLiteral("chevron.right"), AppTheme::accent(), 10, devicePixelRatioF()));
}

ChurchFeedExtras::ChurchFeedExtras(const QString& churchId, ChurchFeedExtrasStore* store,
                                   const DailyWatchwordTable* table, std::function<QDateTime()> clock, QWidget* parent)
    : QWidget(parent)
    , m_churchId(churchId)
    , m_store(store ? store : new ChurchFeedExtrasStore)
    , m_table(table)
    , m_clock(std::move(clock))
{
    // The widget takes over a store passed in as well as its own new one, and deletes it along
    // with itself.
    m_store->setParent(this);
    setObjectName(QStringLiteral("churchFeedExtras"));
    m_row = new QBoxLayout(QBoxLayout::LeftToRight, this);
    m_row->setSpacing(12);
    m_daily = new ChurchFeedExtrasTile(QStringLiteral("Die Losungen"), QString(), true);
    m_newsletter = new ChurchFeedExtrasTile(QStringLiteral("Gemeindebrief"), QStringLiteral("Ausgabe öffnen"), false);
    m_row->addWidget(m_daily, 1, Qt::AlignTop);
    m_row->addWidget(m_newsletter, 1, Qt::AlignTop);
    connect(m_daily, &QAbstractButton::clicked, this, [this] {
        auto* reader = new DailyWatchwordView;
        presentSheet(this, reader, QStringLiteral("Die Losungen"), {620, 760});
    });
    connect(m_newsletter, &QAbstractButton::clicked, this, [this] {
        if (m_store->newsletterURL())
            presentMediaViewer(this, *m_store->newsletterURL(), m_store->newsletterName(), true);
    });
    connect(m_store, &ChurchFeedExtrasStore::changed, this, &ChurchFeedExtras::refresh);
    refresh();
}

void ChurchFeedExtras::setChurchId(const QString& churchId)
{
    if (churchId == m_churchId)
        return;
    m_churchId = churchId;
    // While hidden only the id is kept; the next showEvent starts listening with it.
    if (isVisible())
        m_store->listen(m_churchId);
}

void ChurchFeedExtras::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_store->listen(m_churchId);
}

QString ChurchFeedExtras::dailySubtitle() const
{
    const DailyWatchwordTable& table = m_table ? *m_table : DailyWatchwordTable::shared();
    const auto entry = table.entry(m_clock ? m_clock() : QDateTime::currentDateTime());
    return entry ? entry->oldReference : QStringLiteral("Für heute");
}

void ChurchFeedExtras::refresh()
{
    const bool daily = m_store->showsDailyTile();
    const bool newsletter = m_store->showsNewsletterTile();
    m_daily->setVisible(daily);
    if (daily)
        m_daily->setSubtitle(dailySubtitle());
    m_newsletter->setVisible(newsletter);
    // With no tile the margins go as well, or an empty strip of 12 + 4 pixels would stay above the
    // posts; with a tile the row is 12 + 82 + 4 = 98 high.
    if (daily || newsletter)
        m_row->setContentsMargins(16, 12, 16, 4);
    else
        m_row->setContentsMargins(0, 0, 0, 0);
    updateGeometry();
}
