/*
 * Draws round avatars for members, groups and channels and gets their pictures when they come on
 * screen. showEvent calls the subclass's load(), which asks AvatarImageSource for a cached picture
 * and starts a fetch or a database lookup only when there is none. Results come back through
 * applyIfFound, which keeps the present picture when nothing was found. Until a picture is held,
 * paintEvent hands the disc to paintFallback. Notifications about the same ID and changed IDs or
 * addresses lead to a new lookup, and an empty ID ends load() before it looks anything up.
 */
#include "views/components/CachedAvatarViews.h"

#include "cache/CacheSession.h"
#include "core/NotificationCenter.h"
#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "views/components/CachedAsyncImage.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

namespace {

// The text under `key` when the entry is a text.
std::optional<QString> textEntry(const QVariantMap& map, const QString& key)
{
    const auto it = map.constFind(key);
    // A value of another type counts as missing and is not converted, so a number under the key
    // gives no text.
    if (it == map.constEnd() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

// The picture address of a document: `primaryKey` when it holds a text, else
// "avatarUrl" when that does; empty when neither gives a usable URL.
QUrl pictureUrl(const QVariantMap& fields, const QString& primaryKey)
{
    std::optional<QString> text = textEntry(fields, primaryKey);
    if (!text)
        text = textEntry(fields, QStringLiteral("avatarUrl"));
    // An empty text under primaryKey also ends here: "avatarUrl" is read only when primaryKey
    // holds no text at all.
    if (!text || text->isEmpty())
        return {};
    const QUrl url(*text, QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

} // namespace

// load() is pure virtual here and cannot be called while the base is being constructed, so the
// first load waits for showEvent.
AvatarDisc::AvatarDisc(int size, QWidget* parent)
    : QWidget(parent)
    , m_size(size)
{
    setFixedSize(size, size);
}

void AvatarDisc::setImage(const QImage& image)
{
    m_image = image;
    update();
}

void AvatarDisc::applyIfFound(const std::optional<QImage>& image)
{
    if (image && !image->isNull())
        setImage(*image);
}

void AvatarDisc::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    load();
}

void AvatarDisc::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF disc(0, 0, m_size, m_size);
    QPainterPath clip;
    clip.addEllipse(disc);
    // The clip holds for the fallback as well, so whatever a subclass paints is cut to the same
    // disc.
    p.setClipPath(clip);
    if (m_image.isNull()) {
        paintFallback(p, disc);
        return;
    }
    // Scaled to fill: the shorter side fits, the rest is cut by the disc.
    const QSizeF scaled = QSizeF(m_image.size()).scaled(disc.size(), Qt::KeepAspectRatioByExpanding);
    // Centred on the disc: a picture of 200 by 100 in a disc of 40 is scaled to 80 by 40 and
    // starts at x = 20 - 40 = -20, so 20 are cut on the left and on the right.
    const QRectF target(disc.center().x() - scaled.width() / 2, disc.center().y() - scaled.height() / 2,
                        scaled.width(), scaled.height());
    p.drawImage(target, m_image);
}

// MemberAvatar

MemberAvatar::MemberAvatar(const QString& userId, const std::optional<QString>& avatarUrl, int size, QWidget* parent)
    : AvatarDisc(size, parent)
    , m_userId(userId)
    , m_avatarUrl(avatarUrl)
{
    connect(&NotificationCenter::shared(), &NotificationCenter::posted, this,
            [this](const QString& notification, const QVariantMap& userInfo) {
                // textEntry gives an optional, and an empty optional never equals m_userId, so a
                // notification without a text "userId" is ignored.
                if (notification != NotificationCenter::avatarDidUpdate
                    || textEntry(userInfo, QStringLiteral("userId")) != m_userId)
                    return;
                if (const std::optional<QImage> cached = AvatarImageSource::shared().loadAvatar(m_userId))
                    applyIfFound(cached);
                else
                    load();
            });
}

void MemberAvatar::setUserId(const QString& userId)
{
    if (userId == m_userId)
        return;
    m_userId = userId;
    load();
}

// Cache first: a hit ends the load without a fetch. m_avatarUrl goes only into the fetch, so it
// plays no part while the cache has a picture for the member.
void MemberAvatar::load()
{
    AvatarImageSource& source = AvatarImageSource::shared();
    if (m_userId.isEmpty())
        return;
    if (const std::optional<QImage> cached = source.loadAvatar(m_userId)) {
        applyIfFound(cached);
        return;
    }
    // The answer may come after the widget is gone. The lambda therefore holds a QPointer, which
    // turns null on deletion, and not a bare this.
    QPointer<MemberAvatar> self(this);
    source.fetchAndCacheAvatar(m_userId, m_avatarUrl, [self](std::optional<QImage> image) {
        if (self)
            self->applyIfFound(image);
    });
}

// CachedAvatarView

CachedAvatarView::CachedAvatarView(const QString& userId, const std::optional<QString>& avatarUrl, const QString& name,
                                   int size, QWidget* parent)
    : MemberAvatar(userId, avatarUrl, size, parent)
    , m_name(name)
{
    setAccessibleName(name);
}

QString CachedAvatarView::initialLetter(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("U");
    // Cuts at a grapheme boundary and not after one QChar, so a surrogate pair or a letter with a
    // combining accent stays whole. For " änne" the result is "Ä".
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype end = graphemes.toNextBoundary();
    // toNextBoundary gives -1 when it finds no boundary; one QChar is taken then.
    return trimmed.left(end > 0 ? end : 1).toUpper();
}

void CachedAvatarView::setAvatarUrl(const std::optional<QString>& avatarUrl)
{
    if (avatarUrl == m_avatarUrl)
        return;
    m_avatarUrl = avatarUrl;
    load();
}

void CachedAvatarView::paintFallback(QPainter& p, const QRectF& disc)
{
    const QColor accent = AppTheme::accent();
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::withOpacity(accent, 0.3));
    p.drawEllipse(disc);
    p.setPen(accent);
    // The letter grows with the disc: a size of 40 gives a font size of 16.
    p.setFont(Typography::systemFont(0.4 * m_size, QFont::Bold));
    p.drawText(disc, Qt::AlignCenter, initialLetter());
}

// The placeholder of profile and group avatars: the symbol in grey at half
// opacity, filling the disc.
static void paintPlaceholder(QPainter& p, const QRectF& disc, const QString& symbol, qreal dpr)
{
    const QColor grey = AppTheme::withOpacity(AppTheme::system(SystemColor::Gray), 0.5);
    p.drawPixmap(disc.toRect(), Icons::pixmap(symbol, grey, int(disc.width()), dpr));
}

// CachedProfileAvatar

CachedProfileAvatar::CachedProfileAvatar(const QString& userId, const QString& placeholderSymbol, int size,
                                         QWidget* parent)
    : MemberAvatar(userId, std::nullopt, size, parent)
    , m_placeholder(placeholderSymbol)
{
}

void CachedProfileAvatar::paintFallback(QPainter& p, const QRectF& disc)
{
    paintPlaceholder(p, disc, m_placeholder, devicePixelRatioF());
}

// CachedGroupAvatar

CachedGroupAvatar::CachedGroupAvatar(const QString& groupId, const QString& placeholderSymbol, int size,
                                     QWidget* parent)
    : AvatarDisc(size, parent)
    , m_groupId(groupId)
    , m_placeholder(placeholderSymbol)
{
    connect(&NotificationCenter::shared(), &NotificationCenter::posted, this,
            [this](const QString& notification, const QVariantMap& userInfo) {
                // m_groupId may be the ID of a group or of a channel, so both notifications are
                // heard, each with its own key. Other notifications leave the key empty and are
                // dropped below.
                const QString key = notification == NotificationCenter::groupAvatarDidUpdate ? QStringLiteral("groupId")
                    : notification == NotificationCenter::channelAvatarDidUpdate         ? QStringLiteral("channelId")
                                                                                         : QString();
                if (!key.isEmpty() && textEntry(userInfo, key) == m_groupId)
                    load();
            });
}

void CachedGroupAvatar::setGroupId(const QString& groupId)
{
    if (groupId == m_groupId)
        return;
    m_groupId = groupId;
    load();
}

void CachedGroupAvatar::load()
{
    if (m_groupId.isEmpty())
        return;
    if (const std::optional<QImage> cached = AvatarImageSource::shared().loadAvatar(m_groupId)) {
        applyIfFound(cached);
        return;
    }
    loadUrlFromDatabase();
}

// Reads the "groups" document first and the "channels" document of the same ID only when the first
// is missing or gives no usable address. The reads are nested because the second depends on the
// answer to the first, and each answer checks that the widget still exists. If neither has an
// address, nothing is downloaded and the widget keeps what it shows.
void CachedGroupAvatar::loadUrlFromDatabase()
{
    QPointer<CachedGroupAvatar> self(this);
    const QString groupId = m_groupId;
    AvatarImageSource::shared().readDocument(QStringLiteral("groups"), groupId, [self, groupId](std::optional<QVariantMap> group) {
        if (!self)
            return;
        const QUrl groupUrl = group ? pictureUrl(*group, QStringLiteral("groupImageUrl")) : QUrl();
        if (groupUrl.isValid()) {
            self->loadFromUrl(groupUrl);
            return;
        }
        AvatarImageSource::shared().readDocument(QStringLiteral("channels"), groupId, [self](std::optional<QVariantMap> channel) {
            if (!self)
                return;
            const QUrl channelUrl = channel ? pictureUrl(*channel, QStringLiteral("channelImageUrl")) : QUrl();
            if (channelUrl.isValid())
                self->loadFromUrl(channelUrl);
        });
    });
}

void CachedGroupAvatar::loadFromUrl(const QUrl& url)
{
    const QString groupId = m_groupId;
    // A picture that arrives after a sign-out or account switch is shown but
    // not stored for the next member.
    const quint64 generation = CacheSession::generation();
    RemoteImageSource::shared().download(url, this, [this, groupId, generation](const RemoteImageSource::Download& answer) {
        // A failed download changes neither the cache nor the widget.
        if (!answer.image)
            return;
        if (CacheSession::isCurrent(generation))
            AvatarImageSource::shared().saveAvatar(*answer.image, groupId);
        applyIfFound(answer.image);
    });
}

void CachedGroupAvatar::paintFallback(QPainter& p, const QRectF& disc)
{
    paintPlaceholder(p, disc, m_placeholder, devicePixelRatioF());
}
