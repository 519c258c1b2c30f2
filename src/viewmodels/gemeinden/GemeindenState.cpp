/*
 * Serves the church list to a view as a Qt list model, narrowed by the search text. A database
 * answer arrives in a callback, is queued to the application's thread and replaces m_churches;
 * refilter() then rebuilds m_filtered, which is what rowCount() and data() read. The active marker
 * is not stored: data() derives it from the auth service's current profile, so a profile change
 * needs no rebuild of the rows.
 */
#include "viewmodels/gemeinden/GemeindenState.h"

#include "services/AuthService.h"
#include "services/DatabaseService.h"

#include <QCoreApplication>
#include <QPointer>

GemeindenState::GemeindenState(AuthService& auth, DatabaseService* database, QObject* parent)
    : QAbstractListModel(parent)
    , m_auth(auth)
    , m_database(database)
{
    // The marker follows the live profile without a new read.
    connect(&m_auth, &AuthService::userProfileChanged, this, [this] {
        // With no rows the last index would be index(-1), which is invalid, so nothing is emitted.
        if (!m_filtered.isEmpty())
            emit dataChanged(index(0), index(int(m_filtered.size()) - 1), {ActiveRole});
    });
}

QList<Church> GemeindenState::filter(const QList<Church>& churches, const QString& query)
{
    if (query.isEmpty())
        return churches;
    // Both sides are composed first, so "ü" typed as u plus a combining mark finds the
    // single-character "ü", while a plain "u" does not.
    const QString needle = query.normalized(QString::NormalizationForm_C);
    QList<Church> result;
    for (const Church& church : churches) {
        if (church.name.normalized(QString::NormalizationForm_C).contains(needle, Qt::CaseInsensitive))
            result.push_back(church);
    }
    return result;
}

void GemeindenState::loadChurchesData()
{
    DatabaseService& database = m_database ? *m_database : DatabaseService::shared();
    QPointer<GemeindenState> self(this);
    database.fetchAllChurches([self](const QList<Church>& churches) {
        QMetaObject::invokeMethod(
            qApp,
            [self, churches] {
                // Tested inside the queued call, because the model may be deleted while the answer
                // waits in the event queue.
                if (self)
                    self->setChurches(churches);
            },
            Qt::QueuedConnection);
    });
}

void GemeindenState::joinChurchAction(const QString& churchId)
{
    const QString uid = m_auth.uid();
    if (uid.isEmpty())
        return;
    DatabaseService& database = m_database ? *m_database : DatabaseService::shared();
    QPointer<AuthService> auth(&m_auth);
    // Holds the auth service instead of this model, so a successful join refreshes the profile
    // even if the model is gone by then.
    database.joinChurch(uid, churchId, [auth, uid](const std::optional<AppError>& error) {
        if (!error && auth)
            auth->fetchUserProfile(uid);
    });
}

void GemeindenState::setSearchText(const QString& text)
{
    if (m_searchText == text)
        return;
    m_searchText = text;
    refilter();
}

QString GemeindenState::activeChurchId() const
{
    const auto& profile = m_auth.userProfile();
    return profile && profile->churchId ? *profile->churchId : QString();
}

void GemeindenState::setChurches(const QList<Church>& churches)
{
    // The full list is kept beside the filtered one, so a shortened search can bring rows back
    // without another read.
    m_churches = churches;
    refilter();
}

void GemeindenState::refilter()
{
    beginResetModel();
    m_filtered = filter(m_churches, m_searchText);
    endResetModel();
}

int GemeindenState::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_filtered.size());
}

QVariant GemeindenState::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_filtered.size())
        return {};
    const Church& church = m_filtered[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case NameRole:
        return church.name;
    case IdRole:
        return church.id.value_or(QString());
    case CityRole:
        return church.city;
    case ActiveRole: {
        const QString active = activeChurchId();
        // An empty active id means the profile names no church; it must not match a church whose
        // own id is empty.
        return !active.isEmpty() && church.id && *church.id == active;
    }
    default:
        return {};
    }
}
