#pragma once

// Clears away what nobody present can reach any more, so that it stops
// counting in its congregation's space and its writers' shares:
// - a chat of a congregation none of whose members still belongs to it (a
//   profile names the chat's congregation), with everything below it and its
//   files (chat files, shared files, its picture). A channel's chat stays
//   while its channel is there (every member of the congregation may join
//   it); a chat stored without a congregation keeps its listed members;
// - what a chat that is gone left below it, and its files;
// - a channel none of whose people (members, writers, owner, the members and
//   admins of its chats) still belongs to its congregation, with its chats,
//   their content and files, its join requests and its picture;
// - a file whose path names only its congregation (a picture of an event
//   shared into a chat, a channel's picture) once no document names it any
//   more (the event, a chat's card, the channel, its chat).
// The commit that makes the last member absent (a profile leaving the
// congregation or deleted, a member removed from or leaving a chat) and the
// deletion of a chat start a sweep; so does a start of the host, for what a
// run stopped half-way left. A chat to be cleared is first marked (deletion
// begun, no members left listed) in a commit that holds only while every
// member it names is still absent, so that the decision and the mark are one
// step: nobody who is present loses what they can read (a channel is marked
// with its chats in one such commit). Then what lies below
// it goes in commits of at most 500 deletions, each its own turn of the
// sweeper's thread, off the engine's path of members' requests; then its
// files, except those another document still names (a file shared into or
// forwarded to another chat), and the chat itself. Whether a document names
// a file is looked up by its address (the store indexes the fields holding
// one), and the look and the removal are one step between two commits, so
// that no document written meanwhile names a removed file.

#include "platform/docdb/Protocol.h"

#include <QObject>
#include <QThread>

#include <memory>

#include <functional>

namespace docdb {
class DocumentReader;
class Engine;
}
namespace storage {
class StorageEngine;
}

namespace host {

class ChatSweeper : public QObject {
    Q_OBJECT
public:
    ChatSweeper(std::shared_ptr<docdb::Engine> documents, std::shared_ptr<storage::StorageEngine> files,
                QObject* parent = nullptr);
    ~ChatSweeper() override; // stops the sweeper's thread; what is left is found at the next start

    // Follows the commit feed and looks once for what a run stopped half-way
    // left (chats marked for deletion, content below chats that are gone).
    void start();

    // Whether the sweeper has taken in every commit up to `commitTime` and
    // swept all it found (tests wait for it). Any thread.
    bool caughtUpWith(const docdb::Timestamp& commitTime) const;

    // Tests: runs inside the step that decides whether a file goes, once
    // the look found no document naming it and before it is removed; no
    // commit lands meanwhile (`reader` reads the store as the step sees it).
    void setWhileDeciding(std::function<void(const QString& path, const docdb::DocumentReader& reader)> hook);

    // The account the sweeper's own commits name in the commit feed.
    static QString author();
    // Deletions per commit, as the app's own deletes.
    static constexpr int kPage = 500;

private:
    class Worker;
    QThread m_thread;
    Worker* m_worker = nullptr;
};

} // namespace host
