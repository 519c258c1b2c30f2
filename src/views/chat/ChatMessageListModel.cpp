/*
 * Keeps the chat's messages as list rows, each with a key, its local day and the facts a view
 * needs to draw it: day separator, start and end of a sender's run, selection and highlight. New
 * content comes in through setMessages, which compares whole lists, or applyChanges, which replays
 * the source's last change and falls back to setMessages when that does not add up. Both change
 * the rows first, then let refreshFacts recompute what depends on neighbours, and last emit the id
 * signals. Rows hold pointers into m_messages, so whatever moves that list's buffer must point
 * them anew before they are read.
 */
#include "views/chat/ChatMessageListModel.h"

#include "viewmodels/chat/ChatViewModel.h"

#include <QLocale>
#include <QTimeZone>

#include <algorithm>

ChatMessageListModel::ChatMessageListModel(QObject* parent)
    : QAbstractListModel(parent)
    , m_today([] { return QDate::currentDate(); })
{
}

void ChatMessageListModel::setTodayProvider(std::function<QDate()> today)
{
    m_today = std::move(today);
    refreshFacts(0, int(m_rows.size()) - 1, true);
}

// Days after today also get the full date. The locale is fixed to German so that month names match
// the fixed words, whatever the system language.
QString ChatMessageListModel::formatChatSeparatorDate(const QDateTime& date, const QDate& today)
{
    const QDate day = date.toLocalTime().date();
    if (day == today)
        return QStringLiteral("Heute");
    if (day == today.addDays(-1))
        return QStringLiteral("Gestern");
    return QLocale(QLocale::German, QLocale::Germany).toString(day, QStringLiteral("d. MMMM yyyy"));
}

qint64 ChatMessageListModel::localDayOf(const Message& message)
{
    // Asking the time zone is slow (it may read the zone file), so the local
    // day is kept per quarter hour: every zone's offset is a multiple of 15
    // minutes, so a local midnight never falls inside a quarter.
    static QHash<qint64, qint64> days;
    // A changed TZ variable makes the kept days wrong, so they are dropped with it.
    static QByteArray zone;
    const QByteArray currentZone = qgetenv("TZ");
    if (currentZone != zone) {
        days.clear();
        zone = currentZone;
    }
    const qint64 msecs = message.createdAt.toMSecsSinceEpoch();
    // Rounds down for times before 1970 too, where plain division would round towards zero: -1 ms
    // gives quarter -1, not 0.
    const qint64 quarter = msecs >= 0 ? msecs / 900'000 : (msecs - 899'999) / 900'000;
    const auto it = days.constFind(quarter);
    if (it != days.constEnd())
        return *it;
    const qint64 day = QDateTime::fromMSecsSinceEpoch(quarter * 900'000, Qt::LocalTime).date().toJulianDay();
    if (days.size() > 50'000)
        days.clear();
    days.insert(quarter, day);
    return day;
}

// The gap may be up to and including 5 minutes, but midnight always splits: 23:58 and 00:01 are
// two runs. computeFacts makes the same test on the stored days, so both must change together.
bool ChatMessageListModel::sameRun(const Message& earlier, const Message& later)
{
    if (earlier.senderId != later.senderId)
        return false;
    if (localDayOf(earlier) != localDayOf(later))
        return false;
    return later.createdAt.toMSecsSinceEpoch() - earlier.createdAt.toMSecsSinceEpoch() <= 300'000;
}

// A message without an id is known by its position, so it counts as another row once something is
// inserted or removed before it.
QString ChatMessageListModel::keyOf(const Message& message, int index)
{
    return message.id ? *message.id : QStringLiteral("#") + QString::number(index);
}

int ChatMessageListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ChatMessageListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(m_rows.size()))
        return {};
    const Row& row = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return row.message->text.value_or(row.message->actionPreview());
    case MessageIdRole:
        return row.message->id.value_or(QString());
    case SenderIdRole:
        return row.message->senderId;
    case RevisionRole:
        return row.facts.revision;
    default:
        return {};
    }
}

const Message* ChatMessageListModel::messageAt(int row) const
{
    if (row < 0 || row >= int(m_rows.size()))
        return nullptr;
    return m_rows[size_t(row)].message;
}

ChatRowFacts ChatMessageListModel::rowFacts(int row) const
{
    if (row < 0 || row >= int(m_rows.size()))
        return {};
    return m_rows[size_t(row)].facts;
}

int ChatMessageListModel::rowForId(const QString& id) const
{
    return m_rowByKey.value(id, -1);
}

// Reads the row, its two neighbours and m_factsDay, so the rows around it must be in place, with
// valid message pointers, before the call. The revision is left for the caller to set.
ChatRowFacts ChatMessageListModel::computeFacts(int index) const
{
    const Row& row = m_rows[size_t(index)];
    ChatRowFacts facts;
    const Row* prev = index > 0 ? &m_rows[size_t(index - 1)] : nullptr;
    const Row* next = index + 1 < int(m_rows.size()) ? &m_rows[size_t(index + 1)] : nullptr;
    if (!prev || prev->localDay != row.localDay)
        facts.daySeparator = formatChatSeparatorDate(
            QDateTime::fromMSecsSinceEpoch(row.message->createdAt.toMSecsSinceEpoch()), m_factsDay);
    auto joined = [](const Row& a, const Row& b) {
        return a.message->senderId == b.message->senderId && a.localDay == b.localDay
            && b.message->createdAt.toMSecsSinceEpoch() - a.message->createdAt.toMSecsSinceEpoch() <= 300'000;
    };
    facts.startsRun = !prev || !joined(*prev, row);
    facts.endsRun = !next || !joined(row, *next);
    facts.isSelected = row.message->id && m_selected.contains(*row.message->id);
    facts.isHighlighted = row.message->id && !m_highlighted.isEmpty() && *row.message->id == m_highlighted;
    return facts;
}

// Recomputes the facts of a range, clamped to the existing rows, so callers may pass row - 1 or
// row + 1 at the edges. Only rows whose facts differ get a new revision. One dataChanged spans the
// first to the last of them: if rows 2 and 9 change, it covers 2 to 9, while 3 to 8 keep their
// revisions.
void ChatMessageListModel::refreshFacts(int first, int last, bool emitChanges)
{
    // Read once per pass, so that all separators in it are worded for the same day.
    m_factsDay = m_today();
    first = std::max(first, 0);
    last = std::min(last, int(m_rows.size()) - 1);
    int changedFirst = -1;
    int changedLast = -1;
    for (int i = first; i <= last; ++i) {
        ChatRowFacts facts = computeFacts(i);
        ChatRowFacts& current = m_rows[size_t(i)].facts;
        // Taken over before comparing, as the revision is no fact itself. A row still at revision
        // 0 counts as changed and gets its first number.
        facts.revision = current.revision;
        if (facts.daySeparator == current.daySeparator && facts.startsRun == current.startsRun
            && facts.endsRun == current.endsRun && facts.isSelected == current.isSelected
            && facts.isHighlighted == current.isHighlighted && current.revision != 0)
            continue;
        facts.revision = m_nextRevision++;
        current = facts;
        if (changedFirst < 0)
            changedFirst = i;
        changedLast = i;
    }
    if (emitChanges && changedFirst >= 0)
        emit dataChanged(index(changedFirst), index(changedLast));
}

void ChatMessageListModel::rebuildIndex()
{
    m_rowByKey.clear();
    m_rowByKey.reserve(qsizetype(m_rows.size()));
    for (int i = 0; i < int(m_rows.size()); ++i)
        m_rowByKey.insert(m_rows[size_t(i)].key, i);
}

// Turns the shown rows into the new list with as few row changes as it can. From A B C D to A C E
// D it removes B at 1, finds A C D still in order, and inserts E at 2. Until m_messages is
// replaced near the end, staying rows point into the old list, which is what the comparison for
// changed messages needs.
void ChatMessageListModel::setMessages(const QList<Message>& messages)
{
    QStringList newKeys;
    newKeys.reserve(messages.size());
    for (int i = 0; i < messages.size(); ++i)
        newKeys << keyOf(messages[i], i);

    auto makeRow = [](const Message& message, const QString& key) {
        Row row;
        row.message = &message;
        row.key = key;
        row.localDay = localDayOf(message);
        return row;
    };

    // Same rows in the same order: only changed messages are touched.
    bool sameOrder = int(m_rows.size()) == messages.size();
    for (int i = 0; sameOrder && i < messages.size(); ++i)
        sameOrder = m_rows[size_t(i)].key == newKeys[i];

    QStringList inserted;
    QStringList removed;
    QSet<int> touched;
    if (!sameOrder) {
        const QSet<QString> newKeySet(newKeys.begin(), newKeys.end());
        // Remove rows that left, in runs from the end.
        for (int i = int(m_rows.size()) - 1; i >= 0;) {
            // Going from the end keeps the row numbers still to be visited valid after each
            // removal.
            if (newKeySet.contains(m_rows[size_t(i)].key)) {
                --i;
                continue;
            }
            int start = i;
            while (start > 0 && !newKeySet.contains(m_rows[size_t(start - 1)].key))
                --start;
            beginRemoveRows({}, start, i);
            for (int k = start; k <= i; ++k)
                removed << m_rows[size_t(k)].message->id.value_or(QString());
            m_rows.erase(m_rows.begin() + start, m_rows.begin() + i + 1);
            endRemoveRows();
            i = start - 1;
        }
        // The staying rows must keep their order; otherwise start over.
        int walk = 0;
        bool ordered = true;
        for (const QString& key : newKeys) {
            // Counts the staying rows met in order within the new keys. For A B C becoming C A B,
            // only A and B are met, 2 of 3, so the model is reset. That path reports through the
            // reset alone, without the id signals.
            if (walk < int(m_rows.size()) && m_rows[size_t(walk)].key == key)
                ++walk;
        }
        ordered = walk == int(m_rows.size());
        if (!ordered) {
            beginResetModel();
            m_rows.clear();
            m_messages = messages;
            m_rows.reserve(size_t(m_messages.size()));
            for (int i = 0; i < m_messages.size(); ++i)
                m_rows.push_back(makeRow(m_messages.at(i), newKeys[i]));
            rebuildIndex();
            refreshFacts(0, int(m_rows.size()) - 1, false);
            endResetModel();
            return;
        }
        // Insert the new rows, in runs.
        int at = 0;
        for (int i = 0; i < messages.size();) {
            if (at < int(m_rows.size()) && m_rows[size_t(at)].key == newKeys[i]) {
                ++at;
                ++i;
                continue;
            }
            // The run goes on until the next staying row, so both neighbours of its ends are final
            // when the facts are computed.
            int end = i;
            while (end + 1 < messages.size()
                   && !(at < int(m_rows.size()) && m_rows[size_t(at)].key == newKeys[end + 1]))
                ++end;
            beginInsertRows({}, at, at + (end - i));
            std::vector<Row> fresh;
            fresh.reserve(size_t(end - i + 1));
            for (int k = i; k <= end; ++k) {
                fresh.push_back(makeRow(messages.at(k), newKeys[k]));
                inserted << messages[k].id.value_or(QString());
            }
            m_rows.insert(m_rows.begin() + at, std::make_move_iterator(fresh.begin()),
                          std::make_move_iterator(fresh.end()));
            // The new rows come with their facts, so that the list lays them
            // out once, as they will stay.
            m_factsDay = m_today();
            for (int k = at; k <= at + (end - i); ++k) {
                touched.insert(k);
                m_rows[size_t(k)].facts = computeFacts(k);
                m_rows[size_t(k)].facts.revision = m_nextRevision++;
            }
            endInsertRows();
            at += end - i + 1;
            i = end + 1;
        }
        rebuildIndex();
    }

    // Changed messages in place.
    int changedFirst = -1;
    int changedLast = -1;
    QStringList updated;
    for (int i = 0; i < messages.size(); ++i) {
        Row& row = m_rows[size_t(i)];
        // New rows are already up to date, and equal pointers mean that both lists share one
        // buffer, which saves comparing the contents.
        if (touched.contains(i) || row.message == &messages.at(i) || *row.message == messages.at(i))
            continue;
        if (messages.at(i).id)
            updated << *messages.at(i).id;
        const bool dayMoved = row.message->createdAt != messages.at(i).createdAt;
        row.message = &messages.at(i);
        if (dayMoved)
            row.localDay = localDayOf(*row.message);
        // Raised here because refreshFacts compares only the facts and would not notice a new
        // text.
        row.facts.revision = m_nextRevision++;
        if (changedFirst < 0)
            changedFirst = i;
        changedLast = i;
    }
    // Every row now points into the new list; keep its buffer.
    m_messages = messages;
    for (int i = 0; i < int(m_rows.size()); ++i)
        m_rows[size_t(i)].message = &m_messages.at(i);
    if (changedFirst >= 0)
        emit dataChanged(index(changedFirst), index(changedLast));
    // Catches the effects on neighbours, such as a row that no longer ends its run because a
    // message was added after it.
    refreshFacts(0, int(m_rows.size()) - 1, true);
    if (!removed.isEmpty())
        emit messagesRemoved(removed);
    if (!inserted.isEmpty())
        emit messagesInserted(inserted);
    if (!updated.isEmpty())
        emit messagesUpdated(updated);
}

void ChatMessageListModel::setSelectedIds(const QSet<QString>& ids)
{
    if (ids == m_selected)
        return;
    m_selected = ids;
    refreshFacts(0, int(m_rows.size()) - 1, true);
}

void ChatMessageListModel::setHighlightedId(const QString& id)
{
    if (id == m_highlighted)
        return;
    m_highlighted = id;
    refreshFacts(0, int(m_rows.size()) - 1, true);
}

// Pointers are renewed for all rows, since a change to m_messages may move every message; numbers
// in the index only from `from` on, as earlier rows keep theirs. Needs m_rows and m_messages to be
// equally long.
void ChatMessageListModel::reattach(int from)
{
    for (int i = 0; i < int(m_rows.size()); ++i)
        m_rows[size_t(i)].message = &m_messages.at(i);
    for (int i = std::max(from, 0); i < int(m_rows.size()); ++i)
        m_rowByKey.insert(m_rows[size_t(i)].key, i);
}

void ChatMessageListModel::applyChanges(const ChatViewModel& source)
{
    const MessageListChange& change = source.lastMessageChange();
    // 10 rows with 2 removed and 1 inserted must give 9. Any other count in the source means the
    // change does not lead from these rows to its list, so the whole lists are compared.
    const qsizetype expected = int(m_rows.size()) - change.removed.size() + change.inserted.size();
    if (change.reset || m_rows.size() != size_t(m_messages.size()) || expected != source.messages().size()) {
        setMessages(source.messages());
        return;
    }
    // Kept because refreshFacts overwrites m_factsDay; the check at the end needs the day the
    // present separators were worded for.
    const QDate previousDay = m_factsDay;
    QStringList removed;
    QStringList inserted;
    QStringList updated;
    std::vector<int> touched; // rows whose facts (or whose neighbours' facts) may have changed

    for (const QString& id : change.removed) {
        const int row = m_rowByKey.value(id, -1);
        if (row < 0)
            continue;
        beginRemoveRows({}, row, row);
        m_rowByKey.remove(id);
        m_messages.removeAt(row);
        m_rows.erase(m_rows.begin() + row);
        reattach(row);
        endRemoveRows();
        // Noted rows behind the removed one move up by one. The two rows that now meet are noted
        // too; -1 or a row past the end is clamped later.
        for (int& t : touched) {
            if (t > row)
                --t;
        }
        touched.push_back(row - 1);
        touched.push_back(row);
        removed << id;
    }

    // In the order of their final places: every row before a new one is
    // then already where it belongs.
    std::vector<std::pair<qsizetype, const Message*>> arriving;
    for (const QString& id : change.inserted) {
        const qsizetype at = source.indexOfMessage(id);
        const Message* message = source.messageById(id);
        if (at < 0 || !message || m_rowByKey.contains(id)) {
            setMessages(source.messages());
            return;
        }
        arriving.emplace_back(at, message);
    }
    // With A D shown and B, C arriving for places 1 and 2, placing C first would give A D C; in
    // ascending order the result is A B C D.
    std::sort(arriving.begin(), arriving.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [at, message] : arriving) {
        const int row = int(std::min<qsizetype>(at, qsizetype(m_rows.size())));
        beginInsertRows({}, row, row);
        m_messages.insert(row, *message);
        Row fresh;
        fresh.key = keyOf(*message, row);
        fresh.localDay = localDayOf(*message);
        m_rows.insert(m_rows.begin() + row, std::move(fresh));
        // Gives the new row its message pointer, so it must come before computeFacts.
        reattach(row);
        // Laid out once with the facts it keeps (unless more rows arrive
        // next to it).
        m_rows[size_t(row)].facts = computeFacts(row);
        m_rows[size_t(row)].facts.revision = m_nextRevision++;
        endInsertRows();
        for (int& t : touched) {
            if (t >= row)
                ++t;
        }
        touched.push_back(row);
        inserted << message->id.value_or(QString());
    }

    for (const QString& id : change.updated) {
        const int row = m_rowByKey.value(id, -1);
        const Message* message = source.messageById(id);
        if (row < 0 || !message)
            continue;
        // Asked before the write: if the buffer is shared, the write copies it and all row
        // pointers must follow. Starting at the row count leaves the index alone, as no row has
        // moved.
        const bool moved = !m_messages.isDetached();
        m_messages[row] = *message;
        if (moved)
            reattach(int(m_rows.size()));
        Row& shown = m_rows[size_t(row)];
        shown.localDay = localDayOf(*shown.message);
        shown.facts.revision = m_nextRevision++;
        emit dataChanged(index(row), index(row));
        touched.push_back(row);
        updated << id;
    }

    // The day changed since the facts were computed: every separator may read differently.
    if (m_today() != previousDay) {
        refreshFacts(0, int(m_rows.size()) - 1, true);
    } else {
        std::sort(touched.begin(), touched.end());
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
        // Run starts, run ends and separators depend on the adjacent rows, so a change in row 5 is
        // checked in rows 4 to 6.
        for (int row : touched)
            refreshFacts(row - 1, row + 1, true);
    }
    // Sent last, when rows, index and facts agree, so that receivers can query the model.
    if (!removed.isEmpty())
        emit messagesRemoved(removed);
    if (!inserted.isEmpty())
        emit messagesInserted(inserted);
    if (!updated.isEmpty())
        emit messagesUpdated(updated);
}
