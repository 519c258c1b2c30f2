#include "views/components/ChatMediaSaveSetting.h"

#include "cache/CacheSession.h"
#include "sync/ChatMediaAutoSaver.h"
#include "cache/ChatMediaSavePreferences.h"
#include "core/Settings.h"
#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPointer>
#include <QProgressBar>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString kRevisionKey = QStringLiteral("chat-media-settings-revision");
const QString kRefused = QStringLiteral("Ohne deine Erlaubnis werden keine Medien in Fotos gespeichert.");

} // namespace

ChatMediaSaveSettingModel::ChatMediaSaveSettingModel(QString groupId, QString userId, ChatMediaAutoSaver* saver,
                                                     QObject* parent)
    : QObject(parent)
    , m_groupId(std::move(groupId))
    , m_userId(std::move(userId))
    , m_saver(saver ? *saver : ChatMediaAutoSaver::shared())
{
    // On this desktop the photo library is a folder; asking is answered at
    // once, through the event loop like a real request.
    setPhotoAccess([] { return PhotoLibrary::shared().addOnlyAuthorizationStatus(); },
                   [this](std::function<void(Status)> answer) {
                       QTimer::singleShot(0, this, [this, answer] { answer(m_status()); });
                   });
    connect(&Settings::shared(), &Settings::changed, this, [this](const QString& key) {
        if (key == kRevisionKey)
            emit changed();
    });
    connect(&m_saver, &ChatMediaAutoSaver::errorsChanged, this, &ChatMediaSaveSettingModel::changed);
}

void ChatMediaSaveSettingModel::setPhotoAccess(StatusReader status, AccessRequest request)
{
    m_status = std::move(status);
    m_request = std::move(request);
}

bool ChatMediaSaveSettingModel::isOn() const
{
    return !m_groupId.isEmpty() && !m_userId.isEmpty()
        && ChatMediaSavePreferences::enabledSince(m_userId, m_groupId).has_value();
}

bool ChatMediaSaveSettingModel::canToggle() const
{
    return !m_requestingPermission && !m_groupId.isEmpty() && !m_userId.isEmpty();
}

std::optional<QString> ChatMediaSaveSettingModel::message() const
{
    if (m_permissionError)
        return m_permissionError;
    const auto error = m_saver.errors().find(m_groupId);
    return error == m_saver.errors().end() ? std::nullopt : std::optional<QString>(*error);
}

bool ChatMediaSaveSettingModel::showsSettingsLink() const
{
    return message() && !PhotoLibrary::isGranted(m_status());
}

void ChatMediaSaveSettingModel::setEnabled(bool on)
{
    if (!canToggle())
        return;
    m_permissionError.reset();
    if (!on) {
        ChatMediaSavePreferences::setEnabled(false, m_userId, m_groupId);
        m_saver.refresh();
        emit changed();
        return;
    }
    m_requestingPermission = true;
    emit changed();
    m_request([self = QPointer(this)](Status status) {
        if (!self)
            return;
        self->m_requestingPermission = false;
        // The account may have ended or changed while the question was open.
        if (CacheSession::currentUserId() == self->m_userId) {
            if (!PhotoLibrary::isGranted(status)) {
                self->m_permissionError = kRefused;
            } else {
                // From now on: older media of the chat are not saved.
                ChatMediaSavePreferences::setEnabled(true, self->m_userId, self->m_groupId);
                self->m_saver.start(self->m_userId);
            }
        }
        emit self->changed();
    });
}

ChatMediaSaveSetting::ChatMediaSaveSetting(const QString& groupId, const QString& userId, QWidget* parent)
    : AppCard(parent)
    , m_model(new ChatMediaSaveSettingModel(groupId, userId, nullptr, this))
{
    build();
}

ChatMediaSaveSetting::ChatMediaSaveSetting(ChatMediaSaveSettingModel* model, QWidget* parent)
    : AppCard(parent)
    , m_model(model)
{
    build();
}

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

    m_progress = new QWidget;
    auto* progressRow = new QHBoxLayout(m_progress);
    progressRow->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar;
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
    connect(m_settingsLink, &QLabel::linkActivated, this, [] {
        QDesktopServices::openUrl(
            QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)));
    });
    column->addWidget(m_settingsLink);

    connect(m_model, &ChatMediaSaveSettingModel::changed, this, &ChatMediaSaveSetting::refresh);
    refresh();
}

void ChatMediaSaveSetting::refresh()
{
    m_toggle->setChecked(m_model->isOn());
    m_toggle->setEnabled(m_model->canToggle());
    m_progress->setVisible(m_model->isRequestingPermission());
    const std::optional<QString> message = m_model->message();
    m_message->setText(message.value_or(QString()));
    QPalette palette = m_message->palette();
    palette.setColor(QPalette::WindowText, AppTheme::system(SystemColor::Red));
    m_message->setPalette(palette);
    m_message->setVisible(message.has_value());
    m_settingsLink->setVisible(m_model->showsSettingsLink());
}
