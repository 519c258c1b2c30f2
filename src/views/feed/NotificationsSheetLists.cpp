/*
 * Supplies the rows of the notification sections: models that copy the lists, delegates that
 * measure and paint straight from the models' items, a list view that sizes itself from their size
 * hints, and a store for pictures. The gap between rows is part of an item's height, and rowBody()
 * cuts it off again wherever a row is painted or hit. Painting also drives loading: a painted post
 * refreshes its preview state and asks for its pictures, and their arrival is signalled so that
 * the view can repaint.
 */
#include "views/feed/NotificationsSheetLists.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "views/components/CachedAsyncImage.h"
#include "views/components/ChannelJoinRequestRow.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>

namespace {

const QColor kGolden = QColor::fromRgbF(0.95f, 0.8f, 0.1f);
constexpr int kRowPadding = 14;
constexpr int kDisc = 36;

// The row's own rectangle: the gap to the next row stays empty.
QRect rowBody(const QRect& itemRect, const QModelIndex& index, int gap)
{
    // The last row has no gap below it, so nothing is cut there. withGap() must use the same test
    // when it adds the gap, or rows are painted too short or into the gap. With a gap of 10, a row
    // 80 high gets an item of 90 and a body of 80; as the last row it gets 80 for both.
    const bool last = index.row() + 1 >= index.model()->rowCount();
    return itemRect.adjusted(0, 0, 0, last ? 0 : -gap);
}

QRect rowBody(const QStyleOptionViewItem& option, const QModelIndex& index, int gap)
{
    return rowBody(option.rect, index, gap);
}

int withGap(const QModelIndex& index, int height, int gap)
{
    return index.row() + 1 >= index.model()->rowCount() ? height : height + gap;
}

qreal ratioOf(const QStyleOptionViewItem& option)
{
    return option.widget ? option.widget->devicePixelRatioF() : 1.0;
}

// Icon disc, bold title with the time text at its right, as the event and
// chat rows share. Returns the left edge of the text column.
int paintRowHead(QPainter& p, const QRect& r, const QString& icon, const QColor& color, qreal fill,
                 const QString& title, const QString& time, qreal dpr)
{
    const QRect disc(r.left() + kRowPadding, r.top() + kRowPadding, kDisc, kDisc);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::withOpacity(color, fill));
    p.drawEllipse(disc);
    p.drawPixmap(QRect(disc.center().x() - 8, disc.center().y() - 8, 16, 16), Icons::pixmap(icon, color, 16, dpr));
    // right() of a QRect is its last pixel, so adding 13 leaves 12 free. In a row starting at 0
    // the disc covers 14 to 49 and the text starts at 62.
    const int x = disc.right() + 13;
    const int right = r.right() - kRowPadding;
    const QFont timeFont = Typography::systemFont(11);
    const int timeWidth = QFontMetrics(timeFont).horizontalAdvance(time);
    const QFont titleFont = Typography::systemFont(15, QFont::Bold);
    const QFontMetrics tm(titleFont);
    // The time keeps its full width and the title gets the rest, less 8 pixels between them: with
    // right at 345, x at 62 and a time 50 wide, 225 remain. The bound keeps a very narrow row from
    // giving a negative width.
    const int titleWidth = std::max(0, right - x - timeWidth - 8);
    p.setFont(titleFont);
    p.setPen(AppTheme::textDark());
    p.drawText(QRect(x, r.top() + kRowPadding, titleWidth, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               tm.elidedText(title, Qt::ElideRight, titleWidth));
    p.setFont(timeFont);
    p.setPen(AppTheme::textSecondary());
    // The title's line height is used here too, so the smaller time text is centred on the title's
    // line.
    p.drawText(QRect(right - timeWidth, r.top() + kRowPadding, timeWidth, tm.height()), Qt::AlignRight | Qt::AlignVCenter,
               time);
    return x;
}

void fillRounded(QPainter& p, const QRect& r, qreal radius, const QColor& color)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(r), radius, radius);
    p.fillPath(path, color);
}

} // namespace

// --- Pictures

NotificationPictures::NotificationPictures(QObject* parent)
    : QObject(parent)
{
}

// Returns what is there without waiting for a download: from m_known, else from the shared
// source's cache, else a null image. The first call for an address also starts a download, even if
// the cache had a picture, so that a newer one can replace it. After arrived() the next paint
// finds the new picture in m_known.
QImage NotificationPictures::picture(const std::optional<QUrl>& url)
{
    // An address such as logo.png is a valid QUrl but has no scheme, so it does not say how to
    // fetch it.
    if (!url || !url->isValid() || url->scheme().isEmpty())
        return {};
    if (const auto it = m_known.constFind(*url); it != m_known.constEnd())
        return *it;
    RemoteImageSource& source = RemoteImageSource::shared();
    QImage image;
    if (const auto cached = source.cachedImage(*url))
        image = *cached;
    if (!image.isNull())
        m_known.insert(*url, image);
    // The address stays in this set after a failed download too, so a broken picture is not
    // requested again on every repaint.
    if (!m_requested.contains(*url)) {
        m_requested.insert(*url);
        const QUrl address = *url;
        source.download(address, this, [this, address](const RemoteImageSource::Download& answer) {
            // An answer without a picture changes nothing, so a cached one stays in use.
            if (!answer.image || answer.image->isNull())
                return;
            RemoteImageSource::shared().saveImage(*answer.image, address);
            m_known.insert(address, *answer.image);
            emit arrived();
        });
    }
    return image;
}

// --- Activities

bool FeedActivityListModel::setItems(const QList<FeedActivityItem>& items)
{
    // The sizes are compared first because this form of std::equal reads as many elements from
    // m_items as items has. Lists with the same ids in the same order count as equal, and the view
    // is spared a reset.
    const bool same = items.size() == m_items.size()
        && std::equal(items.begin(), items.end(), m_items.begin(),
                      [](const FeedActivityItem& a, const FeedActivityItem& b) { return a.id == b.id; });
    if (same)
        return false;
    beginResetModel();
    m_items = items;
    endResetModel();
    return true;
}

QVariant FeedActivityListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const FeedActivityItem& item = m_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        // The delegate paints from the item itself, so this text serves readers of the model such
        // as sectionTexts(). A missing and an empty subject are treated alike: the content then
        // stands alone, without a leading line break.
        if (item.post)
            return item.post->subject.value_or(QString()).isEmpty() ? item.post->content
                                                                    : *item.post->subject + QLatin1Char('\n') + item.post->content;
        return item.subtitle.isEmpty() ? item.title : item.title + QLatin1Char('\n') + item.subtitle;
    case Qt::ToolTipRole:
        return item.title;
    case IsPostRole:
        return item.post.has_value();
    default:
        return {};
    }
}

FeedActivityDelegate::FeedActivityDelegate(NotificationPictures* pictures, std::function<QDateTime()> now,
                                           docdb::Database* db, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_pictures(pictures)
    , m_now(std::move(now))
    , m_db(db)
{
}

// Drops the preview states of items that left the list. The id leaves m_refreshed as well, so a
// post that comes back gets a new state and is refreshed again. erase() already returns the next
// entry, so the iterator is advanced only in the other branch.
void FeedActivityDelegate::retain(const QList<FeedActivityItem>& items)
{
    QSet<QString> ids;
    for (const auto& item : items)
        ids.insert(item.id);
    for (auto it = m_previews.begin(); it != m_previews.end();) {
        if (!ids.contains(it.key())) {
            m_refreshed.remove(it.key());
            it = m_previews.erase(it);
        }
        else
            ++it;
    }
}

// Finds or makes the state of one post row, kept by item id so that repaints reuse it. The item
// must have a post, which is dereferenced unchecked; both callers test it first. sizeHint() passes
// false for refresh, since the view also measures rows it may not paint, and paint() passes true.
NotificationPostPreviewState& FeedActivityDelegate::previewState(const FeedActivityItem& item, bool refresh) const
{
    auto& slot = m_previews[item.id];
    if (!slot) {
        slot = std::make_shared<NotificationPostPreviewState>(*item.post, m_db);
        const QString id = item.id;
        auto* self = const_cast<FeedActivityDelegate*>(this);
        // Qt ends the connection when the state is destroyed, so retain() needs no disconnect. The
        // id is copied into the lambda because the item's list may be replaced meanwhile.
        connect(slot.get(), &NotificationPostPreviewState::changed, self, [self, id] { emit self->rowChanged(id); });
    }
    // Only rows that are painted read the database.
    if (refresh && !m_refreshed.contains(item.id)) {
        // Marked before refresh() runs: a changed signal leads to a repaint, and without the mark
        // each repaint would refresh again.
        m_refreshed.insert(item.id);
        slot->refresh();
    }
    return *slot;
}

// Height of a row without a post: disc or text column, whichever is taller, plus the padding. A
// title 18 high and a subtitle line of 17 give max(36, 18 + 4 + 17) + 28 = 67; without a subtitle
// the disc decides and the row is 64.
int FeedActivityDelegate::eventHeight(const FeedActivityItem& item, int width)
{
    const int textWidth = std::max(60, width - 2 * kRowPadding - kDisc - 12);
    const QFontMetrics title(Typography::systemFont(15, QFont::Bold));
    const QFontMetrics sub(Typography::systemFont(14));
    // boundingRect() may return more than the rectangle it was given, so the next line caps the
    // height at the two lines that paintEvent() draws.
    const QRect bounds = sub.boundingRect(QRect(0, 0, textWidth, 2 * sub.lineSpacing()), Qt::TextWordWrap, item.subtitle);
    const int subHeight = item.subtitle.isEmpty() ? 0 : std::min(bounds.height(), 2 * sub.lineSpacing());
    return std::max(kDisc, title.height() + 4 + subHeight) + 2 * kRowPadding;
}

QSize FeedActivityDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The cast is unchecked, so the view's model must be a FeedActivityListModel itself and not a
    // proxy around one. The size hints and paint methods that cast in the other delegates need the
    // same of their models.
    const auto* model = static_cast<const FeedActivityListModel*>(index.model());
    const FeedActivityItem& item = model->item(index.row());
    const int width = std::max(120, option.rect.width());
    const int height = item.post ? NotificationPostPreview::layoutRows(previewState(item, false), width, nullptr)
                                 : eventHeight(item, width);
    return {width, withGap(index, height, gap)};
}

void FeedActivityDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = static_cast<const FeedActivityListModel*>(index.model());
    const FeedActivityItem& item = model->item(index.row());
    const QRect r = rowBody(option, index, gap);
    const qreal dpr = ratioOf(option);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (item.post) {
        const NotificationPostPreviewState& state = previewState(item, true);
        NotificationPostPreview::Pictures pictures;
        if (m_pictures) {
            pictures.logo = m_pictures->picture(state.churchLogo() ? std::optional<QUrl>(QUrl(*state.churchLogo()))
                                                                   : std::nullopt);
            pictures.badge = m_pictures->picture(state.channelLogo() ? std::optional<QUrl>(QUrl(*state.channelLogo()))
                                                                     : std::nullopt);
            if (!state.isVideo())
                pictures.media = m_pictures->picture(state.firstMediaUrl());
        }
        NotificationPostPreview::paintPreview(*painter, r, state, pictures, dpr);
        // Only post rows get the hover tint, as they are the ones a click opens.
        if (option.state & QStyle::State_MouseOver) {
            QPainterPath hover;
            hover.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
            painter->fillPath(hover, AppTheme::withOpacity(AppTheme::textDark(), 0.04));
        }
    } else {
        paintEvent(*painter, r, item, dpr);
    }
    painter->restore();
}

// Paints a row without a post; despite its name it is not a widget's event handler. The text
// layout only finds where the lines break, and each line is then drawn by hand. The distances have
// to match eventHeight(), or the subtitle runs out of the row.
void FeedActivityDelegate::paintEvent(QPainter& p, const QRect& r, const FeedActivityItem& item, qreal dpr) const
{
    fillRounded(p, r, 14, AppTheme::system(SystemColor::SecondaryGroupedBackground));
    const QString time = m_now ? NotificationsSheetState::formatDate(item.date, m_now()) : QString();
    const int x = paintRowHead(p, r, item.icon, AppTheme::accent(), 0.15, item.title, time, dpr);
    const int right = r.right() - kRowPadding;
    const QFontMetrics tm(Typography::systemFont(15, QFont::Bold));
    const QFont subFont = Typography::systemFont(14);
    const QFontMetrics sm(subFont);
    p.setFont(subFont);
    p.setPen(AppTheme::textSecondary());
    const QRect subRect(x, r.top() + kRowPadding + tm.height() + 4, right - x, 2 * sm.lineSpacing());
    // Two lines at most; the second ends with an ellipsis when cut.
    QTextLayout layout(item.subtitle, subFont);
    layout.beginLayout();
    int y = subRect.top();
    for (int i = 0; i < 2; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(subRect.width());
        const QString part = item.subtitle.mid(line.textStart(), line.textLength());
        // True when text remains after the second line. With breaks at 40 and 80 in 90 characters,
        // everything from 40 on is handed to elidedText(), since the part from 40 to 80 alone
        // would fit and show no ellipsis. simplified() turns line breaks into spaces, so the
        // result stays on one line.
        const bool cut = i == 1 && line.textStart() + line.textLength() < item.subtitle.size();
        p.drawText(QRect(subRect.left(), y, subRect.width(), sm.lineSpacing()), Qt::AlignLeft,
                   cut ? sm.elidedText(item.subtitle.mid(line.textStart()).simplified(), Qt::ElideRight, subRect.width())
                       : part.trimmed());
        y += sm.lineSpacing();
    }
    layout.endLayout();
}

// --- Join requests

ChannelJoinRequestListModel::ChannelJoinRequestListModel(Decide decide, QObject* parent)
    : QAbstractListModel(parent)
    , m_decide(std::move(decide))
{
}

// Identifies a request in comparisons and in m_processing. Without an id, channel and user take
// its place: channel c1 and user u7 give c1_u7.
QString ChannelJoinRequestListModel::keyOf(const ChannelJoinRequest& request)
{
    return request.id.value_or(request.channelId + QLatin1Char('_') + request.userId);
}

// Replaces the rows only when the keys or their order differ. Marks of requests still present
// survive, so a reload during a decision does not free its pills. Marks of vanished requests are
// dropped, or one returning under the same key would stay blocked.
bool ChannelJoinRequestListModel::setRequests(const QList<ChannelJoinRequest>& requests)
{
    QStringList now;
    QStringList before;
    for (const auto& r : requests)
        now << keyOf(r);
    for (const auto& r : std::as_const(m_requests))
        before << keyOf(r);
    if (now == before)
        return false;
    beginResetModel();
    m_requests = requests;
    const QSet<QString> present(now.begin(), now.end());
    m_processing.intersect(present);
    endResetModel();
    return true;
}

QVariant ChannelJoinRequestListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_requests.size())
        return {};
    const ChannelJoinRequest& r = m_requests.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return r.userName + QLatin1Char('\n') + QStringLiteral("Möchte „%1“ beitreten").arg(r.channelName);
    case ProcessingRole:
        return m_processing.contains(keyOf(r));
    default:
        return {};
    }
}

bool ChannelJoinRequestListModel::isProcessing(int row) const
{
    return row >= 0 && row < m_requests.size() && m_processing.contains(keyOf(m_requests.at(row)));
}

// Starts a decision and returns whether it was taken. A row already being processed is refused, so
// a double tap sends one decision. The mark is set before the callback, because a callback that
// fails at once calls finishProcessing(), which must find it.
bool ChannelJoinRequestListModel::decide(int row, bool accept)
{
    if (row < 0 || row >= m_requests.size() || isProcessing(row))
        return false;
    // A copy, not a reference: the callback may lead to setRequests(), which replaces the list a
    // reference would point into.
    const ChannelJoinRequest request = m_requests.at(row);
    m_processing.insert(keyOf(request));
    emit dataChanged(index(row), index(row), {ProcessingRole});
    if (m_decide)
        m_decide(request, accept);
    return true;
}

void ChannelJoinRequestListModel::finishProcessing(const QString& requestId)
{
    for (int row = 0; row < m_requests.size(); ++row) {
        // The id is compared first, so the marks of other requests stay. remove() tells whether
        // there was a mark, so only a row that really changes is announced.
        if (m_requests.at(row).id.value_or(QString()) == requestId && m_processing.remove(keyOf(m_requests.at(row))))
            emit dataChanged(index(row), index(row), {ProcessingRole});
    }
}

namespace {

constexpr int kRequestDisc = 40;
const QString kAccept = QStringLiteral("Annehmen");
const QString kReject = QStringLiteral("Ablehnen");

// The measured text, rounded up, plus 28 in width and 12 in height: a text of 52.3 by 14.2 gives a
// pill of 81 by 27. paintPill() has to use the same font, or the text no longer fits.
QSize pillSize(const QString& text)
{
    const QFontMetricsF metrics(Typography::font(TextStyle::Caption, QFont::Bold));
    return {int(std::ceil(metrics.horizontalAdvance(text))) + 28, int(std::ceil(metrics.height())) + 12};
}

void paintPill(QPainter& p, const QRect& r, const QString& text, const QColor& foreground, const QColor& background,
               bool enabled)
{
    p.save();
    if (!enabled)
        p.setOpacity(0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(background);
    // Half the height gives fully round ends, so a pill 27 high gets 13.5; from a height of 28 on
    // the radius stays at 14.
    const qreal radius = qMin<qreal>(14, r.height() / 2.0);
    p.drawRoundedRect(QRectF(r), radius, radius);
    p.setPen(foreground);
    p.setFont(Typography::font(TextStyle::Caption, QFont::Bold));
    p.drawText(r, Qt::AlignCenter, text);
    p.restore();
}

QString requestTime(const ChannelJoinRequest& request, const QDateTime& now)
{
    const QDateTime created = request.createdAt ? request.createdAt->toDateTime() : now;
    return ChannelJoinRequestRow::formatDate(created, now);
}

// Measured from a sample and not from the row's own time, so the text column does not depend on
// which time a row shows.
int timeColumnWidth() { return QFontMetrics(Typography::systemFont(11)).horizontalAdvance(QStringLiteral("00.00., 00:00")); }

} // namespace

ChannelJoinRequestDelegate::ChannelJoinRequestDelegate(Clock now, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_now(std::move(now))
{
}

// Width left between disc and time: a row of 360 with a time column of 70 leaves 360 - 28 - 40 -
// 12 - 12 - 70 = 198. Measuring and painting both come through here, so the text wraps at the same
// places in both.
int ChannelJoinRequestDelegate::textWidth(int rowWidth)
{
    return std::max(60, rowWidth - 2 * kRowPadding - kRequestDisc - 12 - 12 - timeColumnWidth());
}

int ChannelJoinRequestDelegate::requestTextHeight(const ChannelJoinRequest& request, int rowWidth)
{
    const QFontMetrics sub(Typography::systemFont(14));
    // The height of 100000 only gives the wrapped text room to grow; the result is the height it
    // takes.
    return sub.boundingRect(QRect(0, 0, textWidth(rowWidth), 100000), Qt::TextWordWrap,
                            QStringLiteral("Möchte „%1“ beitreten").arg(request.channelName))
        .height();
}

QRect ChannelJoinRequestDelegate::buttonRect(const QRect& rowRect, Button button)
{
    // The pills sit at the bottom of the text column.
    const QSize accept = pillSize(kAccept);
    const QSize reject = pillSize(kReject);
    const int x = rowRect.left() + kRowPadding + kRequestDisc + 12;
    // bottom() is the last pixel row, hence the + 1. In a row from 0 with height 100 and pills 28
    // high, y is 99 + 1 - 14 - 28 = 58, which leaves the padding of 14 below the pill.
    const int y = rowRect.bottom() + 1 - kRowPadding - accept.height();
    if (button == Button::Accept)
        return {QPoint(x, y), accept};
    return {QPoint(x + accept.width() + 10, y), reject};
}

// Takes the item's rectangle as the view reports it, gap included, whereas buttonRect() expects
// the row without the gap.
QRect ChannelJoinRequestDelegate::pillRect(const QModelIndex& index, const QRect& itemRect, Button button)
{
    return buttonRect(rowBody(itemRect, index, gap), button);
}

QSize ChannelJoinRequestDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = static_cast<const ChannelJoinRequestListModel*>(index.model());
    const int width = std::max(200, option.rect.width());
    const QFontMetrics name(Typography::systemFont(15, QFont::Bold));
    // Name, wrapped text and pills are stacked with 6 pixels between them. buttonRect() places the
    // pills from the bottom up, so this sum must cover all three or they would overlap the text.
    const int column = name.height() + 6 + requestTextHeight(model->request(index.row()), width) + 6
        + pillSize(kAccept).height();
    return {width, withGap(index, std::max(kRequestDisc, column) + 2 * kRowPadding, gap)};
}

void ChannelJoinRequestDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const
{
    const auto* model = static_cast<const ChannelJoinRequestListModel*>(index.model());
    const ChannelJoinRequest& request = model->request(index.row());
    const bool processing = model->isProcessing(index.row());
    const QRect r = rowBody(option, index, gap);
    const qreal dpr = ratioOf(option);
    QPainter& p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    fillRounded(p, r, 12, AppTheme::system(SystemColor::TertiaryGroupedBackground));
    const QColor accent = AppTheme::accent();
    const QRect disc(r.left() + kRowPadding, r.top() + kRowPadding, kRequestDisc, kRequestDisc);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::withOpacity(accent, 0.15));
    p.drawEllipse(disc);
    p.drawPixmap(QRect(disc.center().x() - 10, disc.center().y() - 10, 22, 22),
                 Icons::pixmap(QStringLiteral("person.badge.plus"), accent, 22, dpr));

    const int x = disc.right() + 13;
    const int width = textWidth(r.width());
    const QFont nameFont = Typography::systemFont(15, QFont::Bold);
    const QFontMetrics nm(nameFont);
    p.setFont(nameFont);
    p.setPen(AppTheme::textDark());
    p.drawText(QRect(x, r.top() + kRowPadding, width, nm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               nm.elidedText(request.userName, Qt::ElideRight, width));
    const QFont subFont = Typography::systemFont(14);
    p.setFont(subFont);
    p.setPen(AppTheme::textSecondary());
    const int textTop = r.top() + kRowPadding + nm.height() + 6;
    p.drawText(QRect(x, textTop, width, requestTextHeight(request, r.width())), Qt::TextWordWrap | Qt::AlignLeft,
               QStringLiteral("Möchte „%1“ beitreten").arg(request.channelName));

    const QFont timeFont = Typography::systemFont(11);
    p.setFont(timeFont);
    p.drawText(QRect(r.right() - kRowPadding - timeColumnWidth(), r.top() + kRowPadding, timeColumnWidth(),
                     QFontMetrics(timeFont).height()),
               Qt::AlignRight | Qt::AlignVCenter, requestTime(request, m_now ? m_now() : QDateTime::currentDateTime()));

    const QColor red = AppTheme::system(SystemColor::Red);
    // Pills of a row being processed are only faded; a tap still arrives and decide() turns it
    // down.
    paintPill(p, buttonRect(r, Button::Accept), kAccept, Qt::white, AppTheme::system(SystemColor::Green), !processing);
    paintPill(p, buttonRect(r, Button::Reject), kReject, red, AppTheme::withOpacity(red, 0.12), !processing);
    p.restore();
}

// Turns taps on the painted pills into decisions, as the row has no real buttons. The list's
// NoEditTriggers does not prevent this: the view offers mouse events to the delegate before it
// looks at the triggers.
bool ChannelJoinRequestDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                             const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::MouseButtonPress)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const QRect r = rowBody(option, index, gap);
    const QPoint at = mouse->position().toPoint();
    const bool onAccept = buttonRect(r, Button::Accept).contains(at);
    const bool onReject = buttonRect(r, Button::Reject).contains(at);
    // Returning false leaves a tap beside the pills to the view.
    if (!onAccept && !onReject)
        return false;
    // The press is taken so the list does not start a selection; the
    // release on a pill decides.
    if (event->type() == QEvent::MouseButtonRelease) {
        // The pills do not overlap, so a hit that is not on Accept is on Reject, and onAccept
        // alone carries the decision.
        auto* requests = qobject_cast<ChannelJoinRequestListModel*>(model);
        if (requests)
            requests->decide(index.row(), onAccept);
    }
    return true;
}

// --- Chats

bool FeedChatNotificationListModel::opensRoom(const FeedChatNotificationItem& chat)
{
    // A missing and an empty id both mean that there is no room to open. Click, cursor and hover
    // tint all rely on this test.
    return chat.chatGroup.id && !chat.chatGroup.id->isEmpty();
}

bool FeedChatNotificationListModel::setChats(const QList<FeedChatNotificationItem>& chats)
{
    // The id alone would miss a new message in a known chat, so sender and preview are part of the
    // key.
    const auto key = [](const FeedChatNotificationItem& c) { return c.id + c.senderName + c.messagePreview; };
    const bool same = chats.size() == m_chats.size()
        && std::equal(chats.begin(), chats.end(), m_chats.begin(),
                      [&](const FeedChatNotificationItem& a, const FeedChatNotificationItem& b) { return key(a) == key(b); });
    if (same)
        return false;
    beginResetModel();
    m_chats = chats;
    endResetModel();
    return true;
}

QVariant FeedChatNotificationListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_chats.size())
        return {};
    const FeedChatNotificationItem& c = m_chats.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return c.chatName + QLatin1Char('\n')
            + (c.isGroup && !c.senderName.isEmpty() ? c.senderName + QStringLiteral(": ") : QString()) + c.messagePreview;
    case OpensRole:
        return opensRoom(c);
    default:
        return {};
    }
}

FeedChatNotificationDelegate::FeedChatNotificationDelegate(std::function<QDateTime()> now, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_now(std::move(now))
{
}

QSize FeedChatNotificationDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // One height serves all chat rows, because paint() draws title and message on one line each
    // and shortens what does not fit.
    return {std::max(120, option.rect.width()), withGap(index, rowHeight, gap)};
}

void FeedChatNotificationDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const
{
    const auto* model = static_cast<const FeedChatNotificationListModel*>(index.model());
    const FeedChatNotificationItem& chat = model->chat(index.row());
    const QRect r = rowBody(option, index, gap);
    QPainter& p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    fillRounded(p, r, 12, AppTheme::system(SystemColor::TertiaryGroupedBackground));
    if ((option.state & QStyle::State_MouseOver) && FeedChatNotificationListModel::opensRoom(chat))
        fillRounded(p, r, 12, AppTheme::withOpacity(AppTheme::textDark(), 0.04));
    const QString time = NotificationsSheetState::formatDate(chat.date, m_now ? m_now() : QDateTime::currentDateTime());
    const int x = paintRowHead(p, r, chat.isGroup ? QStringLiteral("person.3.fill") : QStringLiteral("bubble.left.fill"),
                               kGolden, 0.2, chat.chatName, time, ratioOf(option));
    const int right = r.right() - kRowPadding;
    const int y = r.top() + kRowPadding + QFontMetrics(Typography::systemFont(15, QFont::Bold)).height() + 4;
    const QFont bold = Typography::systemFont(14, QFont::Bold);
    const QFont plain = Typography::systemFont(14);
    int cursor = x;
    if (chat.isGroup && !chat.senderName.isEmpty()) {
        const QString sender = chat.senderName + QStringLiteral(": ");
        // The sender takes at most half the line, so the preview keeps the other half: with 300
        // pixels between x and right, a long name is cut at 150.
        const int w = std::min(QFontMetrics(bold).horizontalAdvance(sender), (right - x) / 2);
        p.setFont(bold);
        p.setPen(AppTheme::textDark());
        p.drawText(QRect(cursor, y, w, QFontMetrics(bold).height()), Qt::AlignLeft,
                   QFontMetrics(bold).elidedText(sender, Qt::ElideRight, w));
        cursor += w;
    }
    p.setFont(plain);
    p.setPen(AppTheme::textSecondary());
    p.drawText(QRect(cursor, y, right - cursor, QFontMetrics(plain).height()), Qt::AlignLeft,
               QFontMetrics(plain).elidedText(chat.messagePreview.simplified(), Qt::ElideRight, right - cursor));
    p.restore();
}

// --- List

NotificationRowList::NotificationRowList(int limit, bool fixed, QWidget* parent)
    : QListView(parent)
    , m_limit(limit)
    , m_fixed(fixed)
{
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(20);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // NoSelection does not stop clicked(), which the sheet uses to open rows.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setUniformItemSizes(false);
    setResizeMode(QListView::Adjust);
    // Without tracking, move events come only while a button is pressed, and mouseMoveEvent()
    // could not change the cursor on hover.
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    if (m_fixed)
        setFixedHeight(m_limit);
}

// Sum of the row heights at this width, complete only up to m_limit, so callers cap it with min().
// With a limit of 280 and rows of 120 the loop stops after the third at 360, and the list becomes
// 280 high. Without a model or delegate the result is 0.
int NotificationRowList::contentHeight(int width) const
{
    if (!model() || !itemDelegate())
        return 0;
    QStyleOptionViewItem option;
    option.initFrom(this);
    option.rect = QRect(0, 0, width, 0);
    int total = 0;
    // Rows beyond the limit do not change the height: stop measuring there.
    for (int row = 0, rows = model()->rowCount(); row < rows && total <= m_limit; ++row)
        total += itemDelegate()->sizeHint(option, model()->index(row, 0)).height();
    return total;
}

QSize NotificationRowList::sizeHint() const
{
    const int width = viewport()->width() > 0 ? viewport()->width() : 360;
    return {360, m_fixed ? m_limit : std::min(m_limit, contentHeight(width))};
}

void NotificationRowList::refit()
{
    // Stored before the height is set: setFixedHeight() can cause a resize event, and
    // resizeEvent() then finds the width unchanged and does not call refit() again.
    m_fittedWidth = viewport()->width();
    if (m_fixed)
        return;
    const int height = std::min(m_limit, contentHeight(m_fittedWidth > 0 ? m_fittedWidth : 360));
    setFixedHeight(height);
    updateGeometry();
}

void NotificationRowList::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    // A new width changes where texts wrap and so the row heights; a change of height alone needs
    // no new measuring.
    if (viewport()->width() != m_fittedWidth)
        refit();
}

void NotificationRowList::mouseMoveEvent(QMouseEvent* event)
{
    QListView::mouseMoveEvent(event);
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    // Set on the viewport, as that is the widget under the mouse. Outside the rows, or with no
    // link test set, the cursor is the arrow.
    viewport()->setCursor(index.isValid() && m_isLink && m_isLink(index, at) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}
