#pragma once

// The demo congregation of "brisvaner-admin demo", split by area: the base
// (AdminCommands.cpp) makes the members, the congregation, its channel, chats,
// posts, rooms and events and then hands a DemoContext to each area's
// function below, which adds its own documents and files. Everything lands in
// one commit at the end.

#include "platform/docdb/Protocol.h"
#include "platform/docdb/Value.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

namespace host {

class Host;

struct DemoMember {
    const char* email;
    const char* name;
    const char* role;
    QString uid;
    QString displayName() const { return QString::fromUtf8(name); }
};

struct DemoContext {
    Host& host;
    QString churchId;
    QString churchName;
    QDateTime now;
    docdb::Timestamp created;
    // founder (Johanna Weber), admin (Thomas Keller), Miriam Schulz,
    // Daniel Hoffmann, Ruth Becker.
    DemoMember* founder;
    DemoMember* admin;
    DemoMember* miriam;
    DemoMember* daniel;
    DemoMember* ruth;
    QStringList everyone;
    // The channel "Ankündigungen" and its chat group, the group
    // "Lobpreisteam" and the direct chat of founder and admin.
    QString channelId;
    QString channelChatId;
    QString worshipGroupId;
    QString directChatId;
    // Rooms "Gemeindesaal" and "Jugendraum".
    QString hallRoomId;
    QString youthRoomId;
    std::vector<docdb::Mutation>& writes;

    // A full set of a document at `path`.
    void set(const QString& path, docdb::Map fields);
    // A merge into the document at `path`.
    void merge(const QString& path, docdb::Map fields);
    // The local time `days` from today at hour:minute.
    docdb::Timestamp at(int days, int hour, int minute = 0) const;
    // Stores `bytes` in the file storage at `path` and returns its download
    // URL (stable across restarts of the host); nullopt with *error set.
    std::optional<QUrl> storeFile(const QString& path, const QByteArray& bytes, const QString& contentType,
                                  QString* error = nullptr);
};

// Each area adds its demo content; a returned text is a German error that
// stops the demo load. Areas are called in this order.
using DemoArea = std::optional<QString> (*)(DemoContext&);
std::vector<DemoArea> demoAreas();

} // namespace host
