#pragma once

// The sheet for sharing a location into a chat. Location sharing is switched
// off: the sheet says so and closes; it sends nothing and never calls back.

#include "models/Message.h"

#include <QDialog>

#include <array>
#include <functional>
#include <optional>

class LocationShareManager;

class ShareLocationSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr std::array<int, 3> liveDurations{15, 60, 480}; // minutes

    ShareLocationSheet(QString groupId, std::function<void()> onSent, QWidget* parent = nullptr);

    const QString& groupId() const { return m_groupId; }
    LocationShareMode shareMode() const { return m_shareMode; }
    int liveDurationMinutes() const { return m_liveDurationMinutes; }
    bool isSending() const { return m_isSending; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }

private:
    QString m_groupId;
    std::function<void()> m_onSent; // kept for a sharing screen; never called here
    LocationShareManager* m_locationManager = nullptr;
    LocationShareMode m_shareMode = LocationShareMode::oneTime;
    int m_liveDurationMinutes = 60;
    bool m_isSending = false;
    std::optional<QString> m_errorMessage;
};
