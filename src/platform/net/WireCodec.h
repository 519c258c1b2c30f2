#pragma once

// The wire form of the document database messages: every frame is one CBOR
// map, the envelope {"v": version, "k": kind, ...}. Values keep their exact
// kind (integer and double stay apart, timestamps keep their nanoseconds,
// bytes stay bytes) and write sentinels travel as tagged items.
//
// Decoding is strict: anything that is not exactly this form (bad CBOR,
// trailing bytes, unknown kind or type, another version, a field of the wrong
// type, nesting deeper than kMaxDepth) gives nothing and a reason.

#include "platform/docdb/Protocol.h"
#include "platform/messaging/MessagingEngine.h"

#include <QByteArray>
#include <QCborValue>
#include <QString>

#include <optional>

namespace net {

inline constexpr int kWireVersion = 1;
// Values nested deeper than this are refused (documents allow 20 levels).
inline constexpr int kMaxDepth = 32;
// The values one client frame may hold (every CBOR item, at every level),
// counted before it is decoded: a frame of millions of one-byte values would
// cost seconds to decode and many times its size to hold.
inline constexpr qsizetype kMaxClientFrameValues = 250'000;

// CBOR tags of the value kinds CBOR has no item for.
inline constexpr quint64 kTagExtendedTime = 1001; // {1: seconds, -9: nanoseconds}
inline constexpr quint64 kTagSentinel = 48'611;    // [name, elements...]

// What a client sends: a database message, or the ID token of the account
// the connection acts for (empty: nobody is signed in).
struct ClientFrame {
    enum class Kind { Message, Token };
    Kind kind = Kind::Message;
    docdb::ClientMessage message;
    QString idToken;
};

// What the host sends: a database message, the answer to a token (the
// verified uid, or the error that refused it) or a push for this device.
struct ServerFrame {
    enum class Kind { Message, TokenAccepted, TokenRefused, Push };
    Kind kind = Kind::Message;
    docdb::ServerMessage message;
    QString uid;                       // TokenAccepted
    std::optional<docdb::Error> error; // TokenRefused
    messaging::Push push;              // Push
};

QByteArray encode(const ClientFrame& frame);
QByteArray encode(const ServerFrame& frame);
std::optional<ClientFrame> decodeClientFrame(const QByteArray& bytes, QString* error = nullptr);
std::optional<ServerFrame> decodeServerFrame(const QByteArray& bytes, QString* error = nullptr);

// One field value as a CBOR item, and back (nothing when it is not one).
QCborValue encodeValue(const docdb::Value& value);
std::optional<docdb::Value> decodeValue(const QCborValue& item, QString* error = nullptr);

} // namespace net
