/*
 * Builds the dialog that shows one event and lets those with the right delete it or ask for an
 * edit. The texts come from the event handed to the constructor and are laid out once; later
 * signals from the state only switch the menu button, report an error or close the sheet. Deleting
 * runs from the menu through requestDelete, which asks first, to the state, whose deleted signal
 * then accepts the dialog. An edit is only announced by a signal, with the sheet left open for the
 * receiver.
 */
#include "views/calendar/CalendarEventDetailSheet.h"

#include "core/theme/AppTheme.h"
#include "core/theme/DesktopLayout.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "services/DatabaseService.h"
#include "views/calendar/CalendarWidgets.h"
#include "views/components/AddToCalendarButton.h"
#include "views/components/CachedAsyncImage.h"
#include "views/components/Controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The cover: the picture filling 180 points under a dark wash from the top,
// with rounded corners.
class CoverView : public QWidget {
public:
    explicit CoverView(const QUrl& url, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_image(new CachedAsyncImage(url, {}, this))
        , m_wash(new Wash(this))
    {
        setFixedHeight(180);
    }

protected:
    // There is no layout here, so both children are stretched by hand on each resize. The mask has
    // to be rebuilt as well, because it is cut from the current size. It clips the children too,
    // which rounded painting in this widget alone could not do, since they draw over it.
    void resizeEvent(QResizeEvent*) override
    {
        m_image->setGeometry(rect());
        m_wash->setGeometry(rect());
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 20, 20);
        setMask(QRegion(shape.toFillPolygon().toPolygon()));
    }

private:
    class Wash : public QWidget {
    public:
        explicit Wash(QWidget* parent)
            : QWidget(parent)
        {
            // The wash covers the whole picture, so without this it would take the mouse events
            // meant for what lies beneath.
            setAttribute(Qt::WA_TransparentForMouseEvents);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter p(this);
            QLinearGradient wash(0, 0, 0, height());
            // Alpha 51 of 255 is 20 percent black at the top edge, fading to nothing at the
            // bottom.
            wash.setColorAt(0, QColor(0, 0, 0, 51));
            wash.setColorAt(1, Qt::transparent);
            p.fillRect(rect(), wash);
        }
    };
    // Members are initialised in the order of declaration, and a later sibling stacks above an
    // earlier one. The picture must therefore stay declared before the wash, or it would hide it.
    CachedAsyncImage* m_image;
    Wash* m_wash;
};

// The information card on the calendar's card surface.
class InfoCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Moving the edge in by half a unit keeps a line one unit wide, centred on that edge,
        // inside the widget instead of cut off at its border.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        CalendarSurface::paintFill(p, r, 20, 0.07);
        CalendarSurface::paintOutline(p, r, 20, 0.14);
    }
};

// Puts an icon before a label that the caller has already styled. The row takes the label over
// through its layout and has no parent itself until the caller adds it to one. The label gets all
// the spare width, which gives a wrapping text its room.
QWidget* symbolRow(const QString& symbol, int symbolSize, const QColor& symbolColor, QLabel* text, int spacing)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(spacing);
    auto* icon = new QLabel;
    icon->setPixmap(Icons::pixmap(symbol, symbolColor, symbolSize, 2.0));
    icon->setFixedSize(symbolSize, symbolSize);
    // The pixmap is requested at a fixed ratio of 2.0, so the label scales it into its square of
    // symbolSize.
    icon->setScaledContents(true);
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    layout->addWidget(text, 1);
    return row;
}

} // namespace

CalendarEventDetailSheet::CalendarEventDetailSheet(const Event& event, bool canManage, DatabaseService& service,
                                                   QWidget* parent)
    : QDialog(parent)
    , m_state(event, service)
{
    setWindowTitle(QStringLiteral("Termin-Details"));
    applyDesktopSheetSize(this, 620, 720);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 12, 16, 4);
    auto* done = new QPushButton(QStringLiteral("Fertig"));
    done->setFlat(true);
    QPalette accent = done->palette();
    accent.setColor(QPalette::ButtonText, AppTheme::accent());
    done->setPalette(accent);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    auto* title = makeLabel(QStringLiteral("Termin-Details"), Typography::font(TextStyle::Headline));
    title->setAlignment(Qt::AlignCenter);
    bar->addWidget(done);
    bar->addWidget(title, 1);
    // Without the right no button is created, so m_menuButton stays null and later uses must check
    // it.
    if (canManage) {
        m_menuButton = new QToolButton;
        m_menuButton->setAccessibleName(QStringLiteral("Termin verwalten"));
        m_menuButton->setIcon(Icons::icon(QStringLiteral("ellipsis.circle"), AppTheme::accent()));
        m_menuButton->setIconSize(QSize(22, 22));
        m_menuButton->setAutoRaise(true);
        m_menuButton->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(m_menuButton);
        // The lambda reads the event from the state when it is clicked. The constructor's
        // reference may no longer be valid by then and must not be captured.
        menu->addAction(Icons::icon(QStringLiteral("pencil"), AppTheme::textDark()), QStringLiteral("Bearbeiten"), this,
                        [this] { emit editRequested(m_state.event()); });
        menu->addAction(Icons::icon(QStringLiteral("trash"), AppTheme::system(SystemColor::Red)), QStringLiteral("Löschen"),
                        this, &CalendarEventDetailSheet::requestDelete);
        m_menuButton->setMenu(menu);
        bar->addWidget(m_menuButton);
    } else {
        // A gap as wide as the text "Fertig" stands in for the menu button, so that the title
        // stays near the middle.
        bar->addSpacing(QFontMetrics(done->font()).horizontalAdvance(done->text()));
    }
    root->addLayout(bar);

    auto* scroll = new QScrollArea;
    // The content follows the width of the viewport. With the horizontal bar switched off, long
    // texts have to wrap, hence the word wrap on title, place and description.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(18, 12, 18, 24);
    column->setSpacing(16);
    if (auto cover = EventCardView::coverUrl(event))
        column->addWidget(new CoverView(*cover));

    auto* card = new InfoCard;
    auto* info = new QVBoxLayout(card);
    info->setContentsMargins(18, 18, 18, 18);
    info->setSpacing(12);
    auto* heading = makeLabel(event.title, Typography::font(TextStyle::Title2, QFont::DemiBold));
    heading->setWordWrap(true);
    info->addWidget(heading);
    auto* period = makeLabel(EventDetailState::dateRangeText(event.startDate.toDateTime(), event.endDate.toDateTime()),
                             Typography::systemFont(16, QFont::Medium));
    auto* periodRow = symbolRow(QStringLiteral("calendar"), 16, AppTheme::accent(), period, 12);
    // These are the margins of the row widget, not of its layout. They add 8 above the row and
    // leave the 16 at the sides that symbolRow set.
    periodRow->setContentsMargins(0, 8, 0, 0);
    info->addWidget(periodRow);
    // A missing place and an empty one are treated alike: no row at all.
    if (event.location && !event.location->isEmpty()) {
        auto* place = makeLabel(*event.location, Typography::systemFont(16));
        place->setWordWrap(true);
        info->addWidget(symbolRow(QStringLiteral("mappin.and.ellipse"), 14, AppTheme::textSecondary(), place, 8));
    }
    auto* divider = new QFrame;
    divider->setFixedHeight(1);
    // HexArgb writes the alpha into the colour name. The plain name would drop it and the line
    // would come out opaque.
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(
        AppTheme::withOpacity(AppTheme::textSecondary(), 0.2).name(QColor::HexArgb)));
    info->addSpacing(8);
    info->addWidget(divider);
    info->addSpacing(8);
    auto* description = new QWidget;
    auto* descriptionLayout = new QVBoxLayout(description);
    descriptionLayout->setContentsMargins(16, 0, 16, 0);
    descriptionLayout->setSpacing(8);
    // Trimming serves the test only: a description of mere spaces gets the placeholder, while any
    // other is shown with its own spacing.
    if (!event.description.trimmed().isEmpty()) {
        descriptionLayout->addWidget(makeLabel(QStringLiteral("Beschreibung"), Typography::systemFont(14, QFont::DemiBold),
                                               TextRole::Secondary));
        auto* text = makeLabel(event.description, Typography::systemFont(16));
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        descriptionLayout->addWidget(text);
    } else {
        descriptionLayout->addWidget(makeLabel(QStringLiteral("Keine zusätzliche Beschreibung"), Typography::systemFont(14),
                                               TextRole::Secondary));
    }
    info->addWidget(description);
    column->addWidget(card);
    column->addWidget(new AddToCalendarButton(event.title, event.startDate.toDateTime(), event.endDate.toDateTime(),
                                              event.location, event.description));
    // Takes up the spare height, so that a short event stays at the top.
    column->addStretch();
    scroll->setWidget(content);
    root->addWidget(scroll, 1);

    // One signal covers both the running deletion and its failure, so the button and the error are
    // looked at each time. The button comes back once isDeleting is false, which allows another
    // try.
    connect(&m_state, &EventDetailState::changed, this, [this] {
        if (m_menuButton)
            m_menuButton->setEnabled(!m_state.isDeleting());
        if (auto error = m_state.mutationError()) {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Änderung nicht möglich"), *error, QMessageBox::Ok, this);
            // Shows the error literally, even if it contains characters that would otherwise be
            // read as markup.
            box.setTextFormat(Qt::PlainText);
            // With a confirmation hook (tests) the caller reads the error
            // itself; otherwise the alert shows it once.
            if (!m_confirm) {
                box.exec();
                m_state.clearError();
            }
        }
    });
    connect(&m_state, &EventDetailState::deleted, this, &QDialog::accept);
}

// Deletes nothing without a yes, whether from the hook or from the message box. It only starts the
// deletion; the sheet closes later, on the state's deleted signal.
void CalendarEventDetailSheet::requestDelete()
{
    bool confirmed = false;
    if (m_confirm) {
        confirmed = m_confirm();
    } else {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Termin löschen?"),
                        QStringLiteral("Der Termin und seine verknüpften Raumreservierungen werden gelöscht."),
                        QMessageBox::NoButton, this);
        box.addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
        QPushButton* remove = box.addButton(QStringLiteral("Löschen"), QMessageBox::DestructiveRole);
        box.exec();
        // With buttons of our own the result of exec is no standard button value, so the clicked
        // button itself is compared. Escape counts as "Abbrechen", the only button with the reject
        // role, and leaves this false.
        confirmed = box.clickedButton() == remove;
    }
    if (confirmed)
        m_state.deleteEvent();
}
