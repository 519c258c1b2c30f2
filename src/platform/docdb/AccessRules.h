#pragma once

// Who may read and write what in the congregation's documents. The table in
// docs/access-rules.md is the reference; each collection has one function
// here that follows its row. The engine passes the uid of the connection (the
// verified account), never one a client wrote.

#include "platform/docdb/Engine.h"

#include <QDateTime>

#include <functional>

namespace docdb {

class AccessRules : public Rules {
public:
    using Clock = std::function<QDateTime()>;
    // `clock` decides when time-limited rights end; empty: the system clock.
    explicit AccessRules(Clock clock = {});

    std::optional<Error> authorizeRead(const QString& uid, const QString& path, const QuerySpec* query,
                                       const DocumentReader& reader) override;
    bool canReadDocument(const QString& uid, const StoredDocument& document, const DocumentReader& reader) override;
    std::optional<Map> visibleFields(const QString& uid, const StoredDocument& document,
                                     const DocumentReader& reader) override;
    std::optional<Map> partialView(const StoredDocument& document) override;
    std::optional<Error> authorizeCommit(const QString& uid, const std::vector<CommittedChange>& changes,
                                         const DocumentReader& reader) override;

    // The refusal every rule gives.
    static Error denied();
    // The time the rules decide at (a commit asked now is made at it).
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTimeUtc(); }

private:
    Clock m_clock;
};

} // namespace docdb
