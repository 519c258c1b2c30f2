#include "platform/docdb/Client.h"

#include "platform/docdb/DatabasePrivate.h"
#include "platform/docdb/Engine.h"
#include "platform/docdb/InProcessTransport.h"
#include "platform/docdb/Mutations.h"

#include <QCoreApplication>
#include <QRandomGenerator>

namespace docdb {

// ---- snapshots ----

DocumentSnapshot::DocumentSnapshot(QString path, bool exists, Map fields, SnapshotMetadata metadata)
    : m_path(std::move(path)),
      m_exists(exists),
      m_fields(fields.empty() ? SharedMap() : SharedMap(std::move(fields))),
      m_metadata(metadata)
{
}

const Map& DocumentSnapshot::data() const
{
    return m_fields.get();
}

QString DocumentSnapshot::id() const
{
    return mutations::lastSegment(m_path);
}

const Value* DocumentSnapshot::get(const QString& fieldPath) const
{
    return valueAtPath(m_fields.get(), fieldPath);
}

DocumentReference DocumentSnapshot::reference(Database& db) const
{
    return DocumentReference(&db, m_path);
}

DocumentList::DocumentList(size_t size, std::function<std::vector<DocumentSnapshot>()> make)
    : m_size(size), m_make(std::move(make))
{
}

DocumentList::DocumentList(std::vector<DocumentSnapshot> documents)
    : m_size(documents.size()), m_ready(true), m_list(std::move(documents))
{
}

const std::vector<DocumentSnapshot>& DocumentList::get() const
{
    if (m_ready.load(std::memory_order_acquire))
        return m_list;
    std::lock_guard lock(m_mutex);
    if (!m_ready.load(std::memory_order_relaxed)) {
        m_list = m_make();
        m_make = {};
        m_ready.store(true, std::memory_order_release);
    }
    return m_list;
}

QuerySnapshot::QuerySnapshot(std::vector<DocumentSnapshot> documents, std::vector<DocumentChange> changes,
                             SnapshotMetadata metadata)
    : m_documents(std::make_shared<const DocumentList>(std::move(documents)))
    , m_changes(std::move(changes))
    , m_metadata(metadata)
{
}

QuerySnapshot::QuerySnapshot(std::shared_ptr<const DocumentList> documents, std::vector<DocumentChange> changes,
                             SnapshotMetadata metadata)
    : m_documents(std::move(documents)), m_changes(std::move(changes)), m_metadata(metadata)
{
}

const std::vector<DocumentSnapshot>& QuerySnapshot::documents() const
{
    static const std::vector<DocumentSnapshot> none;
    return m_documents ? m_documents->get() : none;
}

// Shared by the copies of a first snapshot: most callers of a large one
// read its documents and never its changes.
struct QuerySnapshot::AddedChanges {
    std::once_flag once;
    std::vector<DocumentChange> list;
};

QuerySnapshot QuerySnapshot::allAdded(std::shared_ptr<const DocumentList> documents, SnapshotMetadata metadata)
{
    QuerySnapshot snapshot(std::move(documents), {}, metadata);
    if (snapshot.count() > 0)
        snapshot.m_added = std::make_shared<AddedChanges>();
    return snapshot;
}

const std::vector<DocumentChange>& QuerySnapshot::documentChanges() const
{
    if (!m_added)
        return m_changes;
    AddedChanges& added = *m_added;
    std::call_once(added.once, [&] {
        const std::vector<DocumentSnapshot>& list = documents();
        added.list.reserve(list.size());
        for (size_t i = 0; i < list.size(); ++i)
            added.list.push_back(DocumentChange{DocumentChange::Type::Added, list[i], -1, int(i)});
    });
    return added.list;
}

// ---- listener registration ----

struct ListenerRegistration::State {
    std::function<void()> remover;
    bool active = true;
};

ListenerRegistration::ListenerRegistration(std::function<void()> remover)
    : m_state(std::make_shared<State>(State{std::move(remover), true}))
{
}

void ListenerRegistration::remove()
{
    if (!m_state || !m_state->active)
        return;
    m_state->active = false;
    auto remover = std::move(m_state->remover);
    if (remover)
        remover();
}

bool ListenerRegistration::isActive() const
{
    return m_state && m_state->active;
}

// ---- queries ----

Query::Query(Database* db, QString collectionPath) : m_db(db), m_collectionPath(std::move(collectionPath)) { }

Query Query::withFilter(const QString& field, Filter::Op op, const Value& value) const
{
    Query q = *this;
    q.m_filters.push_back(Filter{field, op, value});
    return q;
}

Query Query::whereEqualTo(const QString& field, const Value& value) const
{
    return withFilter(field, Filter::Op::Equal, value);
}

Query Query::whereArrayContains(const QString& field, const Value& value) const
{
    return withFilter(field, Filter::Op::ArrayContains, value);
}

Query Query::whereLessThan(const QString& field, const Value& value) const
{
    return withFilter(field, Filter::Op::Less, value);
}

Query Query::whereLessThanOrEqualTo(const QString& field, const Value& value) const
{
    return withFilter(field, Filter::Op::LessOrEqual, value);
}

Query Query::whereGreaterThan(const QString& field, const Value& value) const
{
    return withFilter(field, Filter::Op::Greater, value);
}

Query Query::whereGreaterThanOrEqualTo(const QString& field, const Value& value) const
{
    return withFilter(field, Filter::Op::GreaterOrEqual, value);
}

Query Query::orderBy(const QString& field, bool descending) const
{
    Query q = *this;
    q.m_orders.push_back(Order{field, descending});
    return q;
}

Query Query::limit(int count) const
{
    Query q = *this;
    q.m_limit = count;
    return q;
}

Query Query::startAfter(const DocumentSnapshot& document) const
{
    Query q = *this;
    Array values;
    for (const Order& o : m_orders) {
        const Value* v = document.get(o.field);
        values.push_back(v ? *v : Value());
    }
    q.m_startAfter = std::move(values);
    // Ids repeat across the collections of a group: there the path names it.
    q.m_startAfterId = m_collectionGroup ? document.path() : document.id();
    return q;
}

Query Query::startAfter(const Array& orderValues) const
{
    Query q = *this;
    q.m_startAfter = orderValues;
    q.m_startAfterId.reset();
    return q;
}

QuerySpec Query::querySpec() const
{
    return QuerySpec{m_collectionPath, m_collectionGroup, m_filters, m_orders, m_limit, m_startAfter, m_startAfterId};
}

namespace {

QString refusalText(const QString& id)
{
    const QString shown = id.size() > 60 ? id.left(60) + QStringLiteral("…") : id;
    return QStringLiteral("Ungültige ID „%1“: eine ID ist genau ein Pfadabschnitt (nicht leer, nicht „.“ oder „..“, "
                          "ohne „/“).").arg(shown);
}

std::optional<QString> refusalFor(const std::optional<QString>& inherited, const QString& id)
{
    if (inherited)
        return inherited;
    if (!Database::isValidId(id))
        return refusalText(id);
    return std::nullopt;
}

Error refusedError(const QString& text)
{
    return Error{Error::Code::InvalidArgument, text};
}

// A registration whose listener hears only the refusal, unless it is removed first.
template <typename Callback, typename Empty>
ListenerRegistration refuseListener(Database* db, const QString& text, Callback listener, Empty empty)
{
    auto alive = std::make_shared<bool>(true);
    db->d()->post([alive, listener = std::move(listener), text, empty] {
        if (*alive && listener)
            listener(empty, refusedError(text));
    });
    return ListenerRegistration([alive] { *alive = false; });
}

} // namespace

void Query::getDocuments(QueryCallback completion, Source source) const
{
    if (m_refusal) {
        m_db->d()->post([completion, text = *m_refusal] { completion(QuerySnapshot(), refusedError(text)); });
        return;
    }
    m_db->d()->getQuery(querySpec(), source, std::move(completion));
}

ListenerRegistration Query::addSnapshotListener(QueryCallback listener) const
{
    return addSnapshotListener(MetadataChanges::Exclude, std::move(listener));
}

ListenerRegistration Query::addSnapshotListener(MetadataChanges metadata, QueryCallback listener) const
{
    if (m_refusal)
        return refuseListener(m_db, *m_refusal, std::move(listener), QuerySnapshot());
    return m_db->d()->listen({}, querySpec(), metadata == MetadataChanges::Include, {}, std::move(listener));
}

// ---- references ----

QString CollectionReference::id() const
{
    return mutations::lastSegment(m_collectionPath);
}

DocumentReference CollectionReference::document() const
{
    return document(Database::generateId());
}

DocumentReference CollectionReference::document(const QString& documentId) const
{
    return DocumentReference(m_db, m_collectionPath + QLatin1Char('/') + documentId,
                             refusalFor(m_refusal, documentId));
}

DocumentReference CollectionReference::addDocument(const Map& fields, ErrorCallback completion) const
{
    DocumentReference ref = document();
    ref.setData(fields, std::move(completion));
    return ref;
}

DocumentReference::DocumentReference(Database* db, QString path, std::optional<QString> refusal)
    : m_db(db), m_path(std::move(path)), m_refusal(std::move(refusal))
{
}

QString DocumentReference::id() const
{
    return mutations::lastSegment(m_path);
}

CollectionReference DocumentReference::parent() const
{
    CollectionReference parent(m_db, mutations::parentPath(m_path));
    parent.m_refusal = m_refusal;
    return parent;
}

CollectionReference DocumentReference::collection(const QString& collectionId) const
{
    CollectionReference child(m_db, m_path + QLatin1Char('/') + collectionId);
    child.m_refusal = refusalFor(m_refusal, collectionId);
    return child;
}

void DocumentReference::getDocument(DocumentCallback completion, Source source) const
{
    if (m_refusal) {
        m_db->d()->post([completion, text = *m_refusal] { completion(DocumentSnapshot(), refusedError(text)); });
        return;
    }
    m_db->d()->getDocument(m_path, source, std::move(completion));
}

ListenerRegistration DocumentReference::addSnapshotListener(DocumentCallback listener) const
{
    return addSnapshotListener(MetadataChanges::Exclude, std::move(listener));
}

ListenerRegistration DocumentReference::addSnapshotListener(MetadataChanges metadata, DocumentCallback listener) const
{
    if (m_refusal)
        return refuseListener(m_db, *m_refusal, std::move(listener), DocumentSnapshot());
    return m_db->d()->listen(m_path, std::nullopt, metadata == MetadataChanges::Include, std::move(listener), {});
}

void DocumentReference::setData(const Map& fields, ErrorCallback completion) const
{
    setData(fields, false, std::move(completion));
}

void DocumentReference::setData(const Map& fields, bool merge, ErrorCallback completion) const
{
    if (m_refusal) {
        if (completion)
            m_db->d()->post([completion, text = *m_refusal] { completion(refusedError(text)); });
        return;
    }
    m_db->d()->write({Mutation{merge ? Mutation::Kind::Merge : Mutation::Kind::Set, m_path, fields, {}}},
                     std::move(completion));
}

void DocumentReference::updateData(const Map& fields, ErrorCallback completion) const
{
    if (m_refusal) {
        if (completion)
            m_db->d()->post([completion, text = *m_refusal] { completion(refusedError(text)); });
        return;
    }
    m_db->d()->write({Mutation{Mutation::Kind::Update, m_path, fields, {}}}, std::move(completion));
}

void DocumentReference::deleteDocument(ErrorCallback completion) const
{
    if (m_refusal) {
        if (completion)
            m_db->d()->post([completion, text = *m_refusal] { completion(refusedError(text)); });
        return;
    }
    m_db->d()->write({Mutation{Mutation::Kind::Delete, m_path, {}, {}}}, std::move(completion));
}

// ---- write batch ----

void WriteBatch::note(const DocumentReference& ref)
{
    if (ref.refusal() && !m_refusal)
        m_refusal = ref.refusal();
}

WriteBatch& WriteBatch::setData(const DocumentReference& ref, const Map& fields, bool merge)
{
    note(ref);
    m_writes.push_back(Write{merge ? Write::Kind::Merge : Write::Kind::Set, ref.path(), fields});
    return *this;
}

WriteBatch& WriteBatch::updateData(const DocumentReference& ref, const Map& fields)
{
    note(ref);
    m_writes.push_back(Write{Write::Kind::Update, ref.path(), fields});
    return *this;
}

WriteBatch& WriteBatch::deleteDocument(const DocumentReference& ref)
{
    note(ref);
    m_writes.push_back(Write{Write::Kind::Delete, ref.path(), {}});
    return *this;
}

int WriteBatch::size() const
{
    return int(m_writes.size());
}

void WriteBatch::commit(ErrorCallback completion)
{
    if (m_committed) {
        if (completion)
            m_db->d()->post([completion] {
                completion(Error{Error::Code::FailedPrecondition,
                                 QStringLiteral("Dieser Schreibstapel wurde bereits gespeichert.")});
            });
        return;
    }
    m_committed = true;
    if (m_refusal) {
        // Nothing of the batch is written when one of its references is refused.
        if (completion)
            m_db->d()->post([completion, text = *m_refusal] { completion(refusedError(text)); });
        return;
    }
    std::vector<Mutation> writes;
    writes.reserve(m_writes.size());
    for (const Write& w : m_writes) {
        Mutation::Kind kind = Mutation::Kind::Set;
        switch (w.kind) {
        case Write::Kind::Set: kind = Mutation::Kind::Set; break;
        case Write::Kind::Merge: kind = Mutation::Kind::Merge; break;
        case Write::Kind::Update: kind = Mutation::Kind::Update; break;
        case Write::Kind::Delete: kind = Mutation::Kind::Delete; break;
        }
        writes.push_back(Mutation{kind, w.path, w.fields, {}});
    }
    m_db->d()->write(std::move(writes), std::move(completion));
}

// ---- database ----

namespace {
Database* g_instance = nullptr;
}

Database::Database(std::shared_ptr<Transport> transport, Options options, QObject* parent)
    : QObject(parent), m_d(std::make_unique<DatabasePrivate>(this, std::move(transport), std::move(options)))
{
}

Database::~Database()
{
    if (g_instance == this)
        g_instance = nullptr;
}

Database& Database::instance()
{
    if (!g_instance) {
        // Without a host that set one up, a private engine in memory serves.
        qWarning().noquote() << "⚠️ Keine Datenbank eingerichtet: verwende eine flüchtige im Arbeitsspeicher";
        static auto engine = std::make_shared<Engine>(Engine::Options{});
        g_instance = new Database(std::make_shared<InProcessTransport>(engine), Options{}, QCoreApplication::instance());
    }
    return *g_instance;
}

bool Database::hasInstance()
{
    return g_instance != nullptr;
}

void Database::setInstance(Database* db)
{
    g_instance = db;
}

CollectionReference Database::collection(const QString& path)
{
    return CollectionReference(this, path);
}

Query Database::collectionGroup(const QString& collectionId)
{
    Query q(this, collectionId);
    q.m_collectionGroup = true;
    return q;
}

DocumentReference Database::document(const QString& path)
{
    return DocumentReference(this, path);
}

WriteBatch Database::batch()
{
    return WriteBatch(this);
}

void Database::runTransaction(TransactionBlock block, ErrorCallback completion)
{
    m_d->runTransaction(std::move(block), std::move(completion));
}

void Database::setAuthUid(const QString& uid)
{
    m_d->setUid(uid);
}

QString Database::authUid() const
{
    return m_d->uid;
}

void Database::setNetworkEnabled(bool enabled)
{
    m_d->setNetworkEnabled(enabled);
}

bool Database::isNetworkEnabled() const
{
    return m_d->networkEnabled;
}

void Database::setHoldAcknowledgements(bool hold)
{
    m_d->setHoldAcknowledgements(hold);
}

std::optional<QString> Database::checkPath(const QString& path, bool document)
{
    return mutations::pathError(path, document);
}

bool Database::isValidId(const QString& id)
{
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String("..") || id.contains(QLatin1Char('/')))
        return false;
    for (qsizetype i = 0; i < id.size(); ++i) {
        const QChar c = id.at(i);
        if (c.isHighSurrogate() && i + 1 < id.size() && id.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return false;
    }
    return id.toUtf8().size() <= 1500;
}

QString Database::generateId()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString id;
    id.reserve(20);
    auto* rng = QRandomGenerator::system();
    for (int i = 0; i < 20; ++i)
        id.append(QLatin1Char(alphabet[rng->bounded(62)]));
    return id;
}

} // namespace docdb
