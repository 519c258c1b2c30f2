/*
 * Draws the calendar's event list, day strip and room timeline and passes clicks back to the one
 * CalendarScreenState they share. The widgets don't call each other: a click goes into the state
 * through a select call, and the state's change signals make the views read it again. For the
 * list, a model flattens month sections into rows, a delegate sizes and paints them, and cover
 * pictures arrive later through a download that triggers a repaint. The timeline works out its
 * cards from the state's placements on each paint and again for hit testing, so nothing is cached
 * between the two. Scrolling to a starting position is put off until after the show event, because
 * scroll ranges depend on a finished layout.
 */
#include "views/calendar/CalendarWidgets.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "viewmodels/calendar/CalendarScreenState.h"
#include "views/components/CachedAsyncImage.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Takes the font by value, so the caller's font keeps its own spacing. The spacing is absolute, in
// pixels, and doesn't grow with the font size.
QFont tracked(QFont font, qreal spacing)
{
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return font;
}

QFont rounded(TextStyle style, QFont::Weight weight)
{
    return Typography::font(style, weight);
}

// Fits text on a single line: line breaks become spaces first, since a multi-line description
// would otherwise not stay on its row. A negative width, possible when a card is narrower than its
// margins, counts as 0.
QString elided(const QFont& font, const QString& text, int width)
{
    return QFontMetrics(font).elidedText(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')), Qt::ElideRight,
                                         std::max(width, 0));
}

} // namespace

// --- Surface -----------------------------------------------------------------------

void CalendarSurface::paintFill(QPainter& painter, const QRectF& rect, qreal radius, qreal washOpacity)
{
    // Two layers share one path: the surface colour first, then an accent wash that fades out from
    // the top left to the bottom right corner. The wash is translucent, so it needs the surface
    // beneath it. Pen and brush of the painter stay as they were.
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, AppTheme::surface());
    QLinearGradient wash(rect.topLeft(), rect.bottomRight());
    wash.setColorAt(0, AppTheme::withOpacity(AppTheme::accent(), washOpacity));
    wash.setColorAt(1, Qt::transparent);
    painter.fillPath(path, wash);
}

void CalendarSurface::paintOutline(QPainter& painter, const QRectF& rect, qreal radius, qreal outlineOpacity)
{
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(AppTheme::withOpacity(AppTheme::accent(), outlineOpacity), 0.7));
    // Half of the 0.7 pen lies on each side of the path, so insetting by 0.35 keeps the whole
    // stroke within rect. The timeline clips to that same rect and would otherwise cut off the
    // outer half.
    painter.drawRoundedRect(rect.adjusted(0.35, 0.35, -0.35, -0.35), radius, radius);
    painter.restore();
}

// --- Event card ----------------------------------------------------------------------

std::optional<QUrl> EventCardView::coverUrl(const Event& event)
{
    if (!event.imageUrl || event.imageUrl->isEmpty())
        return std::nullopt;
    // Strict parsing rejects malformed addresses instead of repairing them. A relative path such
    // as "a/b.png" parses as valid but has no scheme, so the scheme is tested as well. Both the
    // card's layout and the model's download depend on this answer.
    const QUrl url(*event.imageUrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

// Paints one card into outer, keeping 16 px free at the left and right. The cover may be a null
// image, in which case a placeholder takes its place. All painter changes are undone before
// returning, so the next row starts with the old state.
void EventCardView::paint(QPainter& p, const QRect& outer, const Event& event, const QImage& cover, bool pressed)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QRectF card = QRectF(outer).adjusted(16, 0, -16, 0);
    if (pressed) {
        p.setOpacity(0.86);
        // Scaling works around the origin, so the centre is moved there and back again. Without
        // the two translations the card would slide towards the top left instead of shrinking in
        // place.
        const QPointF c = card.center();
        p.translate(c);
        p.scale(0.97, 0.97);
        p.translate(-c);
    }
    CalendarSurface::paintFill(p, card, 20, 0.07);
    CalendarSurface::paintOutline(p, card, 20, 0.14);

    const QRectF content = card.adjusted(16, 16, -16, -16);
    // The lead is a 76 px square centred vertically in the content, hence the 38. The date badge
    // later narrows it to 62 but keeps its left edge and height.
    QRectF lead(content.left(), content.center().y() - 38, 76, 76);
    // The badge shows the day in local time, so an event stored shortly before midnight in another
    // zone can fall on the next day here.
    const QDateTime start = event.startDate.toDateTime().toLocalTime();
    // The choice depends on the address and not on the loaded picture. The text therefore keeps
    // its position when the cover arrives after the first paint.
    if (coverUrl(event)) {
        QPainterPath clip;
        clip.addRoundedRect(lead, 10, 10);
        p.save();
        p.setClipPath(clip);
        if (!cover.isNull()) {
            // The picture fills the square and the clip cuts off the excess. A 200 x 100 cover
            // scales to 152 x 76, is drawn from 76 px left of the centre and loses 38 px on either
            // side.
            const QSizeF scaled = QSizeF(cover.size()).scaled(lead.size(), Qt::KeepAspectRatioByExpanding);
            p.drawImage(QRectF(lead.center().x() - scaled.width() / 2, lead.center().y() - scaled.height() / 2,
                               scaled.width(), scaled.height()),
                        cover);
        } else {
            p.fillRect(lead, AppTheme::system(SystemColor::Gray5));
            p.drawPixmap(QRectF(lead.center().x() - 12, lead.center().y() - 12, 24, 24).toRect(),
                         Icons::pixmap(QStringLiteral("photo"), AppTheme::textSecondary(), 24, p.device()->devicePixelRatioF()));
        }
        p.restore();
    } else {
        lead.setWidth(62);
        QPainterPath badge;
        badge.addRoundedRect(lead, 14, 14);
        p.fillPath(badge, AppTheme::withOpacity(AppTheme::accent(), 0.09));
        p.setPen(AppTheme::accent());
        const QFont monthFont = tracked(Typography::font(TextStyle::Caption2, QFont::DemiBold), 1);
        const QFont dayFont = rounded(TextStyle::Title, QFont::DemiBold);
        const int monthH = QFontMetrics(monthFont).height();
        const int dayH = QFontMetrics(dayFont).height();
        // Month and day form one block with a 5 px gap, and its measured height is centred in the
        // badge, so the block stays in the middle if the font sizes change.
        const qreal top = lead.center().y() - (monthH + 5 + dayH) / 2.0;
        p.setFont(monthFont);
        p.drawText(QRectF(lead.left(), top, lead.width(), monthH), Qt::AlignCenter,
                   CalendarRules::badgeMonth(start.date()));
        p.setFont(dayFont);
        p.drawText(QRectF(lead.left(), top + monthH + 5, lead.width(), dayH), Qt::AlignCenter,
                   QString::number(start.date().day()));
    }

    const int chevron = 10;
    // The text column runs from 12 px after the lead to 12 px before the chevron. For a 400 px
    // wide row the content spans 32 to 368, so with a cover the text runs from 120 to 346 and is
    // 226 px wide; with the 62 px badge it gains 14 px.
    const qreal textLeft = lead.right() + 12;
    const qreal textRight = content.right() - chevron - 12;
    const int width = int(textRight - textLeft);

    struct Line {
        QFont font;
        QColor color;
        QString text;
        int gapBefore = 0;
        bool pin = false;
    };
    // The lines are collected before anything is drawn, because the block is centred and its total
    // height must be known first. Date range and title are always there; an empty description or
    // location adds no line and leaves no gap.
    QList<Line> lines;
    lines.append({Typography::systemFont(12, QFont::DemiBold), AppTheme::accent(),
                  CalendarRules::formatEventDateRange(event.startDate.toDateTime(), event.endDate.toDateTime())});
    lines.append({rounded(TextStyle::Headline, QFont::DemiBold), AppTheme::textDark(), event.title});
    if (!event.description.isEmpty())
        lines.append({Typography::systemFont(13), AppTheme::textSecondary(), event.description});
    if (event.location && !event.location->isEmpty())
        lines.append({Typography::systemFont(12), AppTheme::textSecondary(), *event.location, 2, true});
    qreal total = 0;
    for (const Line& line : lines)
        total += QFontMetrics(line.font).height() + line.gapBefore;
    // The 4 px gap falls only between lines, so four lines add 12 px, plus the 2 px extra before
    // the location. The drawing loop below must advance by the same amounts or the block is no
    // longer centred.
    total += 4 * (lines.size() - 1);
    qreal y = content.center().y() - total / 2;
    for (const Line& line : lines) {
        y += line.gapBefore;
        const int h = QFontMetrics(line.font).height();
        qreal x = textLeft;
        int w = width;
        if (line.pin) {
            p.drawPixmap(QRect(int(x), int(y + (h - 11) / 2.0), 11, 11),
                         Icons::pixmap(QStringLiteral("mappin.and.ellipse"), AppTheme::textSecondary(), 11,
                                       p.device()->devicePixelRatioF()));
            // The pin takes 11 px and a 4 px gap, and the width shrinks by the same 15 px so that
            // the location is elided before it reaches the chevron.
            x += 15;
            w -= 15;
        }
        p.setFont(line.font);
        p.setPen(line.color);
        p.drawText(QRectF(x, y, w, h), Qt::AlignLeft | Qt::AlignVCenter, elided(line.font, line.text, w));
        y += h + 4;
    }
    const QColor tertiary = AppTheme::withOpacity(AppTheme::textSecondary(), 0.6);
    p.drawPixmap(QRect(int(content.right() - chevron), int(content.center().y() - chevron / 2.0), chevron, chevron),
                 Icons::pixmap(QStringLiteral("chevron.right"), tertiary, chevron, p.device()->devicePixelRatioF()));
    p.restore();
}

// --- Event list ----------------------------------------------------------------------

EventListModel::EventListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

// Turns the sections into one flat list: a heading per month, followed by its events. Two months
// with three events and one event give six rows. The model is reset as a whole, so row numbers
// from before the call no longer mean anything; the covers already loaded are kept.
void EventListModel::setSections(const QList<CalendarRules::MonthSection>& sections)
{
    beginResetModel();
    m_rows.clear();
    for (const auto& section : sections) {
        m_rows.append({Heading, CalendarRules::monthYearString(section.month), {}});
        for (const Event& event : section.events)
            m_rows.append({Card, {}, event});
    }
    // With no sections a single placeholder row remains, so the delegate has something to paint
    // the "Keine Termine" notice into.
    if (m_rows.isEmpty())
        m_rows.append({Empty, {}, {}});
    endResetModel();
}

int EventListModel::rowCount(const QModelIndex& parent) const
{
    // The rows are a flat list without children, so a valid parent has none.
    return parent.isValid() ? 0 : int(m_rows.size());
}

// Answers with an event only for card rows. Headings, the placeholder and rows out of range give
// nullopt, which lets the click handler and the delegate pass any row without checking its kind.
std::optional<Event> EventListModel::eventAt(int row) const
{
    if (row < 0 || row >= m_rows.size() || m_rows[row].kind != Card)
        return std::nullopt;
    return m_rows[row].event;
}

// Looks in the model's own covers first, then in the shared image cache, and otherwise starts a
// download and returns a null image for now. It is reached from data() while painting, so it must
// not wait for the network.
QImage EventListModel::cover(const Event& event) const
{
    const auto url = EventCardView::coverUrl(event);
    if (!url)
        return {};
    if (m_covers.contains(*url))
        return m_covers.value(*url);
    if (auto cached = RemoteImageSource::shared().cachedImage(*url)) {
        m_covers.insert(*url, *cached);
        return *cached;
    }
    // The same card may be painted many times while its picture is on the way. The address is
    // noted before the download starts, so further paints don't request it again.
    if (!m_loading.contains(*url)) {
        m_loading.insert(*url);
        auto* self = const_cast<EventListModel*>(this);
        const QUrl address = *url;
        // The callback captures the address and not the row, since the list may have been reset in
        // the meantime. Several events can also share one picture, so the change is announced for
        // all rows instead of a single one. A result without an image leaves the placeholder in
        // place.
        RemoteImageSource::shared().download(address, self, [self, address](const RemoteImageSource::Download& result) {
            if (!result.image)
                return;
            RemoteImageSource::shared().saveImage(*result.image, address);
            self->m_covers.insert(address, *result.image);
            emit self->dataChanged(self->index(0), self->index(self->rowCount() - 1), {CoverRole});
        });
    }
    return {};
}

QVariant EventListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& row = m_rows[index.row()];
    switch (role) {
    case KindRole:
        return int(row.kind);
    case HeadingRole:
        return row.heading;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        if (row.kind == Heading)
            return row.heading;
        if (row.kind == Empty)
            return QStringLiteral("Keine Termine");
        return row.event.title + QStringLiteral(", ")
            + CalendarRules::formatEventDateRange(row.event.startDate.toDateTime(), row.event.endDate.toDateTime());
    case CoverRole:
        // Asking for this role can start a download as a side effect. Rows that aren't cards get a
        // null image.
        return row.kind == Card ? cover(row.event) : QImage();
    default:
        return {};
    }
}

void EventListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto kind = EventListModel::Kind(index.data(EventListModel::KindRole).toInt());
    QPainter& p = *painter;
    if (kind == EventListModel::Heading) {
        p.save();
        const QFont font = tracked(Typography::font(TextStyle::Caption, QFont::DemiBold), 1.2);
        p.setFont(font);
        p.setPen(AppTheme::textSecondary());
        // The text sits at the bottom with 8 px below it, so any extra row height turns into space
        // above the heading.
        p.drawText(option.rect.adjusted(20, 0, -20, -8), Qt::AlignLeft | Qt::AlignBottom,
                   index.data(EventListModel::HeadingRole).toString());
        p.restore();
        return;
    }
    if (kind == EventListModel::Empty) {
        p.save();
        const QRect r = option.rect;
        p.drawPixmap(QRect(r.center().x() - 20, r.top() + 120, 40, 40),
                     Icons::pixmap(QStringLiteral("calendar.badge.exclamationmark"), AppTheme::textSecondary(), 40,
                                   p.device()->devicePixelRatioF()));
        p.setFont(Typography::font(TextStyle::Headline));
        p.setPen(AppTheme::textSecondary());
        p.drawText(QRect(r.left(), r.top() + 172, r.width(), 24), Qt::AlignCenter, QStringLiteral("Keine Termine"));
        p.restore();
        return;
    }
    // Events are fetched from the model directly and not through a role, so the delegate works
    // only when the view uses an EventListModel itself. With a proxy model in between the cast
    // gives null and cards stay blank.
    const auto* model = qobject_cast<const EventListModel*>(index.model());
    const auto event = model ? model->eventAt(index.row()) : std::nullopt;
    if (!event)
        return;
    // Both flags are needed: the card looks pressed only while the button is down and the pointer
    // is still over it.
    const bool pressed = (option.state & QStyle::State_Sunken) && (option.state & QStyle::State_MouseOver);
    // Takes off the 8 px that sizeHint adds below each card as a gap, which leaves exactly
    // EventCardView::Height for the card.
    EventCardView::paint(p, option.rect.adjusted(0, 0, 0, -8), *event,
                         index.data(EventListModel::CoverRole).value<QImage>(), pressed);
}

QSize EventListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto kind = EventListModel::Kind(index.data(EventListModel::KindRole).toInt());
    // The option may come without a usable width, and then 400 stands in for it.
    const int width = option.rect.width() > 0 ? option.rect.width() : 400;
    switch (kind) {
    case EventListModel::Heading:
        // Later headings are 16 px taller than the first one. As the heading text is aligned to
        // the bottom, this separates a month from the cards above it without a gap at the top of
        // the list.
        return {width, index.row() == 0 ? 28 : 44};
    case EventListModel::Empty:
        return {width, 220};
    default:
        return {width, EventCardView::Height + 8};
    }
}

EventListView::EventListView(CalendarScreenState& state, QWidget* parent)
    : QListView(parent)
    , m_state(state)
{
    setModel(&m_model);
    setItemDelegate(new EventListDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    // Headings, cards and the placeholder differ in height, so the view must ask for the size of
    // each row. With uniform sizes it would lay out all rows like the first.
    setUniformItemSizes(false);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    setAccessibleName(QStringLiteral("Termine"));
    // A click on a heading or on the placeholder yields no event and is ignored.
    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (auto event = m_model.eventAt(index.row()))
            m_state.selectEvent(*event);
    });
    connect(&state, &CalendarScreenState::eventsChanged, this, &EventListView::refresh);
    connect(&state, &CalendarScreenState::selectedDateChanged, this, &EventListView::refresh);
    // The signals report only later changes, so the rows for the current state are loaded here.
    refresh();
}

void EventListView::refresh()
{
    m_model.setSections(m_state.monthSections());
}

// --- Day strip -------------------------------------------------------------------------

namespace {

// Paints one day of the strip from three values of DayStripModel: the date in UserRole, whether it
// is selected in UserRole + 1 and whether it is today in UserRole + 2. Selection comes from these
// values and not from the view, whose own selection is switched off.
class DayCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The cell is 48 px wide with 4 px of space on either side, and the height matches the fixed
    // 76 px of the strip.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {48 + 8, 76}; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QPainter& p = *painter;
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        const QDate date = index.data(Qt::UserRole).toDate();
        const bool selected = index.data(Qt::UserRole + 1).toBool();
        const bool today = index.data(Qt::UserRole + 2).toBool();
        // The centre of an integer rectangle is rounded down: for a 76 px row starting at 0 it is
        // 37, so the cell runs from 1.5 to 73.5 and stays inside the row.
        const QRectF cell(option.rect.left() + 4, option.rect.center().y() - 36 + 0.5, 48, 72);
        QPainterPath shape;
        shape.addRoundedRect(cell, 16, 16);
        p.fillPath(shape, selected ? AppTheme::accent() : AppTheme::surface());
        if (!selected) {
            p.setPen(QPen(AppTheme::withOpacity(AppTheme::separator(), 0.3), 0.5));
            p.drawPath(shape);
        }
        const QFont dayFont = Typography::systemFont(11, QFont::Medium);
        const QFont numberFont = Typography::font(TextStyle::Title3, QFont::DemiBold);
        const int h1 = QFontMetrics(dayFont).height();
        const int h2 = QFontMetrics(numberFont).height();
        // Room for the 4 px dot and its 6 px gap is counted on every day, even though only today
        // shows the dot. This keeps names and numbers at the same height across the strip.
        const qreal top = cell.center().y() - (h1 + 6 + h2 + 6 + 4) / 2.0;
        p.setFont(dayFont);
        p.setPen(selected ? AppTheme::onAccent() : AppTheme::textSecondary());
        p.drawText(QRectF(cell.left(), top, cell.width(), h1), Qt::AlignCenter, CalendarRules::shortDayName(date));
        p.setFont(numberFont);
        // Selected wins over today, because accent text would vanish on the accent fill of a
        // selected cell.
        p.setPen(selected ? AppTheme::onAccent() : today ? AppTheme::accent() : AppTheme::textDark());
        p.drawText(QRectF(cell.left(), top + h1 + 6, cell.width(), h2), Qt::AlignCenter, date.toString(QStringLiteral("dd")));
        if (today) {
            p.setPen(Qt::NoPen);
            p.setBrush(selected ? AppTheme::onAccent() : AppTheme::accent());
            p.drawEllipse(QPointF(cell.center().x(), top + h1 + 6 + h2 + 6 + 2), 2, 2);
        }
        p.restore();
    }
};

} // namespace

DayStripModel::DayStripModel(CalendarScreenState& state, QObject* parent)
    : QAbstractListModel(parent)
    , m_state(state)
{
}

QVariant DayStripModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    // Row Range stands for today, so the row before it is offset -1 and the row after it offset 1.
    // The click handler and centreOn use the same shift and must change along with it.
    const int offset = index.row() - Range;
    const QDateTime now = m_state.now();
    QDateTime date = now.addDays(offset);
    // If the sum isn't a valid date, the row falls back to the current day, so the formatters
    // don't receive an invalid date.
    if (!date.isValid())
        date = now;
    switch (role) {
    case Qt::UserRole:
        return date.date();
    case Qt::UserRole + 1:
        // Only the calendar dates are compared, so the time of day in the selected date plays no
        // part.
        return date.date() == m_state.selectedDate().date();
    case Qt::UserRole + 2:
        return date.date() == now.date();
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return CalendarRules::accessibleDayName(date.date());
    default:
        return {};
    }
}

void DayStripModel::refresh()
{
    // A new selection changes two cells, the old one and the new one, and the model doesn't
    // remember the old one. It therefore reports all rows as changed.
    emit dataChanged(index(0), index(rowCount() - 1));
}

DayStripView::DayStripView(CalendarScreenState& state, QWidget* parent)
    : QListView(parent)
    , m_state(state)
    , m_model(state)
{
    setModel(&m_model);
    setItemDelegate(new DayCellDelegate(this));
    setFlow(QListView::LeftToRight);
    setWrapping(false);
    setUniformItemSizes(true);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFrameShape(QFrame::NoFrame);
    setFixedHeight(76);
    setViewportMargins(12, 0, 12, 0);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    setAccessibleName(QStringLiteral("Tage"));
    // The click only changes the state. Highlighting and scrolling follow from
    // selectedDateChanged, so a date chosen elsewhere moves the strip in the same way.
    connect(this, &QListView::clicked, this,
            [this](const QModelIndex& index) { m_state.selectDayOffset(index.row() - DayStripModel::Range); });
    connect(&state, &CalendarScreenState::selectedDateChanged, this, [this] {
        m_model.refresh();
        centreOn(m_state.selectedDayOffset(), true);
    });
}

// Brings the day with this offset from today to the middle of the strip. Days outside the strip's
// range are ignored and leave the scroll position alone.
void DayStripView::centreOn(int offset, bool animated)
{
    if (offset < -DayStripModel::Range || offset > DayStripModel::Range)
        return;
    const QModelIndex target = m_model.index(offset + DayStripModel::Range);
    QScrollBar* bar = horizontalScrollBar();
    const int before = bar->value();
    // The view itself works out the target: it jumps there, the resulting value is read, and for
    // an animated move the bar is put back and travels the same way slowly. Going from one centred
    // day to the next, away from the ends, that is 56 px, the width of one row.
    scrollTo(target, QAbstractItemView::PositionAtCenter);
    const int after = bar->value();
    if (!animated || before == after)
        return;
    bar->setValue(before);
    auto* animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(250);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(before);
    animation->setEndValue(after);
    // The animation deletes itself when it ends; the view is its parent, so it also goes away if
    // the view is destroyed halfway.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void DayStripView::showEvent(QShowEvent* event)
{
    QListView::showEvent(event);
    // Only the first showing centres today, so coming back to the tab keeps the position the
    // member scrolled to. The zero timer lets pending layout finish first, since centring needs
    // the final width of the strip.
    if (!m_centred) {
        m_centred = true;
        QTimer::singleShot(0, this, [this] { centreOn(0, false); });
    }
}

// --- Room timeline -----------------------------------------------------------------------

RoomTimelineGrid::RoomTimelineGrid(CalendarScreenState& state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    // The grid claims its full height for the whole day, which makes the surrounding scroll area
    // scroll instead of squeezing the hours.
    setMinimumHeight(CalendarRules::GridHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Finds the booking under the point with the same card geometry and width as paintEvent, so the
// clickable areas match what is drawn. A change to the geometry in one place must be made in the
// other.
std::optional<RoomReservation> RoomTimelineGrid::reservationAt(const QPointF& point) const
{
    const QDate day = m_state.selectedDate().date();
    const auto placements = m_state.dayPlacements();
    // Later placements are painted over earlier ones, so the search runs backwards and finds the
    // topmost card where cards overlap.
    for (auto it = placements.rbegin(); it != placements.rend(); ++it) {
        const auto card = CalendarRules::reservationCard(it->reservation, day, it->columnIndex, it->totalColumns, width());
        if (QRectF(card.x, card.y, card.width, card.height).contains(point))
            return it->reservation;
    }
    return std::nullopt;
}

void RoomTimelineGrid::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        if (auto reservation = reservationAt(event->position()))
            m_state.selectReservation(*reservation);
    }
    QWidget::mouseReleaseEvent(event);
}

void RoomTimelineGrid::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont hourFont = Typography::systemFont(11);
    p.setFont(hourFont);
    for (int hour = 0; hour < 24; ++hour) {
        const int top = hour * CalendarRules::HourHeight;
        p.setPen(AppTheme::textSecondary());
        p.drawText(QRect(0, top, CalendarRules::LabelWidth, QFontMetrics(hourFont).height()),
                   Qt::AlignRight | Qt::AlignTop, QStringLiteral("%1:00").arg(hour, 2, 10, QLatin1Char('0')));
        // The line closes the hour, ending exactly where the next one begins. Its y position
        // follows from HourHeight alone, like the label's.
        p.fillRect(QRectF(0, top + CalendarRules::HourHeight - 0.5, width(), 0.5),
                   AppTheme::withOpacity(AppTheme::textSecondary(), 0.1));
    }
    const QDate day = m_state.selectedDate().date();
    for (const auto& placed : m_state.dayPlacements()) {
        const RoomReservation& r = placed.reservation;
        const auto card = CalendarRules::reservationCard(r, day, placed.columnIndex, placed.totalColumns, width());
        const QRectF rect(card.x, card.y, card.width, card.height);
        p.save();
        // The text below is laid out without checking the height left over, so the clip keeps the
        // lines of a short booking from running into the card beneath it.
        p.setClipRect(rect);
        CalendarSurface::paintFill(p, rect, 9, 0.12);
        QPainterPath bar;
        // A card less than 12 px high would give the bar a negative height, so it is held at 0.
        bar.addRoundedRect(QRectF(rect.left(), rect.top() + 6, 3, std::max(rect.height() - 12, 0.0)), 2, 2);
        p.fillPath(bar, AppTheme::accent());
        CalendarSurface::paintOutline(p, rect, 9, 0.2);
        const QRectF text = rect.adjusted(8, 8, -8, -8);
        qreal y = text.top();
        const QFont titleFont = Typography::systemFont(13, QFont::Medium);
        p.setFont(titleFont);
        p.setPen(AppTheme::textDark());
        const int th = QFontMetrics(titleFont).height();
        p.drawText(QRectF(text.left(), y, text.width(), th), Qt::AlignLeft | Qt::AlignVCenter,
                   elided(titleFont, r.title, int(text.width())));
        y += th + 2;
        // The two room layouts exclude each other: one elided line here, or wrapped text together
        // with the reserver below. With showsReserver set the rooms are drawn whatever showsRooms
        // says.
        if (card.showsRooms && !card.showsReserver) {
            // An hour's card: the rooms on one line, so the times still fit.
            const QFont roomFont = Typography::systemFont(11);
            p.setFont(roomFont);
            p.setPen(AppTheme::textSecondary());
            const int rh = QFontMetrics(roomFont).height();
            p.drawText(QRectF(text.left(), y, text.width(), rh), Qt::AlignLeft | Qt::AlignVCenter,
                       elided(roomFont, r.roomName, int(text.width())));
            y += rh + 2;
        }
        if (card.showsReserver) {
            const QFont roomFont = Typography::systemFont(11);
            p.setFont(roomFont);
            p.setPen(AppTheme::textSecondary());
            // Measures the wrapped room names in a box of 1000 px, tall enough not to limit them.
            // Font, width and wrapping must match the drawing call, or the following lines would
            // overlap the names.
            const QRectF bounds = QFontMetrics(roomFont).boundingRect(QRect(0, 0, int(text.width()), 1000),
                                                                      Qt::TextWordWrap, r.roomName);
            p.drawText(QRectF(text.left(), y, text.width(), bounds.height()), Qt::TextWordWrap, r.roomName);
            y += bounds.height() + 2;
            const QFont byFont = Typography::systemFont(10);
            p.setFont(byFont);
            const int bh = QFontMetrics(byFont).height();
            p.drawText(QRectF(text.left(), y, text.width(), bh), Qt::AlignLeft | Qt::AlignVCenter,
                       elided(byFont, QStringLiteral("Reserviert von: ") + r.reservedByName, int(text.width())));
            y += bh + 2;
        }
        if (card.showsTimes) {
            const QFont timeFont = Typography::systemFont(11);
            p.setFont(timeFont);
            const QFontMetrics fm(timeFont);
            const QString from = CalendarRules::timeText(r.startDate);
            const QString to = CalendarRules::timeText(r.endDate);
            const QString dash = QStringLiteral("\u2013");
            qreal x = text.left();
            p.setPen(AppTheme::accent());
            // Drawing at a point places the baseline there, not the top of the text, so the ascent
            // is added to line up with the blocks above. The three parts are drawn one by one
            // because the dash has another colour, and x moves on by each part's width plus 4 px.
            p.drawText(QPointF(x, y + fm.ascent()), from);
            x += fm.horizontalAdvance(from) + 4;
            p.setPen(AppTheme::textSecondary());
            p.drawText(QPointF(x, y + fm.ascent()), dash);
            x += fm.horizontalAdvance(dash) + 4;
            p.setPen(AppTheme::accent());
            p.drawText(QPointF(x, y + fm.ascent()), to);
        }
        p.restore();
    }
}

RoomTimelineView::RoomTimelineView(CalendarScreenState& state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 0, 16, 0);
    auto* icon = new QLabel;
    icon->setPixmap(Icons::pixmap(QStringLiteral("building.2"), AppTheme::textDark(), 16, devicePixelRatioF()));
    auto* title = new QLabel(QStringLiteral("Raumbelegung"));
    title->setFont(Typography::font(TextStyle::Subheadline, QFont::DemiBold));
    m_count = new QLabel;
    m_count->setFont(Typography::font(TextStyle::Caption));
    m_count->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(icon);
    header->addWidget(title);
    header->addStretch();
    header->addWidget(m_count);
    layout->addLayout(header);

    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The holder, and with it the grid, follows the width of the scroll area, so the cards are
    // spread over the width that is visible.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    // The holder exists for the 16 px margin below the last hour, which leaves some space when the
    // day is scrolled to its end.
    auto* holder = new QWidget;
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 16);
    m_grid = new RoomTimelineGrid(state);
    holderLayout->addWidget(m_grid);
    m_scroll->setWidget(holder);
    layout->addWidget(m_scroll, 1);

    connect(&state, &CalendarScreenState::reservationsChanged, this, &RoomTimelineView::refresh);
    connect(&state, &CalendarScreenState::selectedDateChanged, this, &RoomTimelineView::refresh);
    refresh();
}

// The count and the grid both come from the state's placements for the selected day. The grid
// keeps no copy and reads them when it paints, so a repaint is enough.
void RoomTimelineView::refresh()
{
    m_count->setText(CalendarRules::bookingCountText(int(m_state.dayPlacements().size())));
    m_grid->update();
}

void RoomTimelineView::scrollToMorning()
{
    // Puts 08:00 at the top of the visible area. The scroll bar limits the value to its range, so
    // before the layout is done, when that range may still be 0, the call would have no effect.
    m_scroll->verticalScrollBar()->setValue(8 * CalendarRules::HourHeight);
}

void RoomTimelineView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The timer waits for the layout to give the scroll bar its range. Unlike the day strip, the
    // timeline returns to the morning each time it is shown.
    QTimer::singleShot(0, this, [this] { scrollToMorning(); });
}
