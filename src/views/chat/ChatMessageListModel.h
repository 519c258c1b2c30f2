#pragma once

// The rows of a chat room's message list: one per message, oldest first,
// each with its day separator and the flags of its sender run. A new list
// is applied as a change against the shown one by message id, so rows that
// stay keep their place, their cached heights and their per-message state.

#include "views/chat/ChatMessageSource.h"

#include <QAbstractListModel>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>

#include <functional>
#include <vector>

class ChatViewModel;

class ChatMessageListModel : public QAbstractListModel, public ChatMessageSource {
    Q_OBJECT
public:
    enum Role {
        MessageIdRole = Qt::UserRole + 1,
        SenderIdRole,
        RevisionRole,
    };

    explicit ChatMessageListModel(QObject* parent = nullptr);

    // Today's date for the separators (tests fix it); default: the clock.
    void setTodayProvider(std::function<QDate()> today);

    // Applies the list; rows are matched by message id.
    void setMessages(const QList<Message>& messages);
    // Applies the view model's last change by id (ChatViewModel::
    // lastMessageChange()): only the rows that entered, changed or left are
    // touched, with the facts of their neighbours, so a new message or a
    // receipt costs the same in a long room as in a short one. A reset, or a
    // change that does not fit the shown rows, applies the whole list.
    void applyChanges(const ChatViewModel& source);
    void setSelectedIds(const QSet<QString>& ids);
    void setHighlightedId(const QString& id);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const Message* messageAt(int row) const override;
    ChatRowFacts rowFacts(int row) const override;
    // The row of a message id; -1 when it is not listed.
    int rowForId(const QString& id) const;

    // "Heute", "Gestern", else "5. März 2026" (local calendar).
    static QString formatChatSeparatorDate(const QDateTime& date, const QDate& today);
    // Whether two messages belong to one run: same sender, same local day,
    // and the later one at most 300 seconds after the earlier one.
    static bool sameRun(const Message& earlier, const Message& later);

signals:
    // Ids that appeared in or left the list with the last change.
    void messagesInserted(const QStringList& ids);
    void messagesRemoved(const QStringList& ids);
    // Ids of listed messages whose content changed (receipts, reactions, edits).
    void messagesUpdated(const QStringList& ids);

private:
    // A row points into the shown list (m_messages), whose buffer it shares
    // with the list it was given: applying a list copies no message.
    struct Row {
        const Message* message = nullptr;
        QString key;
        qint64 localDay = 0; // days since the epoch in local time
        ChatRowFacts facts;
    };

    static QString keyOf(const Message& message, int index);
    static qint64 localDayOf(const Message& message);
    ChatRowFacts computeFacts(int row) const;
    void refreshFacts(int first, int last, bool emitChanges);
    void rebuildIndex();
    // Points every row at its message in m_messages again (after m_messages
    // changed in place) and renumbers the index from row `from` on.
    void reattach(int from);

    QList<Message> m_messages; // changed in place only by applyChanges(), which points the rows again
    std::vector<Row> m_rows;
    QHash<QString, int> m_rowByKey;
    QSet<QString> m_selected;
    QString m_highlighted;
    std::function<QDate()> m_today;
    QDate m_factsDay;
    quint64 m_nextRevision = 1;
};
