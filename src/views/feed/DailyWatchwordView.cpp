/*
 * Every way to change the day ends in the one state object: the day buttons, the calendar, the
 * today button, the midnight timer and app activation only call methods on it. Its changed signal
 * runs refresh(), which rewrites the date labels and fills m_content again, so no widget here
 * keeps a day of its own. build() runs once, from the constructor, and makes the lasting frame of
 * title bar, day row, scroll area and today button. The small helpers return widgets without a
 * parent, which get their owner when a layout takes them in. The credit is the one text taken from
 * Settings instead of the state.
 */
#include "views/feed/DailyWatchwordView.h"

#include "core/Settings.h"
#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "views/components/Controls.h"
#include "views/feed/ShareSheet.h"

#include <QCalendarWidget>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The same three keys decide in hasCredit() whether the credit is shown and fill it in refresh(),
// so both must keep reading through these constants.
const QString kCreditKey = QStringLiteral("watchwordCreditText");
const QString kPublisherKey = QStringLiteral("watchwordPublisherUrl");
const QString kInfoKey = QStringLiteral("watchwordInfoUrl");

// The paper card behind the day's texts.
class WatchwordCard : public QWidget {
public:
    WatchwordCard() { setMaximumWidth(580); }

protected:
    // The colours are chosen on each paint, so the card takes on a switch between light and dark
    // with its next repaint.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The bottom edge is pulled in by 7 to leave room for the shadow, which is the same shape
        // moved down by 4. On a card 200 high the paper ends at 193 and the shadow at 197; with a
        // smaller inset the widget's edge would cut the shadow off.
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -7);
        QPainterPath path;
        path.addRoundedRect(r, 6, 6);
        p.fillPath(path.translated(0, 4), QColor(0, 0, 0, 14));
        p.fillPath(path, AppTheme::isDark() ? QColor::fromRgbF(0.12f, 0.115f, 0.1f)
                                            : QColor::fromRgbF(0.985f, 0.97f, 0.935f));
        p.setPen(QPen(AppTheme::withOpacity(AppTheme::separator(), 0.35), 0.5));
        p.drawPath(path);
    }
};

QLabel* tracked(const QString& text, int size, qreal spacing, TextRole role)
{
    QFont font = Typography::systemFont(size, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return makeLabel(text, font, role);
}

// Keeps the size and weight of the given style and swaps only the families. The style hint lets Qt
// choose some other serif font where none of the named ones is installed.
QFont serif(TextStyle style)
{
    QFont font = Typography::font(style);
    font.setFamilies({QStringLiteral("Noto Serif"), QStringLiteral("DejaVu Serif"), QStringLiteral("serif")});
    font.setStyleHint(QFont::Serif);
    return font;
}

// Label, text and reference stacked in one box. Text and reference wrap, so a long verse grows
// downwards and does not force the card wider.
QWidget* verse(const QString& text, const QString& reference, const QString& label)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(tracked(label, 10, 1.8, TextRole::Secondary));
    auto* body = makeLabel(text, serif(TextStyle::Title3));
    body->setWordWrap(true);
    layout->addWidget(body);
    auto* ref = makeLabel(reference, Typography::font(TextStyle::Subheadline, QFont::Medium), TextRole::Accent);
    ref->setWordWrap(true);
    layout->addWidget(ref);
    return box;
}

QFrame* divider(const QColor& color)
{
    auto* line = new QFrame;
    line->setFixedHeight(1);
    // HexArgb keeps the alpha part; the plain colour name would drop it and turn a line of 0.3
    // opacity into a solid one. The colour is fixed when the line is made, so it changes only when
    // refresh() builds a new one.
    line->setStyleSheet(QStringLiteral("background: %1;").arg(color.name(QColor::HexArgb)));
    return line;
}

} // namespace

DailyWatchwordView::DailyWatchwordView(QWidget* parent)
    : DailyWatchwordView(new DailyWatchwordReaderState, parent)
{
}

DailyWatchwordView::DailyWatchwordView(DailyWatchwordReaderState* state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    // The view becomes the state's parent and deletes it at the end. A state passed in must
    // therefore live on the heap and must not be deleted by the caller as long as the view is
    // using it.
    m_state->setParent(this);
    build();
}

// True only when all three settings are filled and both addresses parse as URLs; one missing value
// drops the whole credit. The check concerns the form of an address, not whether it can be
// reached.
bool DailyWatchwordView::hasCredit()
{
    return !Settings::shared().value(kCreditKey).toString().isEmpty() &&
           QUrl(Settings::shared().value(kPublisherKey).toString()).isValid() &&
           QUrl(Settings::shared().value(kInfoKey).toString()).isValid() &&
           !Settings::shared().value(kPublisherKey).toString().isEmpty() &&
           !Settings::shared().value(kInfoKey).toString().isEmpty();
}

void DailyWatchwordView::build()
{
    setObjectName(QStringLiteral("dailyWatchwordView"));
    setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 10, 16, 6);
    bar->addStretch();
    auto* title = makeLabel(QStringLiteral("Die Losungen"), Typography::font(TextStyle::Headline));
    bar->addWidget(title);
    bar->addStretch();
    auto* done = new QPushButton(QStringLiteral("Fertig"));
    done->setFlat(true);
    done->setCursor(Qt::PointingHandCursor);
    done->setStyleSheet(QStringLiteral("color: %1; border: none; font-weight: 600;").arg(AppTheme::accent().name()));
    // The signal goes out before the window closes, so a listener still finds the view in place.
    // When the view is itself the top-level window it does not close itself, and the listener has
    // to act on the signal.
    connect(done, &QPushButton::clicked, this, [this] {
        emit doneRequested();
        if (window() != this)
            window()->close();
    });
    bar->addWidget(done);
    outer->addLayout(bar);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 22, 20, 22);
    column->setSpacing(22);

    auto* dayRow = new QHBoxLayout;
    // The offset is the number of days handed to stepDay(): -1 for the left button, 1 for the
    // right. A radius of 22 on a fixed 44 by 44 button gives a circle, so size and radius must
    // change together.
    const auto dayButton = [this](const QString& symbol, const QString& label, int offset) {
        auto* b = new QPushButton;
        b->setAccessibleName(label);
        b->setToolTip(label);
        b->setFixedSize(44, 44);
        b->setCursor(Qt::PointingHandCursor);
        b->setIcon(Icons::icon(symbol, AppTheme::textDark()));
        b->setStyleSheet(QStringLiteral("QPushButton { background: %1; border-radius: 22px; border: none; }")
                             .arg(AppTheme::surface().name()));
        connect(b, &QPushButton::clicked, this, [this, offset] { m_state->stepDay(offset); });
        return b;
    };
    dayRow->addWidget(dayButton(QStringLiteral("chevron.left"), QStringLiteral("Vorheriger Tag"), -1));
    dayRow->addStretch();
    m_dateButton = new QPushButton;
    m_dateButton->setFlat(true);
    m_dateButton->setCursor(Qt::PointingHandCursor);
    // A button takes its size hint from its own text and icon, and this one has neither; the
    // minimum height here and the minimum width below make room for the two labels laid inside it.
    m_dateButton->setMinimumHeight(48);
    m_dateButton->setStyleSheet(QStringLiteral("QPushButton { border: none; }"));
    auto* dateLayout = new QVBoxLayout(m_dateButton);
    dateLayout->setSpacing(4);
    dateLayout->setContentsMargins(8, 2, 8, 2);
    m_weekday = makeLabel(QString(), Typography::font(TextStyle::Caption), TextRole::Secondary);
    m_weekday->setAlignment(Qt::AlignCenter);
    m_date = makeLabel(QString(), Typography::font(TextStyle::Subheadline, QFont::DemiBold));
    m_date->setAlignment(Qt::AlignCenter);
    // The labels lie on top of the button, so they have to let mouse events through; otherwise a
    // click on the date text would not open the calendar.
    m_weekday->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_date->setAttribute(Qt::WA_TransparentForMouseEvents);
    dateLayout->addWidget(m_weekday);
    dateLayout->addWidget(m_date);
    m_dateButton->setMinimumWidth(180);
    connect(m_dateButton, &QPushButton::clicked, this, [this] { openCalendar(); });
    dayRow->addWidget(m_dateButton);
    dayRow->addStretch();
    dayRow->addWidget(dayButton(QStringLiteral("chevron.right"), QStringLiteral("Nächster Tag"), 1));
    column->addLayout(dayRow);

    auto* contentHolder = new QWidget;
    m_content = new QVBoxLayout(contentHolder);
    m_content->setContentsMargins(0, 0, 0, 0);
    column->addWidget(contentHolder);
    m_today = new QPushButton(QStringLiteral("Zur heutigen Losung"));
    m_today->setCursor(Qt::PointingHandCursor);
    connect(m_today, &QPushButton::clicked, this, [this] { m_state->backToToday(); });
    column->addWidget(m_today, 0, Qt::AlignHCenter);
    column->addStretch();
    scroll->setWidget(page);
    outer->addWidget(scroll, 1);

    connect(m_state, &DailyWatchwordReaderState::changed, this, &DailyWatchwordView::refresh);
    // A timer may run late when the computer has slept through midnight, so the state is also told
    // each time the app becomes active. Other application states are ignored.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s == Qt::ApplicationActive)
            m_state->appActivated();
    });
    // Single shot, because the time to the next midnight is not the same each day; the handler
    // arms the timer again after telling the state.
    m_midnight.setSingleShot(true);
    connect(&m_midnight, &QTimer::timeout, this, [this] {
        m_state->dayChanged();
        scheduleMidnight();
    });
    scheduleMidnight();
    // Must come last: refresh() writes to the labels, the today button and the content layout
    // created above.
    refresh();
}

// Aims one second past midnight, so that the date has turned when the timer fires. At 23:59:58 the
// wait is 3000 ms; at 00:00:00 it is 86401000 ms on a normal day. The wait is worked out from the
// clock on each call, so a timer that fires a little early just leads to another, shorter one. The
// lower bound of 1000 ms rules out a tight loop.
void DailyWatchwordView::scheduleMidnight()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime next(now.date().addDays(1), QTime(0, 0, 1));
    m_midnight.start(std::max<qint64>(1000, now.msecsTo(next)));
}

void DailyWatchwordView::refresh()
{
    m_weekday->setText(m_state->weekdayText());
    m_date->setText(m_state->dateText());
    m_today->setVisible(!m_state->isShowingToday());
    // takeAt() gives the item away and the item does not own its widget, so both are deleted
    // separately. The widget goes through deleteLater(), which lets events still under way for it
    // finish first.
    while (QLayoutItem* item = m_content->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    const auto entry = m_state->entry();
    // No entry for the day: the state supplies the title and message, and the card is not built at
    // all.
    if (!entry) {
        auto* empty = new QWidget;
        auto* layout = new QVBoxLayout(empty);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->setSpacing(12);
        auto* icon = new QLabel;
        icon->setPixmap(Icons::pixmap(QStringLiteral("book.closed"), AppTheme::accent(), 34, devicePixelRatioF()));
        icon->setAlignment(Qt::AlignCenter);
        layout->addWidget(icon);
        auto* t = makeLabel(m_state->emptyTitle(), Typography::font(TextStyle::Headline));
        t->setAlignment(Qt::AlignCenter);
        t->setWordWrap(true);
        layout->addWidget(t);
        auto* m = makeLabel(m_state->emptyMessage(), Typography::font(TextStyle::Subheadline), TextRole::Secondary);
        m->setAlignment(Qt::AlignCenter);
        m->setWordWrap(true);
        layout->addWidget(m);
        m_content->addWidget(empty);
        return;
    }
    auto* card = new WatchwordCard;
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(24, 24, 24, 30);
    layout->setSpacing(28);
    auto* header = new QHBoxLayout;
    auto* headLeft = new QVBoxLayout;
    headLeft->setSpacing(4);
    headLeft->addWidget(tracked(QStringLiteral("DIE LOSUNGEN"), 11, 2, TextRole::Accent));
    if (!entry->occasion.isEmpty())
        headLeft->addWidget(makeLabel(entry->occasion, Typography::font(TextStyle::Caption), TextRole::Secondary));
    header->addLayout(headLeft);
    header->addStretch();
    QFont dayFont = serif(TextStyle::LargeTitle);
    dayFont.setPointSizeF(30);
    header->addWidget(makeLabel(m_state->dayNumber(), dayFont, TextRole::Accent), 0, Qt::AlignTop);
    layout->addLayout(header);
    layout->addWidget(divider(AppTheme::withOpacity(AppTheme::accent(), 0.3)));
    layout->addWidget(verse(entry->oldText, entry->oldReference, QStringLiteral("LOSUNG")));
    auto* sparkle = new QLabel;
    sparkle->setPixmap(Icons::pixmap(QStringLiteral("sparkle"), AppTheme::accent(), 12, devicePixelRatioF()));
    sparkle->setAlignment(Qt::AlignCenter);
    layout->addWidget(sparkle);
    layout->addWidget(verse(entry->newText, entry->newReference, QStringLiteral("LEHRTEXT")));
    // Checked on each refresh, so changed settings show up with the next one, not at once.
    if (hasCredit()) {
        layout->addWidget(divider(AppTheme::separator()));
        auto* credit = new QVBoxLayout;
        credit->setSpacing(7);
        const auto link = [](const QString& text, const QString& url) {
            // Both values go into rich text and are escaped, so a quote or an ampersand cannot
            // break the link. Passing them in a single arg() call matters too: a percent escape
            // inside the address is then not mistaken for a place marker.
            auto* l = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), text.toHtmlEscaped()));
            l->setTextFormat(Qt::RichText);
            l->setFont(Typography::font(TextStyle::Caption2));
            l->setWordWrap(true);
            l->setOpenExternalLinks(true);
            return l;
        };
        credit->addWidget(link(Settings::shared().value(kCreditKey).toString(),
                               Settings::shared().value(kPublisherKey).toString()));
        credit->addWidget(link(QStringLiteral("Weitere Informationen finden Sie hier."),
                               Settings::shared().value(kInfoKey).toString()));
        layout->addLayout(credit);
    }
    card->setMinimumWidth(300);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* holder = new QWidget;
    auto* centre = new QHBoxLayout(holder);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addStretch(1);
    // The card has nearly all the stretch and so fills a narrow window, but stops at its maximum
    // width of 580. The two stretches then share the rest: in a holder 800 wide, about 110 on each
    // side.
    centre->addWidget(card, 100);
    centre->addStretch(1);
    m_content->addWidget(holder);
}

QStringList DailyWatchwordView::shownTexts() const
{
    QStringList out;
    // isHidden() is true only for labels hidden themselves, so this also works before the view is
    // on screen, when isVisible() would be false for all of them. The credit links come back as
    // their HTML source, and the order follows the object tree, not necessarily the reading order.
    for (auto* l : findChildren<QLabel*>()) {
        if (!l->isHidden() && !l->text().isEmpty())
            out << l->text();
    }
    return out;
}

QWidget* DailyWatchwordView::openCalendar()
{
    m_state->openCalendar();
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* bar = new QHBoxLayout;
    bar->addWidget(makeLabel(QStringLiteral("Tag auswählen"), Typography::font(TextStyle::Headline)));
    bar->addStretch();
    auto* done = new QPushButton(QStringLiteral("Fertig"));
    bar->addWidget(done);
    layout->addLayout(bar);
    auto* calendar = new QCalendarWidget;
    calendar->setLocale(QLocale(QLocale::German, QLocale::Germany));
    calendar->setAccessibleName(QStringLiteral("Datum"));
    calendar->setSelectedDate(m_state->selectedDate().date());
    layout->addWidget(calendar);
    // Both signals come from the user alone, so the preset date above does not reach pick().
    // activated adds the Enter key and the double click to the plain click; a double click can
    // thus pick the same date more than once.
    connect(calendar, &QCalendarWidget::clicked, this, [this](const QDate& d) { m_state->pick(d); });
    connect(calendar, &QCalendarWidget::activated, this, [this](const QDate& d) { m_state->pick(d); });
    QDialog* dialog = presentSheet(this, page, QStringLiteral("Tag auswählen"), {420, 420},
                                   [this] { if (m_state->showCalendar()) m_state->calendarDismissed(); });
    connect(done, &QPushButton::clicked, dialog, [this, dialog] {
        m_state->calendarDone();
        dialog->close();
    });
    return page;
}
