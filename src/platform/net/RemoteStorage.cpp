/*
 * Carries file storage over HTTP, from both ends. serveStorage registers the upload, metadata and
 * deletion routes on the host's listener; a request first passes a token gate, then its handler
 * decodes the object path, asks the rules and only then reaches the storage engine. RemoteStorage
 * is the calling side: its requests go through send, which blocks until the answer is in, and
 * errorOf turns a failure into a StorageError. Both ends use the same route prefixes and JSON
 * field names, so a change to either concerns both. The calling side also remembers the bucket
 * named in answers, because downloadUrl builds its link without a request.
 */
#include "platform/net/RemoteStorage.h"

#include "platform/auth/AuthEngine.h"
#include "platform/docdb/ChargeKeys.h"
#include "platform/docdb/Engine.h"
#include "platform/host/Host.h"
#include "platform/host/HttpListener.h"
#include "platform/storage/StorageRules.h"
#include "platform/net/BlockingHttp.h"
#include "platform/net/TlsTrust.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUrlQuery>

#include <mutex>

namespace net {

using storage::StorageError;
using storage::StorageMetadata;

namespace {

// The closing slash belongs to the prefix: objectPath cuts off exactly this length, and send
// appends the encoded path directly.
constexpr auto kObjects = "/storage/v1/o/";
constexpr auto kMetadata = "/storage/v1/m/";

// The size travels as a JSON double, which is exact up to 2^53 bytes. metadataFromJson reads the
// same keys and the same date format back.
QJsonObject metadataJson(const StorageMetadata& m)
{
    return QJsonObject{{QStringLiteral("path"), m.path},
                       {QStringLiteral("contentType"), m.contentType},
                       {QStringLiteral("size"), double(m.size)},
                       {QStringLiteral("updated"), m.updated.toString(Qt::ISODateWithMs)},
                       {QStringLiteral("downloadToken"), m.downloadToken}};
}

// Missing fields raise no error: they become empty strings, size 0 or an invalid date. Callers
// therefore check that "metadata" is there before they come here.
StorageMetadata metadataFromJson(const QJsonObject& o)
{
    StorageMetadata m;
    m.path = o.value(QStringLiteral("path")).toString();
    m.contentType = o.value(QStringLiteral("contentType")).toString();
    m.size = qint64(o.value(QStringLiteral("size")).toDouble());
    m.updated = QDateTime::fromString(o.value(QStringLiteral("updated")).toString(), Qt::ISODateWithMs);
    m.downloadToken = o.value(QStringLiteral("downloadToken")).toString();
    return m;
}

// The code goes out as the enum's number, which makes those numbers part of the wire format:
// renumbering them would break a peer built before the change.
functions::HttpReply errorReply(int status, const StorageError& error)
{
    return functions::HttpReply::json(status, QJsonObject{{QStringLiteral("error"),
                                                           QJsonObject{{QStringLiteral("code"), int(error.code)},
                                                                       {QStringLiteral("message"), error.message}}}});
}

StorageError::Code knownCode(int code)
{
    using C = StorageError::Code;
    // A number from the network is matched against this list instead of being cast, so the result
    // is a real enumerator. A code added to the enum has to be added here too, or it arrives as
    // Unknown.
    for (C known : {C::Unknown, C::ObjectNotFound, C::Unauthorized, C::RetryLimitExceeded, C::QuotaExceeded,
                    C::InvalidArgument}) {
        if (int(known) == code)
            return known;
    }
    return C::Unknown;
}

// The object path named by the rest of a route's path (one percent-encoded component).
std::optional<QString> objectPath(const host::HttpRequest& request, const char* prefix)
{
    // The path is taken in encoded form, so a slash inside the object path (%2F) differs from a
    // separator of the route. From "/storage/v1/o/a%2Fb.jpg" the 14 characters of the prefix are
    // cut and "a%2Fb.jpg" stays, which decodes to "a/b.jpg"; with a bare slash the request is
    // turned down.
    const QByteArray encoded = request.url().path(QUrl::FullyEncoded).toLatin1().mid(int(qstrlen(prefix)));
    if (encoded.isEmpty() || encoded.contains('/'))
        return std::nullopt;
    // Checked after decoding, because the decoded text is what the engine and the rules get to
    // see.
    const QString path = QUrl::fromPercentEncoding(encoded);
    if (storage::checkObjectPath(path))
        return std::nullopt;
    return path;
}

// The verified account of a request; empty when its token is missing or refused.
QString accountOf(auth::AuthEngine& accounts, const host::HttpRequest& request)
{
    // The scheme is compared with its capital letter and its space; those seven characters are
    // what mid(7) drops.
    const QByteArray header = request.value("Authorization");
    if (!header.startsWith("Bearer "))
        return {};
    const auto verified = accounts.verifyIdToken(QString::fromLatin1(header.mid(7).trimmed()));
    return verified.ok() ? verified.value->uid : QString();
}

// The caller, when the stored object at `path` is one she uploaded; else
// nothing (whoever else uploaded it, or whether it exists, decides nothing).
QString uploaderOf(storage::StorageEngine& files, const QString& path, const QString& uid)
{
    // The test for an empty uid matters: without it, a record with an empty owner would match a
    // caller who has no account.
    const auto record = files.record(path);
    return record && !uid.isEmpty() && record->owner == uid ? uid : QString();
}

functions::HttpReply refused()
{
    return errorReply(403, StorageError::of(StorageError::Code::Unauthorized));
}

} // namespace

// The routes outlive this call, so their handlers hold shared pointers and copies, not references
// to the host or to locals; only storageRoute captures by reference, and it is used just in here.
// The calling thread blocks while the stored profiles are read.
void serveStorage(host::Host& host)
{
    using Method = host::HttpRequest::Method;
    using Action = storage::StorageRules::Action;
    std::shared_ptr<storage::StorageEngine> files = host.files();
    std::shared_ptr<auth::AuthEngine> accounts = host.accounts();
    auto rules = std::make_shared<storage::StorageRules>(host.documents(), host.files(), host.clock());
    // The settings count in MiB, the engine in bytes: 200 becomes 209,715,200.
    const qint64 quota = host.settings().churchQuotaMiB * 1024 * 1024;
    const qint64 accountQuota = host.settings().accountQuotaMiB * 1024 * 1024;
    const qint64 outsideQuota = host.settings().outsideQuotaMiB * 1024 * 1024;
    const qint64 memberQuota = host.settings().memberQuotaMiB * 1024 * 1024;
    // Rules read documents and uploads write files: both off the listener's thread.
    auto workers = std::make_shared<host::HttpWorkers>(4, 64);
    // Only signed-in members get past the head of a request.
    host::HttpListener::Gate signedIn = [accounts](const host::HttpRequest& request)
        -> std::optional<functions::HttpReply> {
        // A missing or refused token ends in 401 here. The handlers verify the token once more,
        // since the gate hands no account on and the token may have run out while a long body
        // arrived.
        if (accountOf(*accounts, request).isEmpty())
            return errorReply(401, StorageError::of(StorageError::Code::Unauthorized));
        return std::nullopt;
    };
    // The bucket is sent along for RemoteStorage::learnBucket, which needs it to build download
    // links itself.
    auto withMetadata = [files](const StorageMetadata& m) {
        return functions::HttpReply::json(
            200, QJsonObject{{QStringLiteral("metadata"), metadataJson(m)},
                             {QStringLiteral("bucket"), files->bucket()},
                             {QStringLiteral("downloadUrl"), files->downloadUrl(m).toString(QUrl::FullyEncoded)}});
    };

    // Every storage call: signed-in callers only, handled by the workers.
    auto storageRoute = [&](Method method, const char* prefix) {
        host::HttpListener::Route route;
        route.method = method;
        route.path = QString::fromLatin1(prefix);
        route.gate = signedIn;
        route.account = [accounts](const host::HttpRequest& request) { return accountOf(*accounts, request); };
        route.workers = workers;
        return route;
    };

    host::HttpListener::Route upload = storageRoute(Method::Post, kObjects);
    // The same limit that put and putFile check before they send anything.
    upload.maxBody = kMaxUploadBytes;
    // A newcomer's profile names no congregation. Asked on the listener's
    // thread, which must never wait for the engine (it may be busy with
    // others' requests): the accounts whose profile names one are kept
    // here, read once now and followed through the commit feed after.
    struct Members {
        // Taken by the commit feed, the first read and the newcomer check, which need not run on
        // the same thread.
        std::mutex mutex;
        QSet<QString> uids;
    };
    auto members = std::make_shared<Members>();
    // A deleted profile (null), a missing field, a value that is no string and an empty string all
    // count as no congregation.
    const auto namesChurch = [](const docdb::Map* fields) {
        if (!fields)
            return false;
        const auto church = fields->find(QStringLiteral("churchId"));
        return church != fields->end() && church->second.isString() && !church->second.toString().isEmpty();
    };
    // Subscribed before the first read below: a profile committed between the two steps still
    // reaches the set. The other way round, it would be missed until its next change.
    host.documents()->subscribeCommits(host.listener(), [members, namesChurch](const docdb::CommitEvent& event) {
        std::lock_guard lock(members->mutex);
        for (const docdb::CommittedChange& change : event.changes) {
            // Only the profile documents themselves count: "profiles/u1" has two parts, while a
            // document beneath it, such as "profiles/u1/x/y", has four and is passed over.
            const QStringList s = change.path.split(u'/');
            if (s.size() != 2 || s[0] != u"profiles")
                continue;
            // A deleted profile has no state after the change, so its account goes back to being a
            // newcomer.
            if (namesChurch(change.after ? &*change.after : nullptr))
                members->uids.insert(s[1]);
            else
                members->uids.remove(s[1]);
        }
    });
    {
        docdb::QuerySpec profiles;
        profiles.collectionPath = QStringLiteral("profiles");
        // The mutex is taken only once the answer is here, so neither the feed nor the newcomer
        // check waits behind the engine.
        const auto stored = host.documents()->runQueryAndWait(profiles);
        std::lock_guard lock(members->mutex);
        for (const docdb::StoredDocument& profile : stored)
            if (profile.exists && namesChurch(&profile.fields.get()))
                members->uids.insert(profile.path.section(u'/', 1, 1));
    }
    // Looks only at the set in memory, so it can be answered on the listener's thread.
    upload.newcomer = [members](const QString& uid) {
        std::lock_guard lock(members->mutex);
        return !members->uids.contains(uid);
    };
    upload.handler = [files, accounts, rules, quota, accountQuota, outsideQuota, memberQuota,
                      withMetadata](const host::HttpRequest& request) {
        const QString uid = accountOf(*accounts, request);
        const auto path = objectPath(request, kObjects);
        if (!path)
            return errorReply(400, StorageError::of(StorageError::Code::InvalidArgument));
        // Whether a record exists decides which action the rules are asked about, and its owner
        // goes with the question: replacing someone's file is a different decision from creating a
        // new one.
        const auto existing = files->record(*path);
        const auto decision = rules->decide(uid, *path, existing ? Action::Replace : Action::Create,
                                            existing ? existing->owner : QString());
        if (uid.isEmpty() || !decision.allowed)
            return refused();
        StorageMetadata stored;
        // A file of no congregation (a picture chosen before joining one)
        // counts for its uploader's account.
        const bool ownAccount = decision.church.isEmpty();
        // The fields are filled by position, and the last three are all byte limits, so a swapped
        // pair would still compile. For a congregation "c1" with a member share they are its key,
        // its quota, the member quota and 0; for the uploader's own account they are the account's
        // key, the account quota, 0 and the outside quota.
        const storage::StorageEngine::Upload what{*path,
                                                  QString::fromLatin1(request.value("Content-Type")),
                                                  uid,
                                                  ownAccount ? docdb::accountChargeKey(uid) : decision.church,
                                                  ownAccount ? accountQuota : quota,
                                                  ownAccount || !decision.memberShare ? 0 : memberQuota,
                                                  ownAccount ? outsideQuota : 0};
        // A full quota answers 413, which errorOf also reads as QuotaExceeded when the body holds
        // no error object. Other failures of the engine answer 400.
        if (const auto error = files->putUpload(what, request.body(), request.bodyFile(), &stored))
            return errorReply(error->code == StorageError::Code::QuotaExceeded ? 413 : 400, *error);
        return withMetadata(stored);
    };
    host.listener()->route(std::move(upload));

    host::HttpListener::Route metadata = storageRoute(Method::Get, kMetadata);
    metadata.handler = [files, accounts, rules, withMetadata](const host::HttpRequest& request) {
        const QString uid = accountOf(*accounts, request);
        const auto path = objectPath(request, kMetadata);
        if (!path)
            return errorReply(400, StorageError::of(StorageError::Code::InvalidArgument));
        // A refusal says nothing about whether the object exists: only its
        // uploader is told apart (for a file whose document is not there).
        if (uid.isEmpty() || !rules->decide(uid, *path, Action::Read, uploaderOf(*files, *path, uid)).allowed)
            return refused();
        // Looked up only after the rules have agreed, so a 404 reaches nobody who may not read the
        // path.
        const auto found = files->metadata(*path);
        if (!found)
            return errorReply(404, StorageError::of(StorageError::Code::ObjectNotFound));
        return withMetadata(*found);
    };
    host.listener()->route(std::move(metadata));

    host::HttpListener::Route removal = storageRoute(Method::Delete, kObjects);
    removal.handler = [files, accounts, rules](const host::HttpRequest& request) {
        const QString uid = accountOf(*accounts, request);
        const auto path = objectPath(request, kObjects);
        if (!path)
            return errorReply(400, StorageError::of(StorageError::Code::InvalidArgument));
        // Its uploader may delete a file whose document is gone.
        if (uid.isEmpty() || !rules->decide(uid, *path, Action::Read, uploaderOf(*files, *path, uid)).allowed)
            return refused();
        // Comes after the read decision for the same reason as in the metadata route: the 404
        // below would otherwise tell any member which paths exist.
        const auto existing = files->record(*path);
        if (!existing)
            return errorReply(404, StorageError::of(StorageError::Code::ObjectNotFound));
        // The second decision gets the recorded owner. The first one learned an owner only when it
        // was the caller, which is enough for reading but not for judging a deletion of someone
        // else's file.
        if (!rules->decide(uid, *path, Action::Delete, existing->owner).allowed)
            return refused();
        // Another request may have removed the file since the lookup, so ObjectNotFound is still
        // possible here.
        if (const auto error = files->remove(*path))
            return errorReply(error->code == StorageError::Code::ObjectNotFound ? 404 : 400, *error);
        return functions::HttpReply::json(200, QJsonObject{{QStringLiteral("done"), true}});
    };
    host.listener()->route(std::move(removal));
}

RemoteStorage::RemoteStorage(QUrl baseUrl, TokenSource token, int timeoutMs)
    : m_baseUrl(std::move(baseUrl))
    , m_token(std::move(token))
    , m_timeoutMs(timeoutMs)
{
}

// Wraps bytes in memory as a device for send. The buffer may live on the stack because send
// returns only when the request is over. GET carries no body at all, while DELETE passes an empty
// one.
RemoteStorage::Answer RemoteStorage::call(QByteArray verb, const QString& route, const QString& path,
                                          const QByteArray& body, const QString& contentType,
                                          const Progress& progress) const
{
    QBuffer data;
    data.setData(body);
    data.open(QIODevice::ReadOnly);
    QIODevice* device = verb == "GET" ? nullptr : &data;
    return send(std::move(verb), route, path, device, contentType, progress);
}

RemoteStorage::Answer RemoteStorage::send(QByteArray verb, const QString& route, const QString& path, QIODevice* body,
                                          const QString& contentType, const Progress& progress) const
{
    // The path becomes a single component, "a/b c.jpg" turning into "a%2Fb%20c.jpg", as objectPath
    // demands. The pieces are joined in encoded form so that %2F survives. The route brings its
    // own leading slash, so the base URL must not end in one.
    QUrl url = QUrl::fromEncoded(m_baseUrl.toEncoded() + route.toLatin1() + QUrl::toPercentEncoding(path));
    QNetworkRequest request(url);
    // Asked anew for each request, so a renewed token is used at once. Without a token the header
    // is left out, and the host's gate answers 401.
    const QString token = m_token ? m_token() : QString();
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
    if (!contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType.toLatin1());

    const HttpAnswer reply = blockingRequest(request, verb, body, m_timeoutMs, progress);
    Answer answer;
    answer.certificate = TlsTrust::isCertificateError(reply.error);
    answer.status = reply.status;
    // A body that is not a JSON object becomes an empty object; errorOf then goes by the status
    // alone.
    answer.body = QJsonDocument::fromJson(reply.body).object();
    // Status 0 stands for no HTTP answer. The log line below names scheme and host but leaves out
    // the path.
    answer.transferred = answer.status != 0;
    if (!answer.transferred)
        qInfo().noquote() << "⚠️ Speicheraufruf an" << url.scheme() + QStringLiteral("://") + url.host()
                          << "ohne Antwort, Fehler" << int(reply.error);
    learnBucket(answer.body);
    return answer;
}

// Any answer may name the bucket; one that does not, such as an error, leaves the last known name
// in place. The mutex is needed because calls run on worker threads while downloadUrl may be
// reading.
void RemoteStorage::learnBucket(const QJsonObject& body) const
{
    const QString bucket = body.value(QStringLiteral("bucket")).toString();
    if (bucket.isEmpty())
        return;
    std::lock_guard lock(m_mutex);
    m_bucket = bucket;
}

namespace {

// The order of the tests matters. A certificate failure also comes without an answer, so it is
// looked at first, or its advice would be lost in the general text. After that the host's error
// object counts, and the status only when there is none.
StorageError errorOf(int status, const QJsonObject& body, bool transferred, bool certificate = false)
{
    if (certificate)
        return StorageError{StorageError::Code::RetryLimitExceeded, TlsTrust::certificateErrorText()};
    if (!transferred)
        return StorageError::of(StorageError::Code::RetryLimitExceeded);
    // toObject gives an empty object for a plain string too, so the host's text errors land in the
    // branch below.
    const QJsonObject error = body.value(QStringLiteral("error")).toObject();
    if (error.isEmpty()) {
        const auto code = status == 401 || status == 403 ? StorageError::Code::Unauthorized
            : status == 404                              ? StorageError::Code::ObjectNotFound
            : status == 413                              ? StorageError::Code::QuotaExceeded
            : status == 503                              ? StorageError::Code::RetryLimitExceeded
                                                         : StorageError::Code::Unknown;
        // The host's own refusals (too many uploads at once, a body too
        // slow) carry their German text as a plain string.
        const QString text = body.value(QStringLiteral("error")).toString().trimmed();
        // A text is shown only up to 300 characters. A 413 with a short text gives QuotaExceeded
        // with that text; a 500 without any gives Unknown with its default message.
        return text.isEmpty() || text.size() > 300 ? StorageError::of(code) : StorageError{code, text};
    }
    const auto code = knownCode(error.value(QStringLiteral("code")).toInt());
    const QString message = error.value(QStringLiteral("message")).toString();
    return StorageError{code, message.isEmpty() ? StorageError::defaultMessage(code) : message};
}

} // namespace

std::optional<StorageError> RemoteStorage::put(const QString& path, const QByteArray& bytes,
                                               const QString& contentType, const Progress& progress,
                                               StorageMetadata* stored)
{
    // Refused before anything is sent, with the same code that a full quota on the host gives.
    if (bytes.size() > kMaxUploadBytes)
        return StorageError::of(StorageError::Code::QuotaExceeded);
    const Answer answer = call("POST", QString::fromLatin1(kObjects), path, bytes,
                               contentType.isEmpty() ? QStringLiteral("application/octet-stream") : contentType,
                               progress ? progress : Progress([](qint64, qint64) { }));
    // Status 200 alone is not enough: an answer without "metadata", perhaps from something else at
    // that address, counts as a failure and ends as Unknown unless its body says more.
    if (answer.status != 200 || !answer.body.contains(QStringLiteral("metadata")))
        return errorOf(answer.status, answer.body, answer.transferred, answer.certificate);
    // Reported once the host has confirmed the file, so the caller sees the full size at the end.
    // On failure neither this call nor the write to stored happens.
    if (progress)
        progress(bytes.size(), bytes.size());
    if (stored)
        *stored = metadataFromJson(answer.body.value(QStringLiteral("metadata")).toObject());
    return std::nullopt;
}

std::optional<StorageError> RemoteStorage::putFile(const QString& path, const QString& localFile,
                                                   const QString& contentType, const Progress& progress,
                                                   StorageMetadata* stored)
{
    QFile source(localFile);
    if (!source.open(QIODevice::ReadOnly))
        return StorageError{StorageError::Code::Unknown, QStringLiteral("Die Datei konnte nicht gelesen werden.")};
    // Taken before sending: the same number serves the limit and the closing progress report. The
    // file itself is streamed, not loaded whole, and stays open on the stack until send returns.
    const qint64 size = source.size();
    if (size > kMaxUploadBytes)
        return StorageError::of(StorageError::Code::QuotaExceeded);
    // The network manager reads the file as it sends it.
    const Answer answer = send("POST", QString::fromLatin1(kObjects), path, &source,
                               contentType.isEmpty() ? QStringLiteral("application/octet-stream") : contentType,
                               progress ? progress : Progress([](qint64, qint64) { }));
    if (answer.status != 200 || !answer.body.contains(QStringLiteral("metadata")))
        return errorOf(answer.status, answer.body, answer.transferred, answer.certificate);
    if (progress)
        progress(size, size);
    if (stored)
        *stored = metadataFromJson(answer.body.value(QStringLiteral("metadata")).toObject());
    return std::nullopt;
}

// Nothing is returned for every kind of failure: an absent object, a refusal and an unreachable
// host look the same to the caller.
std::optional<StorageMetadata> RemoteStorage::metadata(const QString& path)
{
    const Answer answer = call("GET", QString::fromLatin1(kMetadata), path, {}, {}, {});
    if (answer.status != 200 || !answer.body.contains(QStringLiteral("metadata")))
        return std::nullopt;
    return metadataFromJson(answer.body.value(QStringLiteral("metadata")).toObject());
}

// Deleting an object that is already gone is reported as ObjectNotFound, not as success.
std::optional<StorageError> RemoteStorage::remove(const QString& path)
{
    const Answer answer = call("DELETE", QString::fromLatin1(kObjects), path, {}, {}, {});
    if (answer.status == 200)
        return std::nullopt;
    return errorOf(answer.status, answer.body, answer.transferred, answer.certificate);
}

// Needs no request. Until an answer has named a bucket, the default from the header is used.
QUrl RemoteStorage::downloadUrl(const StorageMetadata& metadata) const
{
    QString bucket;
    {
        std::lock_guard lock(m_mutex);
        bucket = m_bucket;
    }
    // Path and token are encoded one by one, so a slash or an ampersand in them cannot change the
    // URL's structure. For "a/b.jpg" and token "t" the end reads "/o/a%2Fb.jpg?alt=media&token=t";
    // pathFromUrl takes this form apart again.
    return QUrl::fromEncoded(m_baseUrl.toEncoded() + "/v0/b/" + QUrl::toPercentEncoding(bucket) + "/o/"
                             + QUrl::toPercentEncoding(metadata.path) + "?alt=media&token="
                             + QUrl::toPercentEncoding(metadata.downloadToken));
}

std::optional<QString> RemoteStorage::pathFromUrl(const QUrl& url, QString* token) const
{
    // port() is -1 when the URL names none, so an address with its default port written out does
    // not equal one without.
    if (!url.isValid() || url.scheme() != m_baseUrl.scheme() || url.host() != m_baseUrl.host()
        || url.port() != m_baseUrl.port())
        return std::nullopt;
    // "/v0/b/<bucket>/o/<path as one component>"
    const QList<QByteArray> parts = url.path(QUrl::FullyEncoded).toLatin1().split('/');
    // The leading slash makes the first part empty, which gives six: "", "v0", "b", the bucket,
    // "o" and the path. The bucket is not compared.
    if (parts.size() != 6 || !parts[0].isEmpty() || parts[1] != "v0" || parts[2] != "b" || parts[4] != "o")
        return std::nullopt;
    const QString path = QUrl::fromPercentEncoding(parts[5]);
    if (storage::checkObjectPath(path))
        return std::nullopt;
    // Written only when the URL is accepted; it becomes empty when the URL carries no token.
    if (token)
        *token = QUrlQuery(url).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    return path;
}

} // namespace net
