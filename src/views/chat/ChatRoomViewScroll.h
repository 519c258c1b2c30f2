#pragma once

// The scrolls a chat room owes. The room scrolls by itself to the newest
// message when it opens and when it follows new messages; the member jumps
// (to a replied message, a search hit, the newest). Every jump takes a new
// ticket, and an automatic scroll planned before it must not run after it:
// the newest jump wins. A jump that cannot be shown yet (the list is hidden
// or its message has not arrived) stays owed and is made as soon as it can.

#include <QString>

#include <optional>

class RoomScrollIntent {
public:
    struct Jump {
        bool toLatest = false;
        QString messageId; // when not toLatest
        bool operator==(const Jump&) const = default;
    };

    // The ticket an automatic scroll is planned with; one planned while a
    // jump is owed never runs.
    quint64 ticket() const { return m_owed ? 0 : m_ticket; }
    // Whether a scroll planned with `ticket` may still run: no jump since.
    bool isCurrent(quint64 ticket) const { return ticket == m_ticket && !m_owed; }

    void jumpToMessage(const QString& messageId);
    void jumpToLatest();
    // The jump still to be made, if any.
    const std::optional<Jump>& owed() const { return m_owed; }
    // The owed jump was made, or given up.
    void settle() { m_owed.reset(); }

private:
    quint64 m_ticket = 1;
    std::optional<Jump> m_owed;
};
