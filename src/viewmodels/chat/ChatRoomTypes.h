#pragma once

// Small value types of a chat room: its tabs, the members the composer can
// mention, the tiles of running uploads and the sheets the room opens.

#include <QImage>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

enum class ChatRoomTab { chat, files };

// "Chat", "Dateien".
QString chatRoomTabTitle(ChatRoomTab tab);

// A member offered by the composer's "@" list.
struct MentionMember {
    QString id;
    QString fullName;
    std::optional<QString> avatarUrl;

    bool operator==(const MentionMember&) const = default;
};

enum class PendingUploadState { done, uploading, failed };

// One photo or video of a running pick.
struct PendingMediaItem {
    QUuid id;
    QImage image;
    PendingUploadState state = PendingUploadState::uploading;
    QString url; // set when done
    int pickId = 0;
};

// One file of a running pick.
struct PendingFileItem {
    QUuid id;
    QString name;
    PendingUploadState state = PendingUploadState::uploading;
    QString url;
    int pickId = 0;
};

// A photo or video handed over by the picker: photos as JPEG without
// metadata, videos by their file, read only as they are uploaded.
struct PickedMedia {
    QByteArray data;
    bool isVideo = false;
    QImage preview;    // the tile's picture; a grey square for videos when empty
    QString path = {}; // the video's file; `data` is empty then
};

// A file handed over by the file importer: its bytes, or the path it is
// read from, a chunk at a time, while it is uploaded.
struct PickedFile {
    QString name;                     // last path component
    std::optional<QByteArray> data;   // absent (and no path): the file could not be read
    QString mimeType;                 // empty: "application/octet-stream", or by content when read from `path`
    QString path = {};                // uploaded from the file, one file after another
};

// The sheets and screens a room opens; other parts of the app provide them.
enum class ChatRoomSheet {
    details,
    addMembers,
    forward,
    deleteForMe,
    eventCard,
    location,
    todoList,
    quickActions,
    poll,
    eventDetail,
    photoPicker,
    filePicker,
    filesTab, // the content of the "Dateien" tab
    senderProfile, // the contact card of a message's sender
    newChat,
};

// The quick actions of the composer's plus button, in their declared order.
enum class ChatQuickAction { photoVideo, document, mentionUser, linkChannel, poll, event, location, todo };

#include <QMetaType>
Q_DECLARE_METATYPE(ChatRoomSheet)
