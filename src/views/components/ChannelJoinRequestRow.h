#pragma once

#include "models/ChannelJoinRequest.h"

#include <QDateTime>
#include <QFrame>

#include <functional>

class QPushButton;

// The card of one pending request to join a channel, with "Annehmen" and
// "Ablehnen". The first tap of either calls its action and disables both;
// the caller then reloads its list.
class ChannelJoinRequestRow : public QFrame {
    Q_OBJECT
public:
    ChannelJoinRequestRow(const ChannelJoinRequest& request, std::function<void()> onAccept,
                          std::function<void()> onReject, QWidget* parent = nullptr);

    bool isProcessing() const { return m_processing; }
    // The decision failed: both buttons take taps again.
    void finishProcessing();
    QPushButton* acceptButton() const { return m_accept; }
    QPushButton* rejectButton() const { return m_reject; }

    // "Gerade eben" under a minute (also for a date ahead of `now`),
    // "vor N Min." under an hour, else "dd.MM., HH:mm" in local time.
    static QString formatDate(const QDateTime& date, const QDateTime& now = QDateTime::currentDateTime());

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void handle(const std::function<void()>& action);

    bool m_processing = false;
    QPushButton* m_accept;
    QPushButton* m_reject;
};
