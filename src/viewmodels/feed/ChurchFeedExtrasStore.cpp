/*
 * Mirrors four fields of a congregation's document and lets a newsletter PDF be put in place.
 * listen() first applies the copy held in Settings, then each snapshot runs through fromDocument()
 * and apply() and is stored again through copy(). update() and upload() leave the mirrored fields
 * alone: what they write comes back through the listener. upload() checks the file, sends it to
 * storage and finishes with update(), which needs the id set by listen().
 */
#include "viewmodels/feed/ChurchFeedExtrasStore.h"

#include "core/Settings.h"
#include "services/StorageService.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QPdfDocument>
#include <QPointer>
#include <QUuid>

namespace {

// The document's values as the offline copy holds them.
QVariantMap fromDocument(const docdb::Map& data)
{
    // A key that is missing or holds another type is left out, and apply() then uses its default.
    // A newsletterEnabled stored as the text "true" therefore reads as false.
    QVariantMap out;
    for (const char* key : {"dailyWatchwordEnabled", "newsletterEnabled"}) {
        const auto it = data.find(QString::fromLatin1(key));
        if (it != data.end() && it->second.isBool())
            out.insert(QString::fromLatin1(key), it->second.toBool());
    }
    for (const char* key : {"newsletterURL", "newsletterName"}) {
        const auto it = data.find(QString::fromLatin1(key));
        if (it != data.end() && it->second.isString())
            out.insert(QString::fromLatin1(key), it->second.toString());
    }
    return out;
}

} // namespace

ChurchFeedExtrasStore::ChurchFeedExtrasStore(docdb::Database* db, StorageService* storage, QObject* parent)
    : QObject(parent)
    , m_db(db)
    , m_storage(storage)
{
}

ChurchFeedExtrasStore::~ChurchFeedExtrasStore() { m_listener.remove(); }

void ChurchFeedExtrasStore::apply(const QVariantMap& values)
{
    // The type is tested because toBool() alone would also turn numbers and texts into true. A
    // missing key gives an invalid QVariant and so false.
    const auto flag = [&](const char* key) {
        const QVariant v = values.value(QString::fromLatin1(key));
        return v.userType() == QMetaType::Bool && v.toBool();
    };
    const auto text = [&](const char* key) -> std::optional<QString> {
        const QVariant v = values.value(QString::fromLatin1(key));
        return v.userType() == QMetaType::QString ? std::optional<QString>(v.toString()) : std::nullopt;
    };
    // All four fields are set on each call, so an empty map resets them: both flags off, no URL,
    // the default name. listen() relies on this when the congregation changes.
    m_dailyEnabled = flag("dailyWatchwordEnabled");
    m_newsletterEnabled = flag("newsletterEnabled");
    m_newsletterURL = text("newsletterURL");
    m_newsletterName = text("newsletterName").value_or(QStringLiteral("Gemeindebrief"));
}

QVariantMap ChurchFeedExtrasStore::copy() const
{
    QVariantMap map{{QStringLiteral("dailyWatchwordEnabled"), m_dailyEnabled},
                    {QStringLiteral("newsletterEnabled"), m_newsletterEnabled},
                    {QStringLiteral("newsletterName"), m_newsletterName}};
    // Left out when absent, so that apply() reads it back as no URL and not as an empty text,
    // which would count as a URL in showsNewsletterTile().
    if (m_newsletterURL)
        map.insert(QStringLiteral("newsletterURL"), *m_newsletterURL);
    return map;
}

void ChurchFeedExtrasStore::listen(const QString& churchId)
{
    // The same id passes on when no listener is active, so a subscription can be started again.
    if (churchId == m_churchId && m_listener.isActive())
        return;
    m_listener.remove();
    m_churchId = churchId;
    // Shown until the first snapshot arrives. Without a stored map the empty one clears the values
    // of the previous congregation.
    const QVariant stored = Settings::shared().value(settingsKey(churchId));
    apply(stored.userType() == QMetaType::QVariantMap ? stored.toMap() : QVariantMap{});
    emit changed();
    // Tested only after changed(), so an empty or invalid id still shows its reset or stored
    // values, just without a listener.
    if (churchId.isEmpty() || !docdb::Database::isValidId(churchId))
        return;
    docdb::Database& db = m_db ? *m_db : docdb::Database::instance();
    QPointer<ChurchFeedExtrasStore> self(this);
    m_listener = db.collection(QStringLiteral("churches"))
                     .document(churchId)
                     .addSnapshotListener([self, churchId](const docdb::DocumentSnapshot& snapshot,
                                                           const std::optional<docdb::Error>& error) {
                         if (!self || self->m_churchId != churchId)
                             return; // a late callback of a replaced listener
                         if (error) {
                             // The values applied last stay in place, only the message changes.
                             self->m_error = error->message;
                             emit self->changed();
                             return;
                         }
                         // A missing document leaves the shown values and the offline copy as they
                         // were.
                         if (!snapshot.exists())
                             return;
                         self->apply(fromDocument(snapshot.data()));
                         Settings::shared().setValue(settingsKey(churchId), self->copy());
                         emit self->changed();
                     });
}

void ChurchFeedExtrasStore::update(const docdb::Map& fields, std::function<void()> done)
{
    if (m_churchId.isEmpty()) {
        // Without a congregation nothing is written, but a caller waiting for `done` still gets
        // its call.
        if (done)
            done();
        return;
    }
    m_busy = true;
    emit changed();
    docdb::Database& db = m_db ? *m_db : docdb::Database::instance();
    QPointer<ChurchFeedExtrasStore> self(this);
    db.collection(QStringLiteral("churches"))
        .document(m_churchId)
        .updateData(fields, [self, done](const std::optional<docdb::Error>& error) {
            if (self) {
                if (error)
                    self->m_error = error->message;
                self->m_busy = false;
                emit self->changed();
            }
            // Outside the test of `self`: `done` runs after a failure and after the store is gone
            // as well. It is not told the outcome, which is found in error().
            if (done)
                done();
        });
}

std::optional<QByteArray> ChurchFeedExtrasStore::checkedPdf(const QString& filePath)
{
    const QFileInfo info(filePath);
    // The size is judged before reading, so a file that is too large never gets into memory.
    // Exactly 52428800 bytes still pass.
    if (!info.exists() || !info.isFile() || info.size() > maxFileSize)
        return std::nullopt;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray data = file.readAll();
    // A short read, or a file that changed its size in between, is refused instead of being
    // uploaded in part.
    if (data.size() != info.size())
        return std::nullopt;
    // The buffer works on `data` without copying it and the document reads from the buffer. Both
    // are declared before the document and therefore outlive it.
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument pdf;
    pdf.load(&buffer);
    // A password-protected document does not open without its password.
    if (pdf.status() != QPdfDocument::Status::Ready || pdf.error() != QPdfDocument::Error::None ||
        pdf.pageCount() < 1)
        return std::nullopt;
    pdf.close();
    return data;
}

void ChurchFeedExtrasStore::upload(const QString& filePath)
{
    if (m_busy || m_churchId.isEmpty())
        return;
    const auto data = checkedPdf(filePath);
    if (!data) {
        m_error = refusedFileText;
        emit changed();
        return;
    }
    m_busy = true;
    emit changed();
    // A fresh UUID for each upload keeps a new newsletter from overwriting the file that the
    // current URL points to.
    const QString path = QStringLiteral("church_documents/") + m_churchId + QLatin1Char('/') +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".pdf");
    const QString fileName = QFileInfo(filePath).fileName();
    StorageService& storage = m_storage ? *m_storage : StorageService::shared();
    QPointer<ChurchFeedExtrasStore> self(this);
    // Sends the very bytes that were checked, whatever happens to the file on disk meanwhile.
    storage.uploadFileWithProgress(*data, path, QStringLiteral("application/pdf"), {},
                                   [self, fileName](const std::optional<QString>& url,
                                                    const std::optional<AppError>& error) {
                                       if (!self)
                                           return;
                                       // Released before update(), which sets it again for its own
                                       // write.
                                       self->m_busy = false;
                                       if (!url) {
                                           self->m_error = error ? error->localizedDescription()
                                                                 : QStringLiteral("Hochladen fehlgeschlagen.");
                                           emit self->changed();
                                           return;
                                       }
                                       emit self->changed();
                                       // One update for all three fields, so a new URL does not
                                       // appear with the old name, and the newsletter is switched
                                       // on with it.
                                       self->update({{QStringLiteral("newsletterURL"), *url},
                                                     {QStringLiteral("newsletterName"), fileName},
                                                     {QStringLiteral("newsletterEnabled"), true}});
                                   });
}

void ChurchFeedExtrasStore::setError(const std::optional<QString>& error)
{
    m_error = error;
    emit changed();
}
