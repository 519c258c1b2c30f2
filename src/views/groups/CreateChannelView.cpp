/*
 * Builds a form whose widgets push each edit into a CreateChannelState and redraws itself from
 * that state. Control runs in a loop: field signals call the state's setters, its changed signal
 * calls refresh(), and refresh() writes back what the widgets should show. The create button goes
 * straight to the state, and the dialog accepts itself only once the state emits finished. A logo
 * takes a longer way, through a file dialog and an asynchronous read, before it reaches the state.
 */
#include "views/groups/CreateChannelView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "platform/os/DocumentPicker.h"
#include "platform/os/PictureDecoder.h"
#include "views/components/Controls.h"
#include "views/groups/GroupSheetParts.h"

#include <QButtonGroup>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

// --- Sheet -------------------------------------------------------------------------

CreateChannelView::CreateChannelView(const QString& churchId, const QString& creatorId,
                                     ConversationEnvironment environment, QWidget* parent)
    : QDialog(parent)
    , m_state(new CreateChannelState(churchId, creatorId, std::move(environment), this))
{
    setWindowTitle(QStringLiteral("Neuer Kanal"));
    setMinimumSize(420, 560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The confirm button is kept in m_create because refresh() changes its label and enabled state
    // while the sheet is open.
    const auto bar = GroupSheetParts::titleBar(QStringLiteral("Neuer Kanal"), QStringLiteral("Abbrechen"),
                                               QStringLiteral("Erstellen"), this);
    m_create = bar.confirm;
    connect(bar.cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The click only starts the creation. The sheet stays open until finished arrives, so an error
    // can still be shown in it.
    connect(m_create, &QPushButton::clicked, m_state, &CreateChannelState::createChannel);
    layout->addWidget(bar.bar);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget;
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(16, 0, 16, 16);
    formLayout->setSpacing(0);

    formLayout->addWidget(GroupSheetParts::sectionHeader(QStringLiteral("Kanal-Details")));
    // sectionCard() returns the card and hands back its row layout through this pointer, so rows
    // can be added only after that call.
    QBoxLayout* details = nullptr;
    formLayout->addWidget(GroupSheetParts::sectionCard(&details));
    const QString fieldStyle = QStringLiteral("background: transparent; border: none; padding: 6px 0;");
    m_name = new QLineEdit;
    m_name->setPlaceholderText(QStringLiteral("Name des Kanals"));
    m_name->setFrame(false);
    m_name->setStyleSheet(QStringLiteral("QLineEdit { %1 }").arg(fieldStyle));
    details->addWidget(m_name);
    m_description = new QPlainTextEdit;
    m_description->setPlaceholderText(QStringLiteral("Beschreibung (optional)"));
    m_description->setFrameShape(QFrame::NoFrame);
    m_description->document()->setDocumentMargin(0);
    m_description->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; }"));
    // Room for three text lines plus 14 px: a line spacing of 16 gives 62. It is measured once, so
    // a font set later would not change the height.
    m_description->setFixedHeight(QFontMetrics(m_description->font()).lineSpacing() * 3 + 14);
    details->addWidget(m_description);
    // QLineEdit sends its new text with the signal, while QPlainTextEdit sends none, hence the
    // lambda that fetches it. refresh() does not write the description back, so a description
    // changed in the state alone would not appear here.
    connect(m_name, &QLineEdit::textChanged, m_state, &CreateChannelState::setName);
    connect(m_description, &QPlainTextEdit::textChanged, this,
            [this] { m_state->setDescriptionText(m_description->toPlainText()); });

    formLayout->addWidget(GroupSheetParts::sectionHeader(QStringLiteral("Beitritt")));
    QBoxLayout* join = nullptr;
    formLayout->addWidget(GroupSheetParts::sectionCard(&join));
    join->addWidget(makeLabel(QStringLiteral("Modus"), Typography::font(TextStyle::Body, QFont::DemiBold)));
    m_modes = new QButtonGroup(this);
    // The enum value doubles as the button id, which lets the click handler cast the id back to a
    // mode and lets refresh() find the button of a mode. No mode may have the value -1, since
    // QButtonGroup then assigns an id of its own.
    for (ChannelJoinMode mode : allChannelJoinModes) {
        auto* option = new QRadioButton(CreateChannelState::modeTitle(mode));
        m_modes->addButton(option, int(mode));
        join->addWidget(option);
    }
    // idClicked comes from user clicks and not from setChecked(), so refresh() can check a button
    // without calling setJoinMode() again.
    connect(m_modes, &QButtonGroup::idClicked, this,
            [this](int id) { m_state->setJoinMode(static_cast<ChannelJoinMode>(id)); });
    m_caption = makeLabel(QString(), Typography::font(TextStyle::Caption), TextRole::Secondary);
    join->addWidget(m_caption);
    m_invite = new QLineEdit;
    m_invite->setPlaceholderText(QStringLiteral("Einladungscode"));
    m_invite->setFrame(false);
    m_invite->setStyleSheet(QStringLiteral("QLineEdit { %1 }").arg(fieldStyle));
    join->addWidget(m_invite);
    connect(m_invite, &QLineEdit::textChanged, m_state, &CreateChannelState::setInviteCode);

    formLayout->addWidget(GroupSheetParts::sectionHeader(QStringLiteral("Kanal-Logo (optional)")));
    QBoxLayout* logo = nullptr;
    formLayout->addWidget(GroupSheetParts::sectionCard(&logo));
    auto* logoRow = new QHBoxLayout;
    logoRow->setSpacing(16);
    m_logo = new QLabel;
    // Must match the 64 by 64 preview that refresh() paints.
    m_logo->setFixedSize(64, 64);
    logoRow->addWidget(m_logo);
    m_pick = new QPushButton;
    m_pick->setFlat(true);
    m_pick->setCursor(Qt::PointingHandCursor);
    m_pick->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; text-align: left; }")
                              .arg(AppTheme::accent().name()));
    connect(m_pick, &QPushButton::clicked, this, &CreateChannelView::pickLogo);
    logoRow->addWidget(m_pick);
    logoRow->addStretch();
    logo->addLayout(logoRow);

    m_error = makeLabel(QString(), Typography::font(TextStyle::Caption));
    m_error->setWordWrap(true);
    m_error->setContentsMargins(4, 12, 4, 0);
    m_error->setStyleSheet(QStringLiteral("color: %1").arg(AppTheme::system(SystemColor::Red).name()));
    formLayout->addWidget(m_error);
    formLayout->addStretch();
    scroll->setWidget(form);
    layout->addWidget(scroll, 1);

    // Connected last because refresh() touches widgets from every section. The direct call then
    // shows the initial state, for which no signal has come.
    connect(m_state, &CreateChannelState::changed, this, &CreateChannelView::refresh);
    connect(m_state, &CreateChannelState::finished, this, &QDialog::accept);
    refresh();
}

// Returns before a file is chosen, since open() does not block. A cancelled dialog emits no
// fileSelected and leaves the current logo alone; WA_DeleteOnClose frees the dialog in both cases.
void CreateChannelView::pickLogo()
{
    auto* dialog = new QFileDialog(this, QStringLiteral("Logo auswählen"), QString(), PictureDecoder::nameFilter());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        // Read on a worker thread; a file larger than the storage takes is
        // refused before it is read.
        DocumentPicker::read({path}, this, [this](const QList<DocumentPicker::ReadResult>& results) {
            // One path was passed in, so one result is expected; first() needs a non-empty list. A
            // result without data counts as a failure and its error text is shown, with the logo
            // in the state unchanged.
            const DocumentPicker::ReadResult& result = results.first();
            if (result.data)
                m_state->setLogoFromData(*result.data);
            else
                QMessageBox::warning(this, QStringLiteral("Fehler"), result.error);
        });
    });
    dialog->open();
}

// Runs on every changed signal, including those set off by typing, so each write here has to be
// harmless when repeated.
void CreateChannelView::refresh()
{
    const ChannelJoinMode mode = m_state->joinMode();
    // button() returns null for an id that no button has, so an unknown mode leaves the choice as
    // it is.
    if (QAbstractButton* button = m_modes->button(int(mode)); button && !button->isChecked())
        button->setChecked(true);
    m_caption->setText(CreateChannelState::modeCaption(mode));
    m_invite->setVisible(mode == ChannelJoinMode::inviteCode);
    // setText() moves the cursor to the end even for equal text, so without the comparison typing
    // in the middle of a name would throw the caret out of place. When the texts do differ,
    // setText() emits textChanged and the state gets its own value back.
    if (m_name->text() != m_state->name())
        m_name->setText(m_state->name());
    if (m_invite->text() != m_state->inviteCode())
        m_invite->setText(m_state->inviteCode());

    // The pixmap is sized in device pixels but painted in logical ones: at a ratio of 2 it holds
    // 128 by 128 pixels while the painter still works in 0 to 64.
    const qreal dpr = devicePixelRatioF();
    QPixmap preview(QSize(64, 64) * dpr);
    preview.setDevicePixelRatio(dpr);
    preview.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is handed to the label.
        QPainter p(&preview);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath circle;
        circle.addEllipse(QRectF(0, 0, 64, 64));
        if (!m_state->logoImage().isNull()) {
            p.setClipPath(circle);
            const QImage image = m_state->logoImage();
            // Scales the picture until it covers the square and centres it, so the circle has no
            // gaps. A 200 by 100 picture becomes 128 by 64 and is drawn at x = -32; the clip cuts
            // off the overhang on both sides.
            const QSize size = image.size().scaled(64, 64, Qt::KeepAspectRatioByExpanding);
            p.drawImage(QRect((64 - size.width()) / 2, (64 - size.height()) / 2, size.width(), size.height()), image);
        } else {
            p.fillPath(circle, AppTheme::system(SystemColor::Gray5));
            // A 24 px icon at 20 is centred in 64.
            p.drawPixmap(QRect(20, 20, 24, 24),
                         Icons::pixmap(QStringLiteral("photo"), AppTheme::textSecondary(), 24, dpr));
        }
    }
    m_logo->setPixmap(preview);
    m_pick->setText(m_state->logoImage().isNull() ? QStringLiteral("Logo auswählen") : QStringLiteral("Logo ändern"));

    m_error->setVisible(m_state->errorMessage().has_value());
    m_error->setText(m_state->errorMessage().value_or(QString()));
    m_create->setEnabled(m_state->canSave());
    m_create->setText(m_state->isSaving() ? QStringLiteral("…") : QStringLiteral("Erstellen"));
    m_name->setEnabled(!m_state->isSaving());
}
