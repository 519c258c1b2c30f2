#pragma once

// The sheet "Stimmabgaben": who voted for which option of a chat poll. The
// state reads the message once per appearance and voters' profiles as their
// rows show; an anonymous poll shows counts only and reads no profile.

#include "models/Message.h"
#include "viewmodels/chat/PollVotesDetailState.h"

#include <QMap>
#include <QSet>
#include <QObject>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

class PollVotesDetailView : public QWidget {
    Q_OBJECT
public:
    PollVotesDetailView(QString groupId, QString messageId, std::optional<Poll> originalPoll,
                        std::optional<QMap<QString, QString>> memberNames, QWidget* parent = nullptr);
    PollVotesDetailState& state() { return m_state; }

signals:
    void closeRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    PollVotesDetailState m_state;
    QVBoxLayout* m_content = nullptr;
};
