/*
 * Backs the switch that turns media saving on or off for one chat. The on state is not held here:
 * isOn() looks it up in the stored preferences on each call, and setEnabled() writes it there and
 * then notifies the saver. The object itself keeps only whether a permission question is open and
 * the last refusal. The changed signal carries no details, so views read all values again.
 */
#include "viewmodels/components/ChatMediaSaveSettingModel.h"

#include "cache/CacheSession.h"
#include "cache/ChatMediaSavePreferences.h"
#include "core/Settings.h"
#include "sync/ChatMediaAutoSaver.h"

#include <QPointer>
#include <QTimer>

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
                       // With the model as context, the timer's answer is dropped if the model is
                       // destroyed first. The status is read when answering, not when asking.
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
    // A refusal hides the saver's error for this chat until the next use of the switch clears it.
    if (m_permissionError)
        return m_permissionError;
    const auto error = m_saver.errors().find(m_groupId);
    return error == m_saver.errors().end() ? std::nullopt : std::optional<QString>(*error);
}

bool ChatMediaSaveSettingModel::showsSettingsLink() const
{
    // A saver error while access is granted shows its message without the link.
    return message() && !PhotoLibrary::isGranted(m_status());
}

void ChatMediaSaveSettingModel::setEnabled(bool on)
{
    // Also ignores a second use of the switch while the permission question is still open.
    if (!canToggle())
        return;
    m_permissionError.reset();
    if (!on) {
        // The preference is written before the saver is told to refresh, so that it can find the
        // new state.
        ChatMediaSavePreferences::setEnabled(false, m_userId, m_groupId);
        m_saver.refresh();
        emit changed();
        return;
    }
    // Set before asking, because a replaced request may answer at once; set afterwards, the flag
    // would stay on and block the switch.
    m_requestingPermission = true;
    emit changed();
    m_request([self = QPointer(this)](Status status) {
        if (!self)
            return;
        // Cleared whatever the answer and even if the account changed, otherwise canToggle() would
        // stay false.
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
