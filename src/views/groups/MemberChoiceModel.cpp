/*
 * Serves a tickable member list from a cached copy of what the Members function returns. reload
 * renews that copy, while the tick is asked for afresh whenever a view reads a row, so a changed
 * tick needs a reload to be announced.
 */
#include "views/groups/MemberChoiceModel.h"

MemberChoiceModel::MemberChoiceModel(Members members, Ticked ticked, QObject* parent)
    : QAbstractListModel(parent)
    , m_members(std::move(members))
    , m_ticked(std::move(ticked))
{
    reload();
}

// Ids are compared by position: 1, 2 becoming 2, 1 counts as a change and resets the model.
void MemberChoiceModel::reload()
{
    const QList<UserProfile> rows = m_members();
    if (rows.size() == m_rows.size()) {
        bool same = true;
        for (qsizetype i = 0; same && i < rows.size(); ++i)
            same = rows[i].id == m_rows[i].id;
        if (same) {
            m_rows = rows;
            // An empty list has no last row to name, as its index would be -1.
            if (!m_rows.isEmpty())
                emit dataChanged(index(0), index(int(m_rows.size()) - 1));
            return;
        }
    }
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

int MemberChoiceModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant MemberChoiceModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const UserProfile& member = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return member.fullName;
    case Qt::CheckStateRole: return m_ticked(member) ? Qt::Checked : Qt::Unchecked;
    default: return {};
    }
}
