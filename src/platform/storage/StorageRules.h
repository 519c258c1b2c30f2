#pragma once

// Who may read, upload, replace and delete which stored file. Object paths
// follow fixed patterns, and each pattern names the document the file belongs
// to; the decision is the document rules' own (docdb::AccessRules), asked
// about that document with the host's reads of the engine. The storage
// section of docs/access-rules.md is the reference; one function per pattern
// in StorageRules.cpp follows its row. Thread-safe; calls block on the engine
// (never call them on the engine's thread).

#include "platform/docdb/AccessRules.h"

#include <QString>

#include <memory>

namespace storage {

class StorageEngine;

// The chat whose picture "group_images/<name>" is: a direct chat's whole id
// ("direct_<a>_<b>", account ids hold no '_'), else what comes before the
// first '_'. Empty: the name names no chat.
QString chatOfPicture(const QString& name);

class StorageRules {
public:
    enum class Action {
        Read,    // metadata (with its download token) and the file
        Create,  // upload to a path where nothing is stored
        Replace, // upload over a stored object
        Delete,
    };

    struct Decision {
        bool allowed = false;
        // The congregation whose quota the file counts against (empty: none known).
        QString church;
        // Something any member may upload (no right needed): it counts also
        // against the uploader's share of the congregation's space.
        bool memberShare = false;
    };

    StorageRules(std::shared_ptr<docdb::Engine> documents, docdb::AccessRules::Clock clock = {});
    // `files`: the stored files, whose download addresses tell which
    // documents name a file whose path names none (a shared event's
    // picture, a channel's picture). Without it such a file is its
    // uploader's alone.
    StorageRules(std::shared_ptr<docdb::Engine> documents, std::shared_ptr<StorageEngine> files,
                 docdb::AccessRules::Clock clock = {});

    // `owner`: the account that uploaded the stored object (empty when none
    // is stored or it was stored by the host).
    Decision decide(const QString& uid, const QString& path, Action action, const QString& owner) const;

private:
    std::shared_ptr<docdb::Engine> m_documents;
    std::shared_ptr<StorageEngine> m_files;
    std::shared_ptr<docdb::AccessRules> m_rules;
};

} // namespace storage
