#pragma once

#include "models/Channel.h"
#include "viewmodels/conversations/MacConversationsState.h"

#include <QObject>
#include <QSet>

// What one directory row shows.
struct ChannelDiscoveryRow {
    Channel channel;
    bool isMember = false;    // the member belongs to it already
    bool isRequested = false; // the member's request waits for review

    QString modeLabel() const;   // "Öffentlich", "Mit Einladungscode", "Mit Anfrage"
    // "Beigetreten", "Angefragt", else "Anfragen" or "Beitreten".
    QString buttonTitle() const;
    // Whether the button starts a join (not for members nor open requests).
    bool isActionable() const { return !isMember && !isRequested; }
    QString initial() const;     // the name's first character, upper-cased
    std::optional<QUrl> logoUrl() const;
};

class ChannelDiscoveryState : public QObject {
    Q_OBJECT
public:
    explicit ChannelDiscoveryState(ConversationEnvironment environment, QObject* parent = nullptr);

    const QList<Channel>& channels() const { return m_channels; }
    bool isLoading() const { return m_loading; }
    const std::optional<QString>& errorMessage() const { return m_error; }
    const std::optional<QString>& joinMessage() const { return m_joinMessage; }
    bool showJoinAlert() const { return m_showJoinAlert; }
    void dismissJoinAlert();
    const QString& inviteCodeInput() const { return m_inviteCode; }
    void setInviteCodeInput(const QString& code);
    const std::optional<Channel>& selectedChannelForJoin() const { return m_selected; }
    // The alert's message (none: no message) and whether it asks for a code.
    std::optional<QString> alertMessage() const;
    bool alertAsksForCode() const;

    // Each time the sheet comes on screen and after each successful join.
    void loadChannels();
    // The row's button.
    void handleJoinTapped(const Channel& channel);
    // The alert's "OK" and a direct public join.
    void performJoin();
    // Joins or requests in flight.
    int pendingJoins() const { return m_pending; }
    // The member's row state of a channel.
    bool isMember(const Channel& channel) const;
    bool isRequested(const Channel& channel) const;

signals:
    void changed();

private:
    ConversationEnvironment m_env;
    QList<Channel> m_channels;
    bool m_loading = true;
    std::optional<QString> m_error;
    std::optional<QString> m_joinMessage;
    bool m_showJoinAlert = false;
    QString m_inviteCode;
    std::optional<Channel> m_selected;
    int m_pending = 0;
    QSet<QString> m_requested;
    void loadOpenRequests();
    QString currentUid() const;
};
