/*
 * Builds the calendar tab and ties it to one shared CalendarScreenState. CalendarView turns
 * clicks, the mode picker and the date field into calls on the state, and redraws itself from the
 * state's change signals rather than from the clicks. CalendarScreen puts the view, the controller
 * and the view model together, passes the state's requests on as its own signals and opens the
 * detail and feed address sheets itself. The connections are made before the controller starts,
 * and on destruction the parts that use the state are deleted by hand.
 */
#include "views/calendar/CalendarView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/DesktopLayout.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "services/AuthService.h"
#include "services/DatabaseService.h"
#include "services/PermissionManager.h"
#include "viewmodels/calendar/CalendarViewModel.h"
#include "views/calendar/CalendarEventDetailSheet.h"
#include "views/calendar/CalendarWidgets.h"
#include "views/calendar/EditICSUrlSheet.h"
#include "views/components/Controls.h"

#include <QDateEdit>
#include <QShowEvent>

#include <utility>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

// --- Screen ------------------------------------------------------------------------------

namespace {

// A 32-point round toolbar button with a semibold symbol on the surface.
class RoundSymbolButton : public QToolButton {
public:
    RoundSymbolButton(const QString& symbol, const QString& accessibleName, QWidget* parent = nullptr)
        : QToolButton(parent)
        , m_symbol(symbol)
    {
        setFixedSize(32, 32);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(accessibleName);
        setToolTip(accessibleName);
    }

protected:
    // Draws the whole button without the base class, so the style adds no frame, hover or focus
    // look of its own.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Set before anything is drawn, so disc and symbol fade together while the button is
        // pressed.
        if (isDown())
            p.setOpacity(0.86);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::surface());
        p.drawEllipse(rect());
        // With 32 points of width the symbol starts at (32 - 15) / 2 = 8 in whole numbers, which
        // leaves 8 on the left and 9 on the right.
        const int s = 15;
        p.drawPixmap(QRect((width() - s) / 2, (height() - s) / 2, s, s),
                     Icons::pixmap(m_symbol, AppTheme::textDark(), s, devicePixelRatioF()));
    }

private:
    QString m_symbol;
};

// The "Heute" capsule.
class TodayButton : public QToolButton {
public:
    explicit TodayButton(QWidget* parent = nullptr)
        : QToolButton(parent)
    {
        setText(QStringLiteral("Heute"));
        setAccessibleName(QStringLiteral("Heute"));
        setCursor(Qt::PointingHandCursor);
        setFont(Typography::font(TextStyle::Caption, QFont::DemiBold));
        setFixedHeight(36);
        // Adds up what paintEvent draws: 12 of padding at each end, 14 for the symbol and 6
        // between symbol and text. A text 40 wide gives 84. Font and text must be set before this
        // line, as the width is measured only once.
        setFixedWidth(QFontMetrics(font()).horizontalAdvance(text()) + 24 + 14 + 6);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isDown())
            p.setOpacity(0.86);
        QPainterPath capsule;
        // A radius of half the height, 18 for 36, makes both ends full half circles.
        capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.fillPath(capsule, AppTheme::withOpacity(AppTheme::accent(), 0.1));
        p.drawPixmap(QRect(12, (height() - 14) / 2, 14, 14),
                     Icons::pixmap(QStringLiteral("calendar"), AppTheme::accent(), 14, devicePixelRatioF()));
        p.setPen(AppTheme::accent());
        p.setFont(font());
        // The text begins at 12 + 14 + 6 = 32, behind the symbol, and ends 12 before the right
        // edge. These numbers must change together with the fixed width above.
        p.drawText(rect().adjusted(12 + 14 + 6, 0, -12, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

} // namespace

// The state is kept by reference and has to outlive the view. All pages and buttons are created
// once here; later changes only switch which of them are shown.
CalendarView::CalendarView(CalendarScreenState& state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    setAccessibleName(QStringLiteral("Kalender"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 16, 0, 0);
    root->setSpacing(12);

    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(20, 0, 20, 0);
    auto* title = makeLabel(QStringLiteral("Kalender"), Typography::font(TextStyle::LargeTitle, QFont::Bold));
    titleRow->addWidget(title);
    titleRow->addStretch();
    m_toolbar = new QHBoxLayout;
    m_toolbar->setSpacing(8);
    m_addEvent = new RoundSymbolButton(QStringLiteral("plus"), QStringLiteral("Neuer Termin"));
    m_feedAddress = new RoundSymbolButton(QStringLiteral("calendar.badge.plus"), QStringLiteral("Kalender-Abo"));
    m_addReservation = new RoundSymbolButton(QStringLiteral("plus"), QStringLiteral("Neue Reservierung"));
    // All three buttons are always in the row. rebuildToolbar hides those that do not apply, and a
    // hidden one takes no space in the layout.
    for (QAbstractButton* button : {m_addEvent, m_feedAddress, m_addReservation})
        m_toolbar->addWidget(button);
    titleRow->addLayout(m_toolbar);
    root->addLayout(titleRow);
    connect(m_addEvent, &QAbstractButton::clicked, &state, &CalendarScreenState::requestNewEvent);
    connect(m_feedAddress, &QAbstractButton::clicked, &state, &CalendarScreenState::requestFeedAddress);
    connect(m_addReservation, &QAbstractButton::clicked, &state, &CalendarScreenState::requestNewReservation);

    m_pages = new QStackedWidget;
    root->addWidget(m_pages, 1);

    // The calendar column.
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    // The order fixes the indexes: 0 is events and 1 is reservations. The handler below and
    // showMode both rely on it.
    m_picker = new AnimatedSegmentedPicker({CalendarRules::pickerLabel(CalendarRules::CalendarViewMode::Events),
                                            CalendarRules::pickerLabel(CalendarRules::CalendarViewMode::Reservations)},
                                           0);
    m_picker->setAccessibleName(QStringLiteral("Ansicht"));
    auto* pickerRow = new QHBoxLayout;
    pickerRow->setContentsMargins(16, 0, 16, 0);
    pickerRow->addWidget(m_picker);
    layout->addLayout(pickerRow);
    // Only the mode is set here. The page and the toolbar follow from modeChanged, so a change of
    // mode from elsewhere takes the same path.
    connect(m_picker, &AnimatedSegmentedPicker::selectionChanged, this, [this](int index) {
        m_state.setMode(index == 1 ? CalendarRules::CalendarViewMode::Reservations : CalendarRules::CalendarViewMode::Events);
    });

    auto* dateArea = new QVBoxLayout;
    dateArea->setContentsMargins(0, 4, 0, 0);
    dateArea->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 0, 16, 0);
    auto* today = new TodayButton;
    connect(today, &QAbstractButton::clicked, &state, &CalendarScreenState::selectToday);
    m_datePicker = new QDateEdit;
    m_datePicker->setCalendarPopup(true);
    m_datePicker->setLocale(QLocale(QLocale::German, QLocale::Germany));
    m_datePicker->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    m_datePicker->setAccessibleName(QStringLiteral("Tag auswählen"));
    // Set before the connection below, so that filling in the first date does not come back as a
    // choice by the user.
    m_datePicker->setDate(state.selectedDate().date());
    // The field knows only a day, so the time of day is taken from the state's clock. If the day
    // is already the selected one, nothing is set and the selected time stays as it is.
    connect(m_datePicker, &QDateEdit::dateChanged, this, [this](const QDate& date) {
        if (date != m_state.selectedDate().date())
            m_state.setSelectedDate(QDateTime(date, m_state.now().time()));
    });
    header->addWidget(today);
    header->addStretch();
    header->addWidget(m_datePicker);
    dateArea->addLayout(header);
    m_strip = new DayStripView(state);
    dateArea->addWidget(m_strip);
    layout->addLayout(dateArea);

    m_content = new QStackedWidget;
    m_events = new EventListView(state);
    m_timeline = new RoomTimelineView(state);
    m_content->addWidget(m_events);
    m_content->addWidget(m_timeline);
    layout->addWidget(m_content, 1);
    // The page is the widget returned here, not the column, so showChurchOrNotice has to switch to
    // m_calendar.
    m_calendar = desktopContentWidth(column, 1120);
    m_pages->addWidget(m_calendar);

    // The notice without a congregation.
    m_notice = new QWidget;
    auto* notice = new QVBoxLayout(m_notice);
    notice->setSpacing(10);
    notice->addStretch();
    auto* noticeTitle = makeLabel(QStringLiteral("Keiner Gemeinde beigetreten"), Typography::systemFont(18, QFont::Bold));
    noticeTitle->setAlignment(Qt::AlignCenter);
    auto* noticeText = makeLabel(QStringLiteral("Tritt in deinem Profil einer Gemeinde bei, um den Kalender zu sehen."),
                                 Typography::systemFont(14), TextRole::Secondary);
    noticeText->setAlignment(Qt::AlignCenter);
    noticeText->setWordWrap(true);
    noticeText->setContentsMargins(32, 0, 32, 0);
    notice->addWidget(noticeTitle);
    notice->addWidget(noticeText);
    notice->addStretch();
    m_pages->addWidget(m_notice);

    connect(&state, &CalendarScreenState::modeChanged, this, [this] {
        showMode();
        rebuildToolbar();
    });
    // A change of rights touches only the buttons; the page on show stays.
    connect(&state, &CalendarScreenState::rightsChanged, this, &CalendarView::rebuildToolbar);
    connect(&state, &CalendarScreenState::churchChanged, this, [this] {
        showChurchOrNotice();
        rebuildToolbar();
    });
    connect(&state, &CalendarScreenState::selectedDateChanged, this, [this] {
        // The date came from the state, for instance through "Heute", so the field must not report
        // it back as a new choice.
        const QSignalBlocker block(m_datePicker);
        m_datePicker->setDate(m_state.selectedDate().date());
    });
    // The signals above tell of changes only, so the state as it is now has to be applied once by
    // hand. This also moves the picker, built at index 0, if the state starts with reservations.
    showMode();
    showChurchOrNotice();
    rebuildToolbar();
}

// Lists the buttons in the order of the toolbar, leaving out those that rebuildToolbar has hidden.
QList<QAbstractButton*> CalendarView::toolbarButtons() const
{
    QList<QAbstractButton*> visible;
    for (QAbstractButton* button : {m_addEvent, m_feedAddress, m_addReservation}) {
        // isHidden tells whether the button itself was hidden. isVisible would also be false as
        // long as the window is not on screen, and the list would then come out empty.
        if (!button->isHidden())
            visible << button;
    }
    return visible;
}

// Which buttons apply is decided by the state; this only carries it over. It has to run after each
// change of mode, rights or congregation.
void CalendarView::rebuildToolbar()
{
    const auto buttons = m_state.toolbarButtons();
    m_addEvent->setVisible(buttons.newEvent);
    m_feedAddress->setVisible(buttons.feedAddress);
    m_addReservation->setVisible(buttons.newReservation);
}

void CalendarView::showMode()
{
    const bool events = m_state.mode() == CalendarRules::CalendarViewMode::Events;
    // The two pages are different classes, so one pointer is cast to QWidget to give both branches
    // a common type.
    m_content->setCurrentWidget(events ? static_cast<QWidget*>(m_events) : m_timeline);
    // After a click on the picker the selection already fits and is left alone. It is set only
    // when the mode was changed from elsewhere.
    if (m_picker->selection() != (events ? 0 : 1))
        m_picker->setSelection(events ? 0 : 1);
}

void CalendarView::showChurchOrNotice()
{
    m_pages->setCurrentWidget(m_state.hasChurch() ? m_calendar : m_notice);
}

// --- The whole tab -------------------------------------------------------------------------

CalendarScreen::CalendarScreen(const QString& churchId, PermissionManager* permissions, AuthService* auth,
                               DatabaseService& service, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(new CalendarViewModel(&service, &service.db(), {}, this))
    , m_controller(new CalendarController(m_state, *m_viewModel, permissions, auth, service, this))
    , m_view(new CalendarView(m_state, this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // Receivers are called in the order they were connected. Listeners outside therefore hear of a
    // selected event or a feed request before the sheet connected further down opens.
    connect(&m_state, &CalendarScreenState::newReservationRequested, this, &CalendarScreen::newBookingRequested);
    // A booking without an id is passed on with an empty string as its id.
    connect(&m_state, &CalendarScreenState::reservationSelected, this,
            [this](const RoomReservation& r) { emit bookingSelected(r.id.value_or(QString()), r); });
    connect(&m_state, &CalendarScreenState::eventSelected, this, &CalendarScreen::eventSelected);
    connect(&m_state, &CalendarScreenState::newEventRequested, this, &CalendarScreen::newEventRequested);
    connect(&m_state, &CalendarScreenState::feedAddressRequested, this, &CalendarScreen::feedAddressRequested);

    // The sheets that need nothing of the rooms screens open here.
    DatabaseService* db = &service;
    connect(&m_state, &CalendarScreenState::eventSelected, this, [this, auth, db](const Event& event) {
        const QString uid = db->currentUserId();
        // The conditional yields a temporary optional, which the const reference keeps alive to
        // the end of the lambda. Without an AuthService it is empty, and canManage is told that
        // there is no profile.
        const auto& profile = auth ? auth->userProfile() : std::optional<UserProfile>();
        // The right is worked out at the moment of opening and handed over as a plain bool, so an
        // open sheet keeps its menu even if the role changes meanwhile.
        const bool manage = EventDetailState::canManage(event, uid, profile ? std::optional(profile->role) : std::nullopt,
                                                        profile ? profile->churchId : std::nullopt, profile.has_value());
        auto* sheet = new CalendarEventDetailSheet(event, manage, *db, this);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        connect(sheet, &CalendarEventDetailSheet::editRequested, this, [this, sheet](const Event& e) {
            // The sheet goes along with the event so that the receiver can close it after saving.
            // In connectForms it is held in a QPointer, as the user may have closed it by then.
            emit editEventRequested(e, sheet);
        });
        sheet->open();
    });
    connect(&m_state, &CalendarScreenState::feedAddressRequested, this, [this, permissions, db] {
        if (!m_state.hasChurch())
            return;
        // Copied on purpose: the callback may run after the state has moved to another
        // congregation, and must restart the events of the one the sheet was opened for. The check
        // above makes reading the optional valid.
        const QString churchId = *m_state.churchId();
        auto* sheet = new EditICSUrlSheet(churchId, [this, churchId] { m_viewModel->startListeningToEvents(churchId); },
                                          permissions, *db, this, m_viewModel);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
    });
    // Connects the forms for new events, edits and bookings. It comes before the start, so that
    // these receivers are in place when the controller begins to fill the state.
    connectForms(auth, service);
    // An empty id stands for no congregation and becomes nullopt.
    m_controller->start(churchId.isEmpty() ? std::nullopt : std::optional(churchId));
}

// Starts the controller again when the tab is returned to, with the congregation the state holds
// now rather than the one given at construction. On the first showing the exchange returns false
// and only sets m_shown; from the second on it returns true. A window that is merely restored
// leaves before that and does not count.
void CalendarScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return; // the window came back, the tab did not
    // The first showing follows the start made when the screen was built.
    if (std::exchange(m_shown, true))
        m_controller->start(m_state.churchId());
}

// Left to QObject, the children would be deleted only after the members of this class, the state
// among them, are gone. Deleting a child here also takes it off its parent's list, so it is not
// deleted twice.
CalendarScreen::~CalendarScreen()
{
    // The view and the wiring refer to the state: they go first.
    delete m_view;
    // The controller was given a reference to the view model, so it goes before it.
    delete m_controller;
    delete m_viewModel;
}
