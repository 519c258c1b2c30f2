/*
 * Turns the signals of an AddToCalendarState into message boxes and offers a button that starts
 * such a flow. Success, failure and a saved file each end in a simple alert, while an offered file
 * leads through a question and a file dialog back into the flow's saveAsFile. The button owns its
 * flow as a member, whereas addToCalendar creates one on the heap that deletes itself after its
 * outcome. No dialog blocks: each is opened and answers through signals, so the flow may be gone
 * by then and is checked first.
 */
#include "views/components/AddToCalendarButton.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace {

// The box lives on the heap because open() returns at once, and it deletes itself on closing.
// Plain text keeps markup characters in a path or error message from being interpreted.
void showAlert(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

} // namespace

// `parent` is the context of every connection, so it must not be null, and its destruction ends
// them all. Call this once per flow, since a second call would show each alert twice.
void presentAddToCalendarOutcomes(AddToCalendarState& flow, QWidget* parent, std::function<bool()> shows)
{
    // An empty function means always show. It is asked when a signal arrives, not when connecting,
    // so the answer can change during the flow.
    const auto showing = [shows] { return !shows || shows(); };
    QObject::connect(&flow, &AddToCalendarState::succeeded, parent, [parent, showing] {
        if (showing())
            showAlert(parent, QMessageBox::NoIcon, QStringLiteral("Erfolg"),
                      QStringLiteral("Termin wurde erfolgreich zum Kalender hinzugefügt!"));
    });
    QObject::connect(&flow, &AddToCalendarState::fileSaved, parent, [parent, showing](const QString& path) {
        if (showing())
            showAlert(parent, QMessageBox::NoIcon, AddToCalendarState::fileSavedTitle,
                      AddToCalendarState::fileSavedText(path));
    });
    QObject::connect(&flow, &AddToCalendarState::failed, parent, [parent, showing](const QString& message) {
        if (showing())
            showAlert(parent, QMessageBox::Warning, QStringLiteral("Fehler"), message);
    });
    // The flow can be destroyed while the offer or the file dialog is still open, so the later
    // steps go through this guarded pointer, which then reads as null.
    QPointer<AddToCalendarState> guard(&flow);
    QObject::connect(&flow, &AddToCalendarState::fileOffered, parent, [parent, showing, guard] {
        if (!showing())
            return;
        auto* box = new QMessageBox(QMessageBox::NoIcon, AddToCalendarState::fileOfferTitle,
                                    AddToCalendarState::fileOfferText, QMessageBox::NoButton, parent);
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QPushButton* save = box->addButton(QStringLiteral("Als Datei sichern …"), QMessageBox::AcceptRole);
        box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
        box->setDefaultButton(save);
        QObject::connect(box, &QMessageBox::buttonClicked, parent, [parent, save, guard](QAbstractButton* button) {
            // Only the save button goes on; cancelling calls nothing on the flow.
            if (button != save || !guard)
                return;
            const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
            auto* dialog = new QFileDialog(parent, QStringLiteral("Termin sichern"),
                                           QDir(folder).filePath(guard->suggestedFileName()),
                                           QStringLiteral("Kalenderdatei (*.ics)"));
            dialog->setAcceptMode(QFileDialog::AcceptSave);
            // Added when the typed name has no extension, so "Termin" is saved as "Termin.ics".
            dialog->setDefaultSuffix(QStringLiteral("ics"));
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            QObject::connect(dialog, &QFileDialog::fileSelected, parent, [guard](const QString& path) {
                if (guard)
                    guard->saveAsFile(path);
            });
            dialog->open();
        });
        box->open();
    });
}

// The returned pointer is only good for short use: once an outcome has been signalled, the flow is
// deleted on a later pass of the event loop. After a cancelled file offer it stays until `parent`
// is destroyed.
AddToCalendarState* addToCalendar(const SystemCalendar::Entry& entry, QWidget* parent, SystemCalendar* calendar)
{
    auto* flow = new AddToCalendarState(entry, calendar, parent);
    presentAddToCalendarOutcomes(*flow, parent);
    // The flow goes after its outcome; the file offer keeps it for the save.
    QObject::connect(flow, &AddToCalendarState::succeeded, flow, &QObject::deleteLater);
    QObject::connect(flow, &AddToCalendarState::failed, flow, &QObject::deleteLater);
    QObject::connect(flow, &AddToCalendarState::fileSaved, flow, &QObject::deleteLater);
    // Started last, so that an outcome signalled during this very call already finds its alert and
    // cleanup connected.
    flow->addToCalendarDirectly();
    return flow;
}

AddToCalendarButton::AddToCalendarButton(const QString& title, const QDateTime& startDate, const QDateTime& endDate,
                                         const std::optional<QString>& location, const std::optional<QString>& notes,
                                         QWidget* parent, SystemCalendar* calendar)
    : QAbstractButton(parent)
    , m_state({title, startDate, endDate, location, notes}, calendar)
{
    setText(QStringLiteral("Zu Kalender hinzufügen"));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, &m_state, &AddToCalendarState::addToCalendarDirectly);
    // Disabling the button while the flow is loading keeps a second click from starting it again.
    connect(&m_state, &AddToCalendarState::loadingChanged, this, [this] {
        setEnabled(!m_state.isLoading());
        update();
    });
    // Reads the member at each signal, so setShowsAlerts also works after construction.
    presentAddToCalendarOutcomes(m_state, this, [this] { return m_showsAlerts; });
}

QSize AddToCalendarButton::sizeHint() const
{
    const QFontMetrics fm(Typography::systemFont(14, QFont::DemiBold));
    // Mirrors the painting: 12 padding, 14 symbol, 8 gap, the text and 12 padding. The height is
    // at least 10 + 16 + 10 = 36.
    return {12 + 14 + 8 + fm.horizontalAdvance(text()) + 12, 10 + std::max(fm.height(), 16) + 10};
}

void AddToCalendarButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = colorFromHex(QStringLiteral("F59C00"));
    if (isDown())
        p.setOpacity(0.86);
    QPainterPath background;
    background.addRoundedRect(QRectF(rect()), 12, 12);
    p.fillPath(background, AppTheme::withOpacity(accent, 0.1));
    const int symbol = 14;
    const QRect symbolRect(12, (height() - symbol) / 2, symbol, symbol);
    if (m_state.isLoading()) {
        p.setPen(QPen(accent, 2));
        p.drawArc(symbolRect.adjusted(1, 1, -1, -1), 90 * 16, 270 * 16);
    } else {
        p.drawPixmap(symbolRect, Icons::pixmap(QStringLiteral("calendar.badge.plus"), accent, symbol, devicePixelRatioF()));
    }
    p.setPen(accent);
    p.setFont(Typography::systemFont(14, QFont::DemiBold));
    // The text starts at 12 + 14 + 8 = 34. The loading wording is only painted; text() keeps the
    // normal label, so the size hint and accessible name don't change.
    p.drawText(rect().adjusted(12 + symbol + 8, 0, -12, 0), Qt::AlignLeft | Qt::AlignVCenter,
               m_state.isLoading() ? QStringLiteral("Wird hinzugefügt...") : text());
}
