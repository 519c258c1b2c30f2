#include "views/calendar/AddEventView.h"
#include "views/rooms/RoomSheetParts.h"

#include "core/theme/AppTheme.h"
#include "core/theme/DesktopLayout.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "views/components/Controls.h"
#include "views/components/UploadProgressOverlay.h"

#include <QDateTimeEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// One room row: the check mark, name, details, capacity and the
// availability line; the whole row is the tap target.
class RoomRow : public QWidget {
public:
    RoomRow(const ChurchRoom& room, bool selected, QWidget* availability, std::function<void()> tap)
        : m_selected(selected)
        , m_tap(std::move(tap))
    {
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(room.name);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 8, 8, 8);
        auto* mark = new QLabel;
        mark->setPixmap(Icons::pixmap(selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
                                      selected ? AppTheme::accent() : AppTheme::textSecondary(), 20, 2.0));
        mark->setFixedSize(20, 20);
        mark->setScaledContents(true);
        row->addWidget(mark, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(makeLabel(room.name, Typography::font(TextStyle::Subheadline, QFont::Medium)));
        if (!room.details.isEmpty())
            texts->addWidget(makeLabel(room.details, Typography::font(TextStyle::Caption), TextRole::Secondary));
        if (room.capacity)
            texts->addWidget(makeLabel(QStringLiteral("Bis zu %1 Personen").arg(*room.capacity),
                                       Typography::font(TextStyle::Caption), TextRole::Secondary));
        if (availability)
            texts->addWidget(availability);
        row->addLayout(texts, 1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!m_selected)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 10, 10);
        p.fillPath(shape, AppTheme::withOpacity(AppTheme::accent(), 0.08));
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_tap();
    }

private:
    bool m_selected;
    std::function<void()> m_tap;
};

QLabel* sectionHeader(const QString& text)
{
    return makeLabel(text.toUpper(), Typography::font(TextStyle::Caption, QFont::DemiBold), TextRole::Secondary);
}

} // namespace

AddEventView::AddEventView(AddEventForm& form, AvailabilityLine availabilityLine, QWidget* parent)
    : QDialog(parent)
    , m_form(form)
    , m_availabilityLine(std::move(availabilityLine))
{
    setWindowTitle(QStringLiteral("Termin hinzufügen"));
    applyDesktopSheetSize(this, 640, 760);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 12, 16, 4);
    m_cancel = new QPushButton(QStringLiteral("Abbrechen"));
    m_cancel->setFlat(true);
    m_save = new QPushButton(QStringLiteral("Speichern"));
    m_save->setFlat(true);
    m_save->setFont(Typography::font(TextStyle::Body, QFont::DemiBold));
    auto* title = makeLabel(QStringLiteral("Termin hinzufügen"), Typography::font(TextStyle::Headline));
    title->setAlignment(Qt::AlignCenter);
    bar->addWidget(m_cancel);
    bar->addWidget(title, 1);
    bar->addWidget(m_save);
    root->addLayout(bar);
    connect(m_cancel, &QPushButton::clicked, this, &AddEventView::reject);
    connect(m_save, &QPushButton::clicked, &m_form, &AddEventForm::saveEventWithImage);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_formArea = new QWidget;
    auto* column = new QVBoxLayout(m_formArea);
    column->setContentsMargins(24, 12, 24, 24);
    column->setSpacing(10);

    column->addWidget(sectionHeader(QStringLiteral("Termin-Details")));
    m_title = new QLineEdit(form.title);
    m_title->setPlaceholderText(QStringLiteral("Titel des Events"));
    m_description = new QLineEdit(form.description);
    m_description->setPlaceholderText(QStringLiteral("Beschreibung (optional)"));
    column->addWidget(m_title);
    column->addWidget(m_description);
    connect(m_title, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_form.title = text;
        refresh();
    });
    connect(m_description, &QLineEdit::textEdited, this, [this](const QString& text) { m_form.description = text; });

    column->addSpacing(10);
    column->addWidget(sectionHeader(QStringLiteral("Räume für Reservierung")));
    auto* roomsBox = new QWidget;
    m_rooms = new QVBoxLayout(roomsBox);
    m_rooms->setContentsMargins(0, 0, 0, 0);
    m_rooms->setSpacing(8);
    column->addWidget(roomsBox);
    m_roomHint = makeLabel(AddEventForm::SelectionHint, Typography::font(TextStyle::Footnote));
    m_roomHint->setWordWrap(true);
    m_roomHint->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::system(SystemColor::Red).name()));
    column->addWidget(m_roomHint);

    column->addSpacing(10);
    column->addWidget(sectionHeader(QStringLiteral("Titelbild (optional)")));
    m_pick = new QPushButton(Icons::icon(QStringLiteral("photo.on.rectangle"), AppTheme::accent()),
                             QStringLiteral("Bild aus Mediathek wählen"));
    m_pick->setFlat(true);
    connect(m_pick, &QPushButton::clicked, this, &AddEventView::pickCover);
    column->addWidget(m_pick, 0, Qt::AlignLeft);
    m_preview = new QLabel;
    m_preview->setFixedSize(110, 110);
    m_preview->hide();
    column->addWidget(m_preview);

    column->addSpacing(10);
    column->addWidget(sectionHeader(QStringLiteral("Zeitraum")));
    const QLocale german(QLocale::German, QLocale::Germany);
    auto makePicker = [&](const QString& label, const QDateTime& value) {
        auto* row = new QHBoxLayout;
        row->addWidget(makeLabel(label, Typography::font(TextStyle::Body)));
        row->addStretch();
        auto* edit = new QDateTimeEdit(value);
        edit->setLocale(german);
        edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm"));
        edit->setCalendarPopup(true);
        edit->setAccessibleName(label);
        row->addWidget(edit);
        column->addLayout(row);
        return edit;
    };
    m_start = makePicker(QStringLiteral("Start"), form.startDate);
    m_end = makePicker(QStringLiteral("Ende"), form.endDate);
    connect(m_start, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& value) {
        m_form.startDate = RoomSheets::wholeMinute(value);
        rebuildRooms();
        refresh();
    });
    connect(m_end, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& value) {
        m_form.endDate = RoomSheets::wholeMinute(value);
        rebuildRooms();
        refresh();
    });
    column->addStretch();
    scroll->setWidget(m_formArea);
    root->addWidget(scroll, 1);

    m_overlay = new UploadProgressOverlay(0, QStringLiteral("Termin & Bild werden hochgeladen..."), this);
    m_overlay->hide();

    connect(&m_form, &AddEventForm::changed, this, [this] {
        rebuildRooms();
        refresh();
    });
    connect(&m_form, &AddEventForm::saved, this, &QDialog::accept);
    connect(&m_form, &AddEventForm::failed, this, [this](const QString& message) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Fehler beim Speichern"),
                        message.isEmpty() ? QStringLiteral("Unbekannter Fehler beim Speichern des Termins.") : message,
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    });
    rebuildRooms();
    refresh();
}

void AddEventView::reject()
{
    if (!m_form.isSaving())
        QDialog::reject();
}

void AddEventView::rebuildRooms()
{
    while (QLayoutItem* item = m_rooms->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (m_form.availableRooms().isEmpty()) {
        m_rooms->addWidget(makeLabel(QStringLiteral("Keine Räume verfügbar"), Typography::font(TextStyle::Caption),
                                     TextRole::Secondary));
        return;
    }
    for (const ChurchRoom& room : m_form.availableRooms()) {
        QWidget* line = m_availabilityLine ? m_availabilityLine(room, m_form.startDate, m_form.endDate) : nullptr;
        m_rooms->addWidget(new RoomRow(room, m_form.isSelected(room), line, [this, room] {
            // Later, so the row is not deleted inside its own event handler.
            QMetaObject::invokeMethod(this, [this, room] { m_form.toggleRoom(room); }, Qt::QueuedConnection);
        }));
    }
}

void AddEventView::refresh()
{
    m_roomHint->setVisible(!m_form.selectedRoomsAreAvailable());
    m_save->setEnabled(m_form.canSave());
    m_save->setText(m_form.isSaving() ? QStringLiteral("…") : QStringLiteral("Speichern"));
    m_cancel->setEnabled(!m_form.isSaving());
    m_formArea->setEnabled(!m_form.isSaving());
    if (!m_form.coverPreview().isNull()) {
        m_pick->setText(QStringLiteral("Bild ändern"));
        m_preview->setPixmap(QPixmap::fromImage(m_form.coverPreview().scaled(110, 110, Qt::KeepAspectRatioByExpanding,
                                                                             Qt::SmoothTransformation))
                                 .copy(0, 0, 110, 110));
        m_preview->show();
    }
    m_overlay->setVisible(m_form.isSaving());
    if (m_form.isSaving()) {
        m_overlay->setGeometry(rect());
        m_overlay->raise();
        m_overlay->setProgress(m_form.uploadProgress());
    }
}

void AddEventView::pickCover()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Bild aus Mediathek wählen"), QString(),
                                                      QStringLiteral("Bilder (*.jpg *.jpeg *.png *.heic *.webp *.gif)"));
    if (!path.isEmpty())
        m_form.setCoverFromFile(path);
}
