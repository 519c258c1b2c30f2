/*
 * Builds two dialogs: one for entering and saving a calendar link, and one with fixed instructions
 * for finding such a link. The first is a thin view over m_state: typing and the save button feed
 * the state, and its changed signal runs refresh, which writes the state back into the widgets.
 * Loading starts when the sheet is shown, not when it is built. After a save the sheet either
 * closes or stays open to report the import, depending on whether a calendar view model is still
 * there and the saved address is not empty.
 */
#include "views/calendar/EditICSUrlSheet.h"

#include "core/theme/AppTheme.h"
#include "core/theme/DesktopLayout.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "services/DatabaseService.h"
#include "services/PermissionManager.h"
#include "viewmodels/calendar/CalendarViewModel.h"
#include "views/components/Controls.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

// --- Editor --------------------------------------------------------------------------------

EditICSUrlSheet::EditICSUrlSheet(const QString& churchId, std::function<void()> onSave, PermissionManager* permissions,
                                 DatabaseService& service, QWidget* parent, CalendarViewModel* calendar)
    : QDialog(parent)
    , m_state(churchId, service, [permissions] { return permissions && permissions->canEditChurchDetails(); })
{
    setWindowTitle(QStringLiteral("Kalender importieren"));
    applyDesktopSheetSize(this, 560, 520);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 12, 16, 4);
    m_cancel = new QPushButton(QStringLiteral("Abbrechen"));
    m_cancel->setFlat(true);
    auto* title = makeLabel(QStringLiteral("Kalender importieren"), Typography::font(TextStyle::Headline));
    title->setAlignment(Qt::AlignCenter);
    m_save = new QPushButton(QStringLiteral("Speichern"));
    m_save->setFlat(true);
    m_save->setFont(Typography::font(TextStyle::Body, QFont::DemiBold));
    QPalette accent = m_save->palette();
    accent.setColor(QPalette::ButtonText, AppTheme::accent());
    m_save->setPalette(accent);
    bar->addWidget(m_cancel);
    bar->addWidget(title, 1);
    bar->addWidget(m_save);
    root->addLayout(bar);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, &m_state, &EditICSUrlState::saveUrl);

    // The order of the pages matters: refresh picks index 0 for the busy page and index 1 for the
    // form, so a page added before either of them would shift what it shows.
    m_pages = new QStackedWidget;
    auto* loading = new QProgressBar;
    // A range from 0 to 0 puts QProgressBar into its busy animation, since there is no measurable
    // progress to show.
    loading->setRange(0, 0);
    loading->setMaximumWidth(120);
    auto* loadingPage = new QWidget;
    auto* loadingLayout = new QVBoxLayout(loadingPage);
    loadingLayout->addWidget(loading, 0, Qt::AlignCenter);
    m_pages->addWidget(loadingPage);

    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    auto* explanation = makeLabel(QStringLiteral("Trage hier den '.ics' Link deines öffentlichen Kalenders (z.B. Outlook) "
                                                 "ein. Termine werden automatisch mit dem App-Kalender synchronisiert."),
                                  Typography::font(TextStyle::Body), TextRole::Secondary);
    explanation->setWordWrap(true);
    m_field = new QLineEdit;
    m_field->setPlaceholderText(QStringLiteral("https://.../calendar.ics"));
    m_field->setFont(Typography::font(TextStyle::Body));
    m_field->setAccessibleName(QStringLiteral("Kalender-Link"));
    // The border colour is written with its alpha (#AARRGGBB), because the plain name() used for
    // the other two colours yields #RRGGBB and would lose the 0.1 opacity.
    m_field->setStyleSheet(QStringLiteral("QLineEdit { padding: 14px; border-radius: 12px; background: %1; color: %2;"
                                          " border: 1px solid %3; }")
                               .arg(AppTheme::surface().name(), AppTheme::textDark().name(),
                                    AppTheme::withOpacity(AppTheme::textDark(), 0.1).name(QColor::HexArgb)));
    // textEdited fires for user input but not for setText, so the text refresh writes into the
    // field does not come back to the state as an edit.
    connect(m_field, &QLineEdit::textEdited, &m_state, &EditICSUrlState::setIcsUrlText);
    auto* guide = new QToolButton;
    guide->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    guide->setIcon(Icons::icon(QStringLiteral("questionmark.circle.fill"), AppTheme::accent()));
    guide->setText(QStringLiteral("So finden Sie Ihre ICS-Datei"));
    QFont guideFont = Typography::font(TextStyle::Caption);
    guideFont.setUnderline(true);
    guide->setFont(guideFont);
    guide->setAutoRaise(true);
    guide->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; }").arg(AppTheme::accent().name()));
    connect(guide, &QToolButton::clicked, this, [this] {
        // exec runs its own event loop until the guide is closed, so the dialog can live on the
        // stack and is gone when this handler returns.
        ICSGuideSheet sheet(this);
        sheet.exec();
    });
    m_error = makeLabel(QString(), Typography::font(TextStyle::Caption));
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::system(SystemColor::Red).name()));
    m_error->setWordWrap(true);
    column->addWidget(explanation);
    column->addWidget(m_field);
    column->addWidget(guide, 0, Qt::AlignLeft);
    column->addWidget(m_error);
    m_status = makeLabel(QString(), Typography::font(TextStyle::Caption), TextRole::Secondary);
    m_status->setWordWrap(true);
    // The object name makes this label reachable through findChild, so renaming it can break a
    // lookup by name.
    m_status->setObjectName(QStringLiteral("importStatus"));
    column->addWidget(m_status);
    column->addStretch();
    m_pages->addWidget(form);
    root->addWidget(m_pages, 1);

    connect(&m_state, &EditICSUrlState::changed, this, &EditICSUrlSheet::refresh);
    // Without a view model nothing tells the state what the import made of the address, which is
    // why the saved handler below closes the sheet in that case.
    if (calendar) {
        connect(calendar, &CalendarViewModel::feedRead, &m_state, &EditICSUrlState::feedRead);
    }
    // The saved handler may run long after construction. QPointer turns null when the view model
    // is destroyed, so the check there notices a calendar that has gone, where a raw pointer would
    // dangle.
    QPointer<CalendarViewModel> follows(calendar);
    connect(&m_state, &EditICSUrlState::saved, this, [this, onSave, follows] {
        // The sheet stays to say what became of a new address; a cleared
        // one (or one whose import nobody reports) closes it.
        const bool follow = follows && !m_state.savedUrl().isEmpty();
        // The state is set to waiting before onSave runs, so a feed report that arrives during the
        // callback already finds it waiting.
        if (follow)
            m_state.awaitImport();
        // Calling an empty std::function throws, so a caller that passes no callback has to be
        // caught here.
        if (onSave)
            onSave();
        // Closing comes last: onSave still runs with the sheet open, and only the case without an
        // import to follow ends in accept.
        if (!follow)
            accept();
    });
    // A change of rights while the sheet is open makes refresh ask canSave again. The permission
    // callback handed to m_state holds the same raw pointer, so the manager has to stay alive as
    // long as the state may ask it; a null manager counts as no permission.
    if (permissions)
        connect(permissions, &PermissionManager::canEditChurchDetailsChanged, this, &EditICSUrlSheet::refresh);
    // Fills the widgets for the first time. It has to stay at the end, since refresh uses the
    // pages, field, labels and buttons created above.
    refresh();
}

// Asks for the stored address on each show. The changed connection and the first refresh are
// already in place from the constructor, so what the load changes can reach the widgets.
void EditICSUrlSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    m_state.loadCurrentUrl();
}

// Copies the state into the widgets in one direction and can run any number of times. New state
// that should be visible belongs here rather than in the individual handlers.
void EditICSUrlSheet::refresh()
{
    m_pages->setCurrentIndex(m_state.isLoading() ? 0 : 1);
    // setText moves the cursor to the end. Writing only on a difference keeps the cursor in place
    // while someone types in the middle of the link, because the state then already holds the same
    // text.
    if (m_field->text() != m_state.icsUrlText())
        m_field->setText(m_state.icsUrlText());
    m_error->setVisible(m_state.errorMessage().has_value());
    m_error->setText(m_state.errorMessage().value_or(QString()));
    m_status->setVisible(m_state.importStatus().has_value());
    // The status comes first and the feed check lines follow, one per line: status "A" with lines
    // "B" and "C" reads A, B, C. Without a status the list starts with an empty string, but the
    // label is hidden then.
    m_status->setText((QStringList{m_state.importStatus().value_or(QString())} + m_state.feedCheckLines())
                          .join(QLatin1Char('\n')));
    // The empty style sheet removes the red left over from an earlier failed import.
    m_status->setStyleSheet(m_state.importFailed()
                                ? QStringLiteral("color: %1;").arg(AppTheme::system(SystemColor::Red).name())
                                : QString());
    // Once there is an import status the address has been dealt with, so the button reads as
    // finishing rather than cancelling. It still ends in reject either way.
    m_cancel->setText(m_state.importStatus() ? QStringLiteral("Fertig") : QStringLiteral("Abbrechen"));
    m_save->setEnabled(m_state.canSave());
    m_save->setText(m_state.isSaving() ? QStringLiteral("…") : QStringLiteral("Speichern"));
}

// --- Guide ----------------------------------------------------------------------------------

QList<ICSGuideSheet::Section> ICSGuideSheet::sections()
{
    // The steps carry no numbers of their own; the constructor numbers them by position, so
    // inserting a step renumbers the ones after it. Another section in this list becomes another
    // card without any layout change.
    const QString outlook = QStringLiteral("outlook.live.com");
    const QString google = QStringLiteral("calendar.google.com");
    return {
        {QStringLiteral("Outlook (%1)").arg(outlook),
         {QStringLiteral("Öffne %1 und gehe zum Kalender.").arg(outlook),
          QStringLiteral("Klicke oben rechts auf das Zahnrad (Einstellungen)."),
          QStringLiteral("Wähle „Kalender“ → „Freigegebene Kalender“."),
          QStringLiteral("Unter „Kalender veröffentlichen“ den Kalender auswählen."),
          QStringLiteral("Berechtigung auf „Alle Details anzeigen“ stellen."),
          QStringLiteral("Auf „Veröffentlichen“ klicken."),
          QStringLiteral("Den Link kopieren, der auf „.ics“ endet.")}},
        {QStringLiteral("Google Kalender"),
         {QStringLiteral("Öffne %1 am Computer.").arg(google),
          QStringLiteral("Fahre über deinen Kalender links und klicke auf die drei Punkte."),
          QStringLiteral("Wähle „Einstellungen und Freigabe“."),
          QStringLiteral("Aktiviere unter „Zugriffsberechtigungen“ „Öffentlich zugänglich machen“."),
          QStringLiteral("Scrolle zu „Kalender integrieren“."),
          QStringLiteral("Kopiere die „Öffentliche Adresse im iCal-Format“ (endet auf .ics).")}},
        {QStringLiteral("Apple Kalender (iCloud)"),
         {QStringLiteral("Öffne die Kalender-App am Mac."),
          QStringLiteral("Rechtsklick auf den Kalender → „Öffentlichen Kalender freigeben“."),
          QStringLiteral("Haken bei „Öffentlicher Kalender“ setzen."),
          QStringLiteral("Auf „Freigeben“ klicken und den Link kopieren."),
          QStringLiteral("Ändere am Anfang „webcal://“ zu „https://“, falls nötig.")}},
    };
}

// Lays out a title bar and a scrolling column with a card for each entry of sections(). Nothing
// changes after construction, so there is no refresh here.
ICSGuideSheet::ICSGuideSheet(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("ICS-Datei finden"));
    applyDesktopSheetSize(this, 560, 720);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 12, 16, 4);
    auto* title = makeLabel(QStringLiteral("ICS-Datei finden"), Typography::font(TextStyle::Headline));
    auto* done = new QPushButton(QStringLiteral("Fertig"));
    done->setFlat(true);
    QPalette accent = done->palette();
    accent.setColor(QPalette::ButtonText, AppTheme::accent());
    done->setPalette(accent);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    bar->addStretch();
    bar->addWidget(title);
    bar->addStretch();
    bar->addWidget(done);
    root->addLayout(bar);

    auto* scroll = new QScrollArea;
    // Lets the content follow the width of the viewport, which the wrapped step texts need, as the
    // horizontal scroll bar is switched off below.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(24);
    for (const Section& section : sections()) {
        auto* card = new AppCard;
        card->setCornerRadius(16);
        card->setFill([] { return AppTheme::surface(); });
        auto* cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(16, 16, 16, 16);
        cardLayout->setSpacing(10);
        auto* heading = makeLabel(section.title, Typography::font(TextStyle::Title2, QFont::Bold));
        QPalette primary = heading->palette();
        primary.setColor(QPalette::WindowText, AppTheme::primary());
        heading->setPalette(primary);
        heading->setWordWrap(true);
        cardLayout->addWidget(heading);
        for (qsizetype i = 0; i < section.steps.size(); ++i) {
            auto* row = new QHBoxLayout;
            row->setSpacing(10);
            // The index starts at 0 and the display at 1, so step i = 0 shows "1.".
            auto* number = makeLabel(QStringLiteral("%1.").arg(i + 1), Typography::font(TextStyle::Body, QFont::DemiBold),
                                     TextRole::Accent);
            // A fixed width for the number starts the step texts at the same left edge, whatever
            // the width of the digits.
            number->setFixedWidth(22);
            number->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            auto* text = makeLabel(section.steps[i], Typography::font(TextStyle::Body));
            text->setWordWrap(true);
            text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            row->addWidget(number, 0, Qt::AlignTop);
            row->addWidget(text, 1);
            cardLayout->addLayout(row);
        }
        column->addWidget(card);
    }
    // Takes up spare height below the last card, so a tall window does not stretch the cards.
    column->addStretch();
    scroll->setWidget(content);
    root->addWidget(scroll, 1);
}
