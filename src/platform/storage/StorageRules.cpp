#include "platform/storage/StorageRules.h"

#include "platform/docdb/Engine.h"
#include "platform/storage/StorageEngine.h"

namespace storage {

using docdb::Map;
using docdb::Value;
using Action = StorageRules::Action;
using Decision = StorageRules::Decision;

namespace {

// The engine's stored documents, read by the host: what the document rules
// look at when they are asked about a file.
class EngineReader : public docdb::DocumentReader {
public:
    explicit EngineReader(docdb::Engine& engine) : m_engine(engine) { }
    const Map* stored(const QString& path) const override
    {
        auto it = m_cache.find(path);
        if (it == m_cache.end())
            it = m_cache.emplace(path, m_engine.readDocumentAndWait(path)).first;
        return it->second.exists ? &it->second.fields.get() : nullptr;
    }
    const Map* read(const QString& path) const override { return stored(path); }
    std::vector<docdb::StoredDocument> query(const docdb::QuerySpec& query) const override
    {
        return m_engine.runQueryAndWait(query);
    }

private:
    docdb::Engine& m_engine;
    mutable std::map<QString, docdb::StoredDocument> m_cache; // lent out while the reader lives
};

QString textOf(const Map* document, const QString& key)
{
    if (!document)
        return {};
    const auto it = document->find(key);
    return it != document->end() && it->second.isString() ? it->second.toString() : QString();
}

// One decision: the account, the document rules and the engine's documents.
struct Ask {
    const QString& uid;
    docdb::AccessRules& rules;
    EngineReader reader;
    Action action;
    const QString& owner;
    StorageEngine* files;
    const QString& filePath;

    bool mayRead(const QString& path)
    {
        docdb::StoredDocument document;
        document.path = path;
        if (const Map* fields = reader.stored(path)) {
            document.exists = true;
            document.fields = *fields;
        }
        return rules.canReadDocument(uid, document, reader);
    }
    // Whether the rules would let the account make this change.
    bool mayCommit(const QString& path, std::optional<Map> before, std::optional<Map> after)
    {
        return !rules.authorizeCommit(uid, {docdb::CommittedChange{path, std::move(before), std::move(after)}}, reader);
    }
    bool memberOfChurch(const QString& church) { return mayRead(QStringLiteral("churches/%1/rooms/_").arg(church)); }
    bool memberOfGroup(const QString& group) { return mayRead(QStringLiteral("groups/%1/messages/_").arg(group)); }
    // Whether the account may rename a stored document (change its details).
    bool mayRename(const QString& path)
    {
        const Map* stored = reader.stored(path);
        if (!stored)
            return false;
        Map renamed = *stored;
        renamed[QStringLiteral("name")] = Value(textOf(stored, QStringLiteral("name")) + QStringLiteral(" "));
        return mayCommit(path, *stored, renamed);
    }
    // Admins of a chat change its name and picture (everyone in a chat without admins).
    bool adminOfGroup(const QString& group) { return mayRename(QStringLiteral("groups/") + group); }
    // The rights of a member, asked as the commits that need them.
    bool postsNews(const QString& church)
    {
        return mayCommit(QStringLiteral("posts/_storage_probe"), std::nullopt,
                         Map{{QStringLiteral("churchId"), Value(church)}, {QStringLiteral("authorId"), Value(uid)}});
    }
    bool editsCalendar(const QString& church)
    {
        return mayCommit(QStringLiteral("churches/%1/events/_storage_probe").arg(church), std::nullopt,
                         Map{{QStringLiteral("churchId"), Value(church)}});
    }
    bool createsChannels(const QString& church)
    {
        return mayCommit(QStringLiteral("channels/_storage_probe"), std::nullopt,
                         Map{{QStringLiteral("churchId"), Value(church)}, {QStringLiteral("createdBy"), Value(uid)}});
    }
    bool editsChurchDetails(const QString& church) { return mayRename(QStringLiteral("churches/") + church); }
    QString churchOfProfile(const QString& profile)
    {
        return textOf(reader.stored(QStringLiteral("profiles/") + profile), QStringLiteral("churchId"));
    }
    QString churchOfGroup(const QString& group)
    {
        const QString church = textOf(reader.stored(QStringLiteral("groups/") + group), QStringLiteral("churchId"));
        return church.isEmpty() ? churchOfProfile(uid) : church;
    }
    bool ownsStored() const { return !owner.isEmpty() && owner == uid; }
    // A file that belongs to one document (a post's media, an event's cover)
    // is read with that document while it is stored; before it is made and
    // once it is gone, only by who uploaded the file.
    bool namedByStored(const QString& path)
    {
        return (!path.isEmpty() && reader.stored(path) && mayRead(path)) || ownsStored();
    }
    // The addresses documents name the stored file by (its download URL,
    // as written and fully encoded); none when nothing is stored.
    const QStringList& addresses()
    {
        if (!m_addressesRead) {
            m_addressesRead = true;
            if (files)
                if (const auto metadata = files->metadata(filePath)) {
                    const QUrl url = files->downloadUrl(*metadata);
                    m_addresses << url.toString() << url.toString(QUrl::FullyEncoded);
                    m_addresses.removeDuplicates();
                }
        }
        return m_addresses;
    }
    // Whether a stored document of `collection` names the file in `field`
    // (equal, or an element of a list) and the account may read it. Only
    // documents matching `only` as well count (the file's congregation, the
    // chats listing the account): those the index finds first may be any
    // others' naming the same address, and must never hide the one that
    // counts. A few of those that match are looked at: what a check costs
    // never grows with the documents of a congregation.
    bool namedIn(const QString& collection, const QString& field, docdb::QueryFilter::Op op,
                 const std::vector<docdb::QueryFilter>& only = {})
    {
        for (const QString& address : addresses()) {
            docdb::QuerySpec q;
            q.collectionPath = collection;
            q.filters.push_back({field, op, Value(address)});
            for (const docdb::QueryFilter& f : only)
                q.filters.push_back(f);
            q.limit = kNamingDocuments;
            for (const docdb::StoredDocument& d : reader.query(q))
                if (mayRead(d.path))
                    return true;
        }
        return false;
    }
    static docdb::QueryFilter ofChurch(const QString& church)
    {
        return {QStringLiteral("churchId"), docdb::QueryFilter::Op::Equal, Value(church)};
    }
    // A picture of an event shared into a chat of congregation `church` is
    // named by the event in its calendar ("imageUrl") and by the cards of
    // the chats it was shared into (a message's "mediaUrls"); of the
    // messages, those of the congregation's chats listing the account are
    // looked at, the only ones it may read.
    bool sharedEventNamedForMe(const QString& church)
    {
        using Op = docdb::QueryFilter::Op;
        if (addresses().isEmpty())
            return false;
        if (namedIn(QStringLiteral("events"), QStringLiteral("imageUrl"), Op::Equal, {ofChurch(church)}))
            return true;
        docdb::QuerySpec chats;
        chats.collectionPath = QStringLiteral("groups");
        chats.filters.push_back({QStringLiteral("memberIds"), Op::ArrayContains, Value(uid)});
        chats.filters.push_back(ofChurch(church));
        for (const docdb::StoredDocument& chat : reader.query(chats))
            if (namedIn(chat.path + QStringLiteral("/messages"), QStringLiteral("mediaUrls"), Op::ArrayContains))
                return true;
        return false;
    }
    // A channel's picture is named by a channel of its congregation
    // ("logoUrl") and by that channel's chat ("groupImageUrl"), of which
    // those listing the account are looked at (every member reads the
    // channel itself).
    bool channelLogoNamedForMe(const QString& church)
    {
        using Op = docdb::QueryFilter::Op;
        return !addresses().isEmpty()
            && (namedIn(QStringLiteral("channels"), QStringLiteral("logoUrl"), Op::Equal, {ofChurch(church)})
                || namedIn(QStringLiteral("groups"), QStringLiteral("groupImageUrl"), Op::Equal,
                           {ofChurch(church), {QStringLiteral("memberIds"), Op::ArrayContains, Value(uid)}}));
    }
    static constexpr int kNamingDocuments = 8;

    // Marks an upload any member may make as counted in the uploader's share.
    static Decision shared(Decision d)
    {
        d.memberShare = true;
        return d;
    }

    // The common shape: readers read; `mayCreate` uploads anew; the uploader
    // or `mayManage` replace and delete.
    Decision decide(const QString& church, bool mayReadIt, const std::function<bool()>& mayCreate,
                    const std::function<bool()>& mayManage)
    {
        bool allowed = false;
        switch (action) {
        case Action::Read: allowed = mayReadIt; break;
        case Action::Create: allowed = mayReadIt && mayCreate(); break;
        case Action::Replace:
        case Action::Delete: allowed = mayReadIt && (ownsStored() || mayManage()); break;
        }
        return Decision{allowed, church};
    }

    // Filled on first use.
    bool m_addressesRead = false;
    QStringList m_addresses;
};

// The id before the first "_" of a file name ("<id>_<rest>"); empty when there is none.
QString idBeforeUnderscore(const QString& name)
{
    const qsizetype cut = name.indexOf(u'_');
    return cut > 0 ? name.left(cut) : QString();
}

// ---- one function per path pattern ----

// "avatars/<uid>_<name>": the picture of a profile; its own account writes it.
Decision avatarFile(Ask& a, const QStringList& s)
{
    if (s.size() != 2)
        return {};
    const QString profile = idBeforeUnderscore(s[1]);
    if (profile.isEmpty())
        return {};
    const bool self = profile == a.uid;
    return a.shared(a.decide(a.churchOfProfile(profile), a.mayRead(QStringLiteral("profiles/") + profile),
                             [&] { return self; }, [&] { return self; }));
}

// "churches/<c>/feed_files/<post>_<name>": files of a post; "churches/<c>/events/<e>.jpg":
// an event's cover; other files of a congregation belong to its details.
Decision churchFile(Ask& a, const QStringList& s)
{
    if (s.size() < 3)
        return {};
    const QString& church = s[1];
    const bool member = a.memberOfChurch(church);
    // A post's media and an event's cover name their document in the path.
    if (s[2] == u"feed_files" || s[2] == u"events") {
        const bool feed = s[2] == u"feed_files";
        QString document;
        if (s.size() == 4 && feed && !idBeforeUnderscore(s[3]).isEmpty())
            document = QStringLiteral("posts/") + idBeforeUnderscore(s[3]);
        else if (s.size() == 4 && !feed && s[3].size() > 4 && s[3].endsWith(QLatin1String(".jpg")))
            document = QStringLiteral("churches/%1/events/%2").arg(church, s[3].chopped(4));
        const bool readable = a.action == Action::Read ? member && a.namedByStored(document) : member;
        const auto right = [&] { return feed ? a.postsNews(church) : a.editsCalendar(church); };
        return a.decide(church, readable, right, right);
    }
    return a.decide(church, member, [&] { return a.editsChurchDetails(church); },
                    [&] { return a.editsChurchDetails(church); });
}

// "church_documents/<c>/<name>": documents a congregation offers its members.
Decision churchDocument(Ask& a, const QStringList& s)
{
    if (s.size() != 3)
        return {};
    const QString& church = s[1];
    auto editor = [&] { return a.editsChurchDetails(church) || a.postsNews(church); };
    return a.decide(church, a.memberOfChurch(church), editor, editor);
}

// "church_logos/<c>_<name>": shown with the congregation, which everyone signed in sees.
Decision churchLogo(Ask& a, const QStringList& s)
{
    const QString church = s.size() == 2 ? idBeforeUnderscore(s[1]) : QString();
    if (church.isEmpty())
        return {};
    auto editor = [&] { return a.editsChurchDetails(church); };
    return a.decide(church, a.mayRead(QStringLiteral("churches/") + church), editor, editor);
}

// "channel_logos/<c>_<name>": a channel's picture, uploaded by whoever creates
// channels before the channel is made. Its name says nothing of the channel:
// it is read with the channel or its chat that names it, while one is
// stored; before and after, by its uploader only.
Decision channelLogo(Ask& a, const QStringList& s)
{
    const QString church = s.size() == 2 ? idBeforeUnderscore(s[1]) : QString();
    if (church.isEmpty())
        return {};
    const bool member = a.memberOfChurch(church);
    const bool readable = a.action == Action::Create ? member
                                                     : member && (a.ownsStored() || a.channelLogoNamedForMe(church));
    return a.decide(church, readable, [&] { return a.createsChannels(church); },
                    [&] { return a.editsChurchDetails(church); });
}

// "events/<c>/<name>": the picture of an event a member shares into a chat,
// uploaded before the event and its cards are written; its name says nothing
// of them. It is read with a stored document that names it (the event, a
// card in a chat) by who may read that document; before and after, by its
// uploader only. Sharing an event is open to every member: who holds the
// calendar right uploads within the congregation's space, everyone else
// within their own share of it.
Decision sharedEventFile(Ask& a, const QStringList& s)
{
    if (s.size() != 3)
        return {};
    const QString& church = s[1];
    const bool member = a.memberOfChurch(church);
    const bool readable = a.action == Action::Create ? member
                                                     : member && (a.ownsStored() || a.sharedEventNamedForMe(church));
    Decision d = a.decide(church, readable, [&] { return member; }, [&] { return a.editsCalendar(church); });
    if (d.allowed && a.action != Action::Read && !a.editsCalendar(church))
        d.memberShare = true;
    return d;
}

// "chats/<g>/<name>" and "shared_files/<g>/<name>": what members send and share in a chat.
Decision chatFile(Ask& a, const QStringList& s)
{
    if (s.size() != 3)
        return {};
    const QString& group = s[1];
    const bool member = a.memberOfGroup(group);
    // New files come from who may add what they belong to: a message's
    // media from who may post in the chat, a shared file from who may fill
    // its file area (in a channel's chat both are narrower than its members).
    const auto mayAdd = [&] {
        if (s[0] == u"chats")
            return a.mayCommit(QStringLiteral("groups/%1/messages/_storage_probe").arg(group), std::nullopt,
                               Map{{QStringLiteral("senderId"), Value(a.uid)},
                                   {QStringLiteral("sentAt"), Value(docdb::Timestamp::fromDateTime(a.rules.now()))}});
        return a.mayCommit(QStringLiteral("groups/%1/sharedFiles/_storage_probe").arg(group), std::nullopt,
                           Map{{QStringLiteral("uploadedBy"), Value(a.uid)}});
    };
    return a.shared(a.decide(a.churchOfGroup(group), member, [&] { return member && mayAdd(); },
                             [&] { return a.adminOfGroup(group); }));
}

// "group_images/<g>_<name>": a chat's picture, read with the chat, set by its admins.
Decision groupImage(Ask& a, const QStringList& s)
{
    const QString group = s.size() == 2 ? chatOfPicture(s[1]) : QString();
    if (group.isEmpty())
        return {};
    // Every member may make a chat of their own and so be its admin.
    auto admin = [&] { return a.adminOfGroup(group); };
    // Read with the chat while it is there; a picture whose chat is gone (or
    // not made yet) only by who uploaded it.
    const QString chat = QStringLiteral("groups/") + group;
    const bool readable = (a.reader.stored(chat) && a.mayRead(chat)) || a.ownsStored();
    return a.shared(a.decide(a.churchOfGroup(group), readable, admin, admin));
}

} // namespace

QString chatOfPicture(const QString& name)
{
    static const QString direct = QStringLiteral("direct_");
    if (!name.startsWith(direct))
        return idBeforeUnderscore(name);
    // "direct_<a>_<b>_<name>": a chat named "direct" has no picture, so
    // it can never claim a direct chat's.
    const qsizetype first = name.indexOf(u'_', direct.size());
    const qsizetype second = first > direct.size() ? name.indexOf(u'_', first + 1) : -1;
    return second > first + 1 ? name.left(second) : QString();
}

StorageRules::StorageRules(std::shared_ptr<docdb::Engine> documents, docdb::AccessRules::Clock clock)
    : StorageRules(std::move(documents), nullptr, std::move(clock))
{
}

StorageRules::StorageRules(std::shared_ptr<docdb::Engine> documents, std::shared_ptr<StorageEngine> files,
                           docdb::AccessRules::Clock clock)
    : m_documents(std::move(documents))
    , m_files(std::move(files))
    , m_rules(std::make_shared<docdb::AccessRules>(std::move(clock)))
{
}

Decision StorageRules::decide(const QString& uid, const QString& path, Action action, const QString& owner) const
{
    if (uid.isEmpty() || !m_documents)
        return {};
    const QStringList s = path.split(u'/');
    Ask ask{uid, *m_rules, EngineReader(*m_documents), action, owner, m_files.get(), path};
    const QString& top = s.front();
    if (top == u"avatars")
        return avatarFile(ask, s);
    if (top == u"churches")
        return churchFile(ask, s);
    if (top == u"church_documents")
        return churchDocument(ask, s);
    if (top == u"church_logos")
        return churchLogo(ask, s);
    if (top == u"channel_logos")
        return channelLogo(ask, s);
    if (top == u"events")
        return sharedEventFile(ask, s);
    if (top == u"chats" || top == u"shared_files")
        return chatFile(ask, s);
    if (top == u"group_images")
        return groupImage(ask, s);
    return {};
}

} // namespace storage
