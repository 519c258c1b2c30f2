#pragma once

// The "@" list of the chat composer: when it is open, which members it
// offers, and how choosing one writes the mention into the text. The text
// itself belongs to the caller.

#include "viewmodels/chat/ChatRoomTypes.h"

#include <QList>
#include <QString>

class MentionComposerState {
public:
    // Runs on every change of the text.
    void updateMentionState(const QString& text, const QList<MentionMember>& members);
    // The members offered: all while the filter is empty, else those whose
    // name contains it regardless of case, in the given order.
    QList<MentionMember> filteredMembers(const QList<MentionMember>& members) const;
    // The text with everything after its last "@" replaced by the member's
    // name ("_" for spaces) and one space; unchanged without an "@".
    static QString insertMention(const QString& text, const MentionMember& member);
    // Closes the list and returns the new text.
    QString choose(const QString& text, const MentionMember& member);
    // Losing the focus closes the list but keeps the filter.
    void focusLost() { m_showPicker = false; }
    // Whether the send button works for this text.
    static bool canSend(const QString& text) { return !text.trimmed().isEmpty(); }

    bool showMentionPicker() const { return m_showPicker; }
    const QString& mentionFilter() const { return m_filter; }

private:
    bool m_showPicker = false;
    QString m_filter;
};
