/*
 * Shows the composer for a post and sends what the user does in it to a CreatePostState. Typing,
 * removing and sharing call that state; its changed signal runs refresh, which writes the state
 * back into the widgets, and its posted signal closes the dialog as accepted. Attachments, channel
 * and poll come from further sheets opened through presentSheet, whose results go into the state
 * as well and not straight into the widgets. While an upload runs no sheet opens and the user
 * can't close the dialog. build has to run before the first refresh, which uses the widgets it
 * creates.
 */
#include "views/feed/CreatePostView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/DesktopLayout.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "platform/os/DocumentPicker.h"
#include "platform/os/MediaPicker.h"
#include "views/components/Controls.h"
#include "views/components/QuickActionSheet.h"
#include "views/components/UploadProgressOverlay.h"
#include "views/feed/ChannelPickerSheet.h"
#include "views/feed/CreateFeedPollView.h"
#include "views/feed/FeedPollView.h"
#include "views/feed/SelectedFileItemViews.h"

#include <QCloseEvent>
#include <QGridLayout>

#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The red banner of a lapsed posting right.
class PermissionBanner : public QWidget {
public:
    explicit PermissionBanner(QWidget* parent)
        : QWidget(parent)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(8);
        auto* symbol = new QLabel(this);
        symbol->setPixmap(
            Icons::pixmap(QStringLiteral("exclamationmark.triangle.fill"), Qt::white, 16, devicePixelRatioF()));
        auto* text = new QLabel(QStringLiteral("Deine Berechtigung zum Posten ist abgelaufen oder nicht aktiv."), this);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setFont(Typography::font(TextStyle::Caption, QFont::Bold));
        text->setStyleSheet(QStringLiteral("color: white;"));
        row->addWidget(symbol, 0, Qt::AlignTop);
        row->addWidget(text, 1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::system(SystemColor::Red));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

// The round "+" button: accent when posting is allowed, else grey at half
// opacity.
class PlusButton : public QToolButton {
public:
    explicit PlusButton(QWidget* parent)
        : QToolButton(parent)
    {
        setFixedSize(50, 50);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("Anhang hinzufügen"));
    }
    // Changes the colour only; whether a click works is set apart with setEnabled.
    void setActive(bool active)
    {
        m_active = active;
        update();
    }

protected:
    // Replaces the tool button's own painting, so there is no frame and no pressed look. The 20
    // pixel icon sits at (50 - 20) / 2 = 15.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_active ? AppTheme::accent()
                            : AppTheme::withOpacity(AppTheme::system(SystemColor::Gray), 0.5));
        p.drawEllipse(rect().adjusted(1, 1, -1, -1));
        p.drawPixmap(QRect(15, 15, 20, 20), Icons::pixmap(QStringLiteral("plus"), Qt::white, 20, devicePixelRatioF()));
    }

private:
    bool m_active = true;
};

// The chip of the tagged channel: "@name" and a remove button.
class ChannelChip : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::withOpacity(AppTheme::accent(), 0.14));
        // Half the height as radius makes both ends round: 16 for a chip 32 high.
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
};

QString fieldStyle(const char* type)
{
    // The widget type as selector keeps the border and padding off child widgets such as scroll
    // bars. All values go in with one arg() call, which fills the four places in a single pass.
    return QStringLiteral("%1 { background: %2; border: 1px solid %3; border-radius: 14px; padding: 8px 10px; color: %4; }")
        .arg(QLatin1String(type), AppTheme::surface().name(), AppTheme::separator().name(),
             AppTheme::textDark().name());
}

} // namespace

// Takes church and author from the default account and starts with a default context.
CreatePostView::CreatePostView(QWidget* parent)
    : CreatePostView(CreatePostState::defaultAccount().churchId, CreatePostState::defaultAccount().uid, {}, parent)
{
}

CreatePostView::CreatePostView(const QString& churchId, const QString& authorId, CreatePostContext context,
                               QWidget* parent)
    : QDialog(parent)
    , m_state(std::make_unique<CreatePostState>(churchId, authorId, std::move(context)))
{
    setWindowTitle(QStringLiteral("Beitrag erstellen"));
    applyDesktopSheetSize(this, 640, 720);
    build();
    connect(m_state.get(), &CreatePostState::changed, this, &CreatePostView::refresh);
    connect(m_state.get(), &CreatePostState::posted, this, [this] {
        // Listeners hear of the post while the dialog is still open; accept() closes it afterwards
        // and doesn't pass through the lock in reject().
        emit posted();
        accept();
    });
    refresh();
}

CreatePostView::~CreatePostView() = default;

void CreatePostView::build()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 12, 16, 12);
    m_cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    m_cancel->setFlat(true);
    auto* title = makeLabel(QStringLiteral("Beitrag erstellen"), Typography::font(TextStyle::Headline),
                            TextRole::Primary, this);
    title->setAlignment(Qt::AlignCenter);
    m_share = new QPushButton(QStringLiteral("Teilen"), this);
    m_share->setFlat(true);
    m_share->setFont(Typography::font(TextStyle::Headline));
    // Equal minimum widths help keep the title in the middle although the button texts differ in
    // length.
    m_cancel->setMinimumWidth(90);
    m_share->setMinimumWidth(90);
    // In a dialog push buttons take the Enter key by default, so Enter in the subject line would
    // press one of them.
    m_cancel->setAutoDefault(false);
    m_share->setAutoDefault(false);
    bar->addWidget(m_cancel);
    bar->addWidget(title, 1);
    bar->addWidget(m_share);
    outer->addLayout(bar);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 0, 16, 0);
    body->setSpacing(16);
    // Banner, progress and error sit above the scroll area and stay in sight however far the form
    // is scrolled.
    m_banner = new PermissionBanner(this);
    m_progress = new UploadProgressOverlay(0, QStringLiteral("Beitrag & Medien werden hochgeladen..."), this);
    m_error = makeLabel(QString(), Typography::font(TextStyle::Caption), TextRole::Primary, this);
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::system(SystemColor::Red).name()));
    body->addWidget(m_banner);
    body->addWidget(m_progress);
    body->addWidget(m_error);
    outer->addLayout(body);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget(scroll);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(14);

    auto* card = new AppCard(form);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(14, 14, 14, 14);
    cardLayout->setSpacing(12);
    m_subject = new QLineEdit(card);
    m_subject->setPlaceholderText(QStringLiteral("Betreff hinzufügen (optional)"));
    m_subject->setFont(Typography::systemFont(18, QFont::Bold));
    m_subject->setStyleSheet(fieldStyle("QLineEdit"));
    cardLayout->addWidget(m_subject);

    m_chip = new ChannelChip(card);
    auto* chipRow = new QHBoxLayout(m_chip);
    chipRow->setContentsMargins(12, 4, 4, 4);
    chipRow->setSpacing(4);
    m_chipText = makeLabel(QString(), Typography::font(TextStyle::Subheadline, QFont::DemiBold), TextRole::Accent, m_chip);
    m_chipRemove = new QToolButton(m_chip);
    m_chipRemove->setAutoRaise(true);
    m_chipRemove->setIcon(Icons::icon(QStringLiteral("xmark.circle.fill"), AppTheme::textSecondary()));
    m_chipRemove->setAccessibleName(QStringLiteral("Kanal entfernen"));
    chipRow->addWidget(m_chipText);
    chipRow->addWidget(m_chipRemove);
    cardLayout->addWidget(m_chip, 0, Qt::AlignLeft);

    m_text = new QPlainTextEdit(card);
    m_text->setPlaceholderText(QStringLiteral("Was gibt es Neues in der Gemeinde?"));
    m_text->setFixedHeight(120);
    // Tab moves on to the next field and isn't typed into the text.
    m_text->setTabChangesFocus(true);
    m_text->setStyleSheet(fieldStyle("QPlainTextEdit"));
    cardLayout->addWidget(m_text);
    column->addWidget(card);
    // The form's parts keep their height; the stretch below takes the rest.
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    m_pollBox = new QWidget(form);
    auto* pollLayout = new QGridLayout(m_pollBox);
    pollLayout->setContentsMargins(0, 0, 0, 0);
    // A preview: it starts with an empty poll that refresh replaces, and votes on it go nowhere.
    m_poll = new FeedPollView(FeedPollViewModel{}, [](const QString&) {}, m_pollBox);
    m_pollRemove = makeRemoveBadge(0.6, m_pollBox);
    m_pollRemove->setAccessibleName(QStringLiteral("Umfrage entfernen"));
    // Both go into the same grid cell, so the badge lies over the poll's top right corner; it was
    // created later and is therefore on top.
    pollLayout->addWidget(m_poll, 0, 0);
    pollLayout->addWidget(m_pollRemove, 0, 0, Qt::AlignTop | Qt::AlignRight);
    column->addWidget(m_pollBox);

    m_media = new SelectedMediaStrip(form);
    column->addWidget(m_media);
    m_document = new SelectedDocumentCard(form);
    column->addWidget(m_document);
    // Maximum lets these parts be smaller than their size hint but not taller, which leaves spare
    // height to the stretch.
    for (QWidget* part : {m_pollBox, static_cast<QWidget*>(m_media), static_cast<QWidget*>(m_document)})
        part->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    column->addStretch();
    scroll->setWidget(form);
    outer->addWidget(scroll, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(16, 8, 16, 14);
    m_plus = new PlusButton(this);
    bottom->addWidget(m_plus);
    bottom->addStretch();
    outer->addLayout(bottom);

    connect(m_cancel, &QPushButton::clicked, this, &CreatePostView::reject);
    connect(m_share, &QPushButton::clicked, m_state.get(), &CreatePostState::share);
    // textEdited reports typing only, so the setText in refresh doesn't come back as an edit.
    connect(m_subject, &QLineEdit::textEdited, m_state.get(), &CreatePostState::setPostSubject);
    // textChanged also fires when refresh sets the text; by then the widget holds the state's
    // text, so the same value goes back and the comparison in refresh ends the loop.
    connect(m_text, &QPlainTextEdit::textChanged, this, [this] { m_state->setPostText(m_text->toPlainText()); });
    connect(m_chipRemove, &QToolButton::clicked, this, [this] { m_state->setSelectedChannel(std::nullopt); });
    connect(m_pollRemove, &QToolButton::clicked, this, [this] { m_state->setCreatedFeedPoll(std::nullopt); });
    connect(m_media, &SelectedMediaStrip::removeRequested, m_state.get(), &CreatePostState::removeMedia);
    connect(m_media, &SelectedMediaStrip::removeAllRequested, m_state.get(), &CreatePostState::removeAllMedia);
    connect(m_document, &SelectedDocumentCard::removeRequested, m_state.get(), &CreatePostState::removeDocument);
    connect(m_plus, &QToolButton::clicked, this, [this] { presentSheet(ComposerSheet::QuickActions); });
}

void CreatePostView::refresh()
{
    const CreatePostState& s = *m_state;
    const bool uploading = s.isUploading();
    const bool editable = s.canEdit();

    m_banner->setVisible(s.showsPermissionBanner());
    m_progress->setVisible(uploading);
    // The bar gets a value from 0 to 1 even if the state reports, say, 1.02.
    m_progress->setProgress(std::clamp(s.uploadProgress(), 0.0, 1.0));
    m_error->setVisible(s.errorMessage().has_value());
    m_error->setText(s.errorMessage().value_or(QString()));

    // Written only when different: refresh can also run after a keystroke, and setting the same
    // text again would move the cursor and drop the undo steps.
    if (m_subject->text() != s.postSubject())
        m_subject->setText(s.postSubject());
    if (m_text->toPlainText() != s.postText())
        m_text->setPlainText(s.postText());
    m_subject->setEnabled(editable);
    m_text->setReadOnly(!editable);
    m_text->setEnabled(editable);

    m_chip->setVisible(s.selectedChannel().has_value());
    if (s.selectedChannel())
        m_chipText->setText(QStringLiteral("@") + s.selectedChannel()->name);
    // Channel, poll and media can be removed whenever no upload runs; the document's button below
    // follows canEdit instead.
    m_chipRemove->setEnabled(!uploading);

    m_pollBox->setVisible(s.createdFeedPoll().has_value());
    if (s.createdFeedPoll())
        m_poll->setPoll(FeedPollViewModel::from(*s.createdFeedPoll(), QString()));
    m_pollRemove->setEnabled(!uploading);

    m_media->setVisible(!s.selectedMediaFiles().isEmpty());
    m_media->setItems(s.selectedMediaFiles());
    m_media->setRemovalEnabled(!uploading);
    m_document->setVisible(s.currentFile().has_value());
    if (s.currentFile())
        m_document->setItem(*s.currentFile());
    m_document->removeButton()->setEnabled(editable);

    // build puts a PlusButton into m_plus, which makes the cast valid. The colour follows
    // canPostNews, the click canEdit, and the two may differ.
    static_cast<PlusButton*>(m_plus)->setActive(s.canPostNews());
    m_plus->setEnabled(editable);
    m_cancel->setEnabled(!uploading);
    const bool canShare = s.canShare();
    m_share->setEnabled(canShare);
    QColor accent = AppTheme::accent();
    if (!canShare)
        accent = AppTheme::withOpacity(accent, 0.4);
    // HexArgb writes the alpha into the colour; the plain name() would lose the 0.4 and the locked
    // button would look like the active one.
    m_share->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; }").arg(accent.name(QColor::HexArgb)));
}

void CreatePostView::presentSheet(ComposerSheet sheet)
{
    // The plus button and the action sheet's choices both come through here, so this one check
    // covers them.
    if (m_state->isUploading())
        return;
    m_state->present(sheet);
    // A presenter, when set, stands in for the real sheets; none of the code in openDefaultSheet
    // runs then, its dismissSheet calls included.
    if (m_presenter)
        m_presenter(sheet);
    else
        openDefaultSheet(sheet);
}

void CreatePostView::openDefaultSheet(ComposerSheet sheet)
{
    // Turns null when the dialog is deleted. The photo and file pickers below hold this method
    // until they return a choice, and the dialog may be gone by then.
    QPointer<CreatePostView> self(this);
    switch (sheet) {
    case ComposerSheet::None:
        return;
    case ComposerSheet::QuickActions: {
        auto* actions = new QuickActionSheet(
            {QuickActionType::PhotoVideo, QuickActionType::Document, QuickActionType::LinkChannel,
             QuickActionType::Poll},
            [self](QuickActionType type) {
                if (!self)
                    return;
                // After the action sheet has closed.
                QMetaObject::invokeMethod(
                    self,
                    [self, type] {
                        // Checked a second time, since this runs in a later pass of the event loop
                        // than the choice itself.
                        if (!self)
                            return;
                        switch (type) {
                        case QuickActionType::PhotoVideo:
                            self->presentSheet(ComposerSheet::PhotoPicker);
                            break;
                        case QuickActionType::Document:
                            self->presentSheet(ComposerSheet::FileImporter);
                            break;
                        case QuickActionType::LinkChannel:
                            self->presentSheet(ComposerSheet::ChannelPicker);
                            break;
                        case QuickActionType::Poll:
                            self->presentSheet(ComposerSheet::FeedPoll);
                            break;
                        default:
                            break;
                        }
                    },
                    Qt::QueuedConnection);
            },
            this);
        actions->setAttribute(Qt::WA_DeleteOnClose);
        actions->open();
        return;
    }
    case ComposerSheet::PhotoPicker: {
        const QStringList chosen = MediaPicker::shared().choose(this, MediaPicker::maxItems);
        if (!self)
            return;
        m_state->dismissSheet();
        // An empty answer keeps the earlier selection, and an unchanged one isn't handed over
        // again.
        if (!chosen.isEmpty() && chosen != m_state->selectedPickerItems())
            m_state->setPickerSelection(chosen);
        return;
    }
    case ComposerSheet::FileImporter: {
        const std::optional<QString> chosen = DocumentPicker::shared().choose(this);
        if (!self)
            return;
        m_state->dismissSheet();
        if (chosen)
            m_state->processImportedFile({*chosen});
        return;
    }
    case ComposerSheet::ChannelPicker: {
        auto* picker = new ChannelPickerSheet(m_state->churchId(), m_state->selectedChannel(), nullptr, this);
        picker->setAttribute(Qt::WA_DeleteOnClose);
        connect(picker, &ChannelPickerSheet::channelChosen, this,
                [this](const Channel& channel) { m_state->setSelectedChannel(channel); });
        // finished comes after a choice and after a cancel, so the sheet is dismissed in the state
        // either way.
        connect(picker, &QDialog::finished, this, [this] { m_state->dismissSheet(); });
        // Opened before loading, so the sheet doesn't wait for the channels to appear.
        picker->open();
        picker->load();
        return;
    }
    case ComposerSheet::FeedPoll: {
        auto* editor = new CreateFeedPollView([self](const FeedPollDTO& poll) {
            // The editor calls this before it closes, so the poll is in the state before finished
            // dismisses the sheet.
            if (self)
                self->m_state->setCreatedFeedPoll(poll);
        }, this);
        editor->setAttribute(Qt::WA_DeleteOnClose);
        connect(editor, &QDialog::finished, this, [this] { m_state->dismissSheet(); });
        editor->open();
        return;
    }
    }
}

// Both the cancel button and the Escape key end up here.
void CreatePostView::reject()
{
    // A running share keeps the sheet open, by any way of closing it.
    if (m_state->isUploading())
        return;
    QDialog::reject();
}

void CreatePostView::closeEvent(QCloseEvent* event)
{
    // Ignoring the event keeps the window open when its close button is pressed during an upload.
    if (m_state->isUploading()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CreatePostView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Runs at each show event, not just the first: a window restored after being minimised can get
    // one too, with a hide event and so disappear() before it.
    m_state->appear();
}

void CreatePostView::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    m_state->disappear();
}
