#pragma once

#include "models/UserProfile.h"

#include <QAbstractListModel>
#include <QList>

#include <functional>

// The rows of a member picker: the members a sheet's state offers, each
// ticked or not. A reload with the same members (by id) updates the rows in
// place, so the list keeps its scroll position; any other change resets it.
class MemberChoiceModel : public QAbstractListModel {
    Q_OBJECT
public:
    using Members = std::function<QList<UserProfile>()>;
    using Ticked = std::function<bool(const UserProfile&)>;

    MemberChoiceModel(Members members, Ticked ticked, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const UserProfile& member(int row) const { return m_rows[row]; }
    void reload();

private:
    Members m_members;
    Ticked m_ticked;
    QList<UserProfile> m_rows;
};
