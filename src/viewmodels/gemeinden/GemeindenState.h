#pragma once

#include "models/Church.h"

#include <QAbstractListModel>
#include <QList>
#include <QObject>

class AuthService;
class DatabaseService;

// The congregation directory: every congregation once per appearance,
// narrowed by name while the member types, the member's own congregation
// marked "Aktiv", "Beitreten" on every other row. Main thread.
class GemeindenState : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, CityRole, ActiveRole };

    // `database` defaults to the shared service.
    GemeindenState(AuthService& auth, DatabaseService* database = nullptr, QObject* parent = nullptr);

    // The congregations whose name contains `query`: case-insensitive,
    // canonically equivalent forms alike, accents kept, the query as typed;
    // an empty query keeps every congregation. The order stays.
    static QList<Church> filter(const QList<Church>& churches, const QString& query);

    // Reads the list again; the whole list is replaced by the answer.
    void loadChurchesData();
    // Joins a congregation with the signed-in account; the marker follows
    // the profile once it is published.
    void joinChurchAction(const QString& churchId);

    const QString& searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    const QList<Church>& churches() const { return m_churches; }
    const QList<Church>& filteredChurches() const { return m_filtered; }
    // The congregation marked "Aktiv"; empty when none.
    QString activeChurchId() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    void setChurches(const QList<Church>& churches);
    void refilter();

    AuthService& m_auth;
    DatabaseService* m_database;
    QString m_searchText;
    QList<Church> m_churches;
    QList<Church> m_filtered;
};
