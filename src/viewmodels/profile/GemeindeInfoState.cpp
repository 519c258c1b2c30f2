/*
 * Reads a congregation document into plain texts for the info page and decides whether its website
 * can be a link. The state replaces its info as a whole and then emits changed(), so a view never
 * sees a half-filled record.
 */
#include "viewmodels/profile/GemeindeInfoState.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

QString text(const docdb::Map& data, const char* key)
{
    const auto it = data.find(QString::fromLatin1(key));
    return it != data.end() && it->second.isString() ? it->second.toString() : QString();
}

} // namespace

GemeindeInfo GemeindeInfo::fromDocument(const docdb::Map& data)
{
    // The values are assigned by position, so their order must match the field order of
    // GemeindeInfo.
    return {text(data, "name"),    text(data, "address"),     text(data, "city"),        text(data, "phoneNumber"),
            text(data, "website"), text(data, "generalInfo"), text(data, "contactEmail")};
}

std::optional<QUrl> GemeindeInfo::websiteLink(const QString& website)
{
    // Strict parsing rejects malformed input instead of repairing it. A bare host name has no
    // scheme and therefore gives no link.
    const QUrl url(website, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))
        || url.host().isEmpty())
        return std::nullopt;
    return url;
}

GemeindeInfoState::GemeindeInfoState(const QString& churchId, docdb::Database* db, QObject* parent)
    : QObject(parent)
    , m_churchId(churchId)
    , m_db(db)
{
}

void GemeindeInfoState::loadChurchInfo()
{
    docdb::Database& db = m_db ? *m_db : docdb::Database::instance();
    QPointer<GemeindeInfoState> self(this);
    db.document(QStringLiteral("churches/") + m_churchId)
        .getDocument([self](const docdb::DocumentSnapshot& snapshot, const std::optional<docdb::Error>& error) {
            if (error || !snapshot.exists())
                return;
            const GemeindeInfo info = GemeindeInfo::fromDocument(snapshot.data());
            // The result is queued to the main thread, and only there is the state tested and
            // changed, as it may be gone by then.
            QMetaObject::invokeMethod(
                qApp,
                [self, info] {
                    if (!self)
                        return;
                    self->m_info = info;
                    emit self->changed();
                },
                Qt::QueuedConnection);
        });
}
