/*
 * Builds the card for saving a chat's media and keeps it in step with its model. A click goes to
 * the model, and refresh() then copies the model's state back into the switch, the progress row,
 * the message and the link. The model's changed signal runs the same refresh(), so the widgets
 * hold no state of their own that could drift from the model.
 */
#include "views/components/ChatMediaSaveSetting.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QStandardPaths>
#include <QVBoxLayout>

// The model is created as a child of the card and is destroyed with it.
ChatMediaSaveSetting::ChatMediaSaveSetting(const QString& groupId, const QString& userId, QWidget* parent)
    : AppCard(parent)
    , m_model(new ChatMediaSaveSettingModel(groupId, userId, nullptr, this))
{
    build();
}

// The model is kept as a plain pointer and not reparented, so it has to outlive the card's use of
// it.
ChatMediaSaveSetting::ChatMediaSaveSetting(ChatMediaSaveSettingModel* model, QWidget* parent)
    : AppCard(parent)
    , m_model(model)
{
    build();
}

// Runs once from either constructor, after m_model is set, since it connects to the model and ends
// with a refresh() that reads it.
void ChatMediaSaveSetting::build()
{
    setCornerRadius(16);
    setFill([] { return AppTheme::surface(); });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    m_toggle = new QCheckBox(QStringLiteral("Automatisch in Fotos sichern"));
    m_toggle->setFont(Typography::font(TextStyle::Subheadline, QFont::DemiBold));
    m_toggle->setIcon(Icons::icon(QStringLiteral("photo.on.rectangle.angled"), AppTheme::accent()));
    // clicked and not toggled: refresh() calls setChecked, which emits toggled but not clicked, so
    // showing the model's state never writes it back to the model.
    connect(m_toggle, &QCheckBox::clicked, this, [this](bool on) {
        m_model->setEnabled(on);
        refresh(); // the switch shows the stored choice, not the tap
    });
    column->addWidget(m_toggle);

    QLabel* explanation = makeLabel(
        QStringLiteral("Neue empfangene Fotos und Videos aus dieser Unterhaltung werden auf diesem Gerät gesichert, "
                       "sobald Vantorell aktiv ist. Ältere Medien werden nicht nachträglich übernommen."),
        Typography::font(TextStyle::Caption), TextRole::Secondary);
    explanation->setWordWrap(true);
    column->addWidget(explanation);

    // Spinner and text sit in one container, so refresh() shows or hides both with a single call.
    m_progress = new QWidget;
    auto* progressRow = new QHBoxLayout(m_progress);
    progressRow->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar;
    // An equal minimum and maximum of 0 turn the bar into a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(48);
    progressRow->addWidget(spinner);
    progressRow->addWidget(makeLabel(QStringLiteral("Fotos-Zugriff prüfen …"), Typography::font(TextStyle::Caption)));
    progressRow->addStretch();
    column->addWidget(m_progress);

    m_message = makeLabel(QString(), Typography::font(TextStyle::Caption));
    m_message->setWordWrap(true);
    column->addWidget(m_message);

    // The desktop has no settings page for photo access: the link opens the
    // Pictures folder, whose permissions decide whether saving works.
    m_settingsLink = new QLabel(QStringLiteral("<a href=\"pictures\">Fotos-Zugriff in Einstellungen erlauben</a>"));
    m_settingsLink->setTextFormat(Qt::RichText);
    m_settingsLink->setFont(Typography::font(TextStyle::Caption, QFont::DemiBold));
    // QLabel does not open links by itself by default but emits linkActivated, so the "pictures"
    // in the markup is never resolved as an address.
    connect(m_settingsLink, &QLabel::linkActivated, this, [] {
        QDesktopServices::openUrl(
            QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)));
    });
    column->addWidget(m_settingsLink);

    connect(m_model, &ChatMediaSaveSettingModel::changed, this, &ChatMediaSaveSetting::refresh);
    // Fills in the first state without waiting for the model to report a change.
    refresh();
}

void ChatMediaSaveSetting::refresh()
{
    m_toggle->setChecked(m_model->isOn());
    m_toggle->setEnabled(m_model->canToggle());
    m_progress->setVisible(m_model->isRequestingPermission());
    const std::optional<QString> message = m_model->message();
    m_message->setText(message.value_or(QString()));
    // Set on each refresh, so the red is looked up anew each time. WindowText is the role a label
    // draws its text with by default.
    QPalette palette = m_message->palette();
    palette.setColor(QPalette::WindowText, AppTheme::system(SystemColor::Red));
    m_message->setPalette(palette);
    // Hidden without a message, so that the empty label takes no room in the column.
    m_message->setVisible(message.has_value());
    m_settingsLink->setVisible(m_model->showsSettingsLink());
}
