/*
 * The form for sharing an event in a chat. Each input writes its value to SendChatEventState as it
 * changes, and the state's changed signal runs refresh, which updates the send button, the image
 * row, title, location and the error alert. Description, dates and the chat-only tick flow one
 * way, from widget to state. An image is read from a chosen file and handed over as bytes. The
 * send button leaves the dialog open; the state's finished signal accepts it.
 */
#include "views/chat/SendChatEventView.h"

#include "core/theme/AppTheme.h"
#include "platform/os/PictureDecoder.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "platform/os/DocumentPicker.h"
#include "views/components/Controls.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

// --- Sheet ------------------------------------------------------------------------------------------

SendChatEventView::SendChatEventView(SendChatEventState& state, QWidget* parent)
    : QDialog(parent)
    , m_state(state)
{
    setWindowTitle(QStringLiteral("Termin teilen"));
    setMinimumWidth(460);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 14, 20, 16);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout;
    const auto flat = [this](const QString& text, bool accent) {
        auto* b = new QPushButton(text, this);
        b->setFlat(true);
        // %1 is the accent colour, %2 the bold weight or nothing, %3 the grey for disabled. The
        // separate disabled rule is needed because the first rule's colour would otherwise also
        // apply to a disabled send button.
        b->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 8px; %2 }"
                                        "QPushButton:disabled { color: %3; }")
                             .arg(AppTheme::accent().name(), accent ? QStringLiteral("font-weight: 600;") : QString(),
                                  AppTheme::textSecondary().name()));
        return b;
    };
    auto* cancel = flat(QStringLiteral("Abbrechen"), false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(cancel);
    header->addStretch();
    header->addWidget(makeLabel(QStringLiteral("Termin teilen"), Typography::font(TextStyle::Headline)));
    header->addStretch();
    m_send = flat(QStringLiteral("Senden"), true);
    connect(m_send, &QPushButton::clicked, this, [this] { m_state.sendEvent(); });
    header->addWidget(m_send);
    layout->addLayout(header);

    // Captures the layout by reference and adds to its end, so a call must stand right before the
    // rows it heads.
    const auto section = [&](const QString& title) {
        layout->addSpacing(6);
        layout->addWidget(makeLabel(title.toUpper(), Typography::font(TextStyle::Footnote), TextRole::Secondary));
    };
    section(QStringLiteral("Termin"));
    m_title = new QLineEdit(this);
    m_title->setPlaceholderText(QStringLiteral("Titel"));
    // textEdited ignores setText, so refresh can write the title without it coming back as an
    // edit.
    connect(m_title, &QLineEdit::textEdited, this, [this](const QString& t) { m_state.setTitle(t); });
    layout->addWidget(m_title);
    m_description = new QPlainTextEdit(this);
    m_description->setPlaceholderText(QStringLiteral("Beschreibung (optional)"));
    // Four text lines plus 12 pixels for margins and frame: a line spacing of 16 gives 76.
    m_description->setFixedHeight(QFontMetrics(m_description->font()).lineSpacing() * 4 + 12);
    // This signal carries no text, so the whole content is fetched at each change.
    connect(m_description, &QPlainTextEdit::textChanged, this,
            [this] { m_state.setDescription(m_description->toPlainText()); });
    layout->addWidget(m_description);
    m_location = new QLineEdit(this);
    m_location->setPlaceholderText(QStringLiteral("Ort (optional)"));
    connect(m_location, &QLineEdit::textEdited, this, [this](const QString& t) { m_state.setLocation(t); });
    layout->addWidget(m_location);

    section(QStringLiteral("Zeitraum"));
    auto* dates = new QFormLayout;
    // Takes the state's value before the signal is connected, so building the form does not count
    // as an edit. The same holds for the end below.
    m_start = new QDateTimeEdit(m_state.startDate(), this);
    m_start->setDisplayFormat(QStringLiteral("dd.MM.yyyy, HH:mm"));
    m_start->setCalendarPopup(true);
    connect(m_start, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& d) { m_state.setStartDate(d); });
    dates->addRow(QStringLiteral("Beginn"), m_start);
    m_end = new QDateTimeEdit(m_state.endDate(), this);
    m_end->setDisplayFormat(QStringLiteral("dd.MM.yyyy, HH:mm"));
    m_end->setCalendarPopup(true);
    connect(m_end, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& d) { m_state.setEndDate(d); });
    dates->addRow(QStringLiteral("Ende"), m_end);
    layout->addLayout(dates);

    section(QStringLiteral("Bild (optional)"));
    auto* imageRow = new QHBoxLayout;
    m_image = new QPushButton(this);
    m_image->setFlat(true);
    m_image->setIcon(Icons::icon(QStringLiteral("photo"), AppTheme::accent()));
    m_image->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; text-align: left; padding: 4px 0; }")
                               .arg(AppTheme::accent().name()));
    connect(m_image, &QPushButton::clicked, this, &SendChatEventView::pickImage);
    imageRow->addWidget(m_image);
    imageRow->addStretch();
    auto* clear = flat(QStringLiteral("Entfernen"), false);
    // refresh finds the button by this name to show or hide it; the two must match.
    clear->setObjectName(QStringLiteral("clearImage"));
    // An empty optional means no image. The button's visibility follows through refresh.
    connect(clear, &QPushButton::clicked, this, [this] { m_state.setSelectedImage(std::nullopt); });
    imageRow->addWidget(clear);
    layout->addLayout(imageRow);

    m_chatOnly = new QCheckBox(QStringLiteral("Nur im Chat (nicht im Kalender)"), this);
    connect(m_chatOnly, &QCheckBox::toggled, this, [this](bool on) { m_state.setChatOnly(on); });
    auto* footer = makeLabel(QStringLiteral("Chat-only Termine erscheinen nicht im Kalender-Screen, können aber trotzdem "
                                            "zum persönlichen Kalender hinzugefügt werden."),
                             Typography::font(TextStyle::Footnote), TextRole::Secondary, this);
    footer->setWordWrap(true);
    // Asked once, while the form is built. Box and footer are children of the dialog in either
    // case, so when they are not laid out they must be hidden, or they would appear in its top
    // left corner.
    if (m_state.showsChatOnlySwitch()) {
        layout->addSpacing(6);
        layout->addWidget(m_chatOnly);
        layout->addWidget(footer);
    } else {
        m_chatOnly->hide();
        footer->hide();
    }
    layout->addStretch();

    connect(&m_state, &SendChatEventState::changed, this, &SendChatEventView::refresh);
    connect(&m_state, &SendChatEventState::finished, this, &QDialog::accept);
    refresh();
}

void SendChatEventView::pickImage()
{
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Bild auswählen"), QString(),
                                                      PictureDecoder::nameFilter());
    // An empty name means the file dialog was cancelled; an image chosen earlier stays.
    if (file.isEmpty())
        return;
    // Read on a worker thread; a file larger than the storage takes is
    // refused before it is read.
    DocumentPicker::read({file}, this, [this](const QList<DocumentPicker::ReadResult>& results) {
        // One path was passed in, so the first result is the one for it.
        const DocumentPicker::ReadResult& result = results.first();
        // Three outcomes: bytes become the selected image, a missing value brings up the reader's
        // error text, and a file that was read but holds no bytes leaves the selection as it is.
        if (result.data && !result.data->isEmpty())
            m_state.setSelectedImage(*result.data);
        else if (!result.data)
            QMessageBox::warning(this, QStringLiteral("Fehler"), result.error);
    });
}

void SendChatEventView::refresh()
{
    m_send->setEnabled(m_state.canSend());
    m_image->setText(QStringLiteral(" ") + m_state.imageLabel());
    // The button is a local of the constructor and not a member, hence the search by name.
    if (auto* clear = findChild<QPushButton*>(QStringLiteral("clearImage")))
        clear->setVisible(m_state.hasImage());
    // Setting an equal text would still move the cursor to the end, which would disturb typing in
    // the middle of a word. The location below is treated alike.
    if (m_title->text() != m_state.title())
        m_title->setText(m_state.title());
    if (m_location->text() != m_state.location())
        m_location->setText(m_state.location());
    // refresh may run several times while one error stands; the check on m_alert keeps a single
    // alert open instead of stacking one for each call.
    if (m_state.errorMessage() && !m_alert) {
        m_alert = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Fehler"), *m_state.errorMessage(),
                                  QMessageBox::Ok, this);
        // The box deletes itself on closing, so m_alert must not keep pointing at it; the finished
        // handler resets it.
        m_alert->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_alert, &QMessageBox::finished, this, [this] {
            // Reset before clearError: if that call leads straight back into refresh, a further
            // error can open its own alert instead of being held back by the old pointer.
            m_alert = nullptr;
            m_state.clearError();
        });
        // open() returns at once, unlike exec(), so refresh and the signal that called it are not
        // held up until the alert is dismissed.
        m_alert->open();
    }
}
