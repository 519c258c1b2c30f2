/*
 * Treats the text after the last "@" as a member search: updateMentionState() stores it as the
 * filter and opens or closes the list, filteredMembers() narrows the members by it, and choose()
 * writes the pick into the text. Closing the list leaves the filter as it was.
 */
#include "viewmodels/chat/MentionComposerState.h"

void MentionComposerState::updateMentionState(const QString& text, const QList<MentionMember>& members)
{
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    if (at < 0) {
        m_showPicker = false;
        return;
    }
    const QString query = text.mid(at + 1);
    if (query.contains(QLatin1Char('\n'))) {
        m_showPicker = false;
        return;
    }
    // A trailing space ends the search only when the trimmed query equals a full name, case
    // included. With a member "A B", "@A " keeps the list open so the name can be typed on, while
    // "@A B " closes it.
    if (query.endsWith(QLatin1Char(' '))) {
        QString trimmed = query;
        while (!trimmed.isEmpty() && (trimmed.front() == QLatin1Char(' ') || trimmed.front() == QLatin1Char('\t')))
            trimmed.remove(0, 1);
        while (!trimmed.isEmpty() && (trimmed.back() == QLatin1Char(' ') || trimmed.back() == QLatin1Char('\t')))
            trimmed.chop(1);
        for (const MentionMember& member : members) {
            if (member.fullName == trimmed) {
                m_showPicker = false;
                return;
            }
        }
    }
    m_filter = query;
    m_showPicker = true;
}

QList<MentionMember> MentionComposerState::filteredMembers(const QList<MentionMember>& members) const
{
    if (m_filter.isEmpty())
        return members;
    QList<MentionMember> out;
    for (const MentionMember& member : members) {
        if (member.fullName.contains(m_filter, Qt::CaseInsensitive))
            out << member;
    }
    return out;
}

QString MentionComposerState::insertMention(const QString& text, const MentionMember& member)
{
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return text;
    QString name = member.fullName;
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    return text.left(at) + QLatin1Char('@') + name + QLatin1Char(' ');
}

QString MentionComposerState::choose(const QString& text, const MentionMember& member)
{
    const QString next = insertMention(text, member);
    m_showPicker = false;
    return next;
}
