#pragma once

#include "viewmodels/components/ChatMediaSaveSettingModel.h"
#include "views/components/Controls.h"

#include <QString>

class QCheckBox;
class QProgressBar;

// The card in a chat's info screen with the switch "Automatisch in Fotos
// sichern", its explanation, the progress of the permission request and the
// last problem of saving.
class ChatMediaSaveSetting : public AppCard {
    Q_OBJECT
public:
    ChatMediaSaveSetting(const QString& groupId, const QString& userId, QWidget* parent = nullptr);
    // A card over a given model (tests); the card takes no ownership.
    explicit ChatMediaSaveSetting(ChatMediaSaveSettingModel* model, QWidget* parent = nullptr);

    ChatMediaSaveSettingModel& model() { return *m_model; }
    QCheckBox* toggle() const { return m_toggle; }
    QLabel* messageLabel() const { return m_message; }
    QLabel* settingsLink() const { return m_settingsLink; }
    QWidget* progress() const { return m_progress; }

private:
    void build();
    void refresh();

    ChatMediaSaveSettingModel* m_model;
    QCheckBox* m_toggle = nullptr;
    QWidget* m_progress = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_settingsLink = nullptr;
};
