#pragma once

#include "platform/net/WireCodec.h"

#include <QString>

#include <bit>

namespace net_test {

// A self-signed certificate for localhost and 127.0.0.1 (P-256, valid for a
// century), made for this test only.
inline const char* const kTestCertificate =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBmzCCAUGgAwIBAgIUeLEFM1CpueTZWl+cSQEsM4xSRBcwCgYIKoZIzj0EAwIw\n"
    "FDESMBAGA1UEAwwJbG9jYWxob3N0MCAXDTI2MTIxNjE5NTM0MloYDzIxMjYxMTIy\n"
    "MTk1MzQyWjAUMRIwEAYDVQQDDAlsb2NhbGhvc3QwWTATBgcqhkjOPQIBBggqhkjO\n"
    "PQMBBwNCAAQVxcLCGWpMTsAsXrwiG+cfjaJouC2ednGHR+D5IHobEFTqGJ4DGlag\n"
    "DMQYuCFiP08x0a4faNBkvl7LJ8E1FEqKo28wbTAdBgNVHQ4EFgQUibsky2HJtHsb\n"
    "Ldvi5vxXW+6OuJkwHwYDVR0jBBgwFoAUibsky2HJtHsbLdvi5vxXW+6OuJkwDwYD\n"
    "VR0TAQH/BAUwAwEB/zAaBgNVHREEEzARgglsb2NhbGhvc3SHBH8AAAEwCgYIKoZI\n"
    "zj0EAwIDSAAwRQIhAK4ZllFlMoF90wlH1PzhCB/AzwtafyPM9SgZmlxRG2kVAiA8\n"
    "8olpu9l7STI/knC0NsWmawAkEpGQCAXci9r4OWREow==\n"
    "-----END CERTIFICATE-----\n";
inline const char* const kTestKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgXBqU7Ta0FyInOeDw\n"
    "HtTjTiFRGHLAMNlVQUdfb9HGaC2hRANCAAQVxcLCGWpMTsAsXrwiG+cfjaJouC2e\n"
    "dnGHR+D5IHobEFTqGJ4DGlagDMQYuCFiP08x0a4faNBkvl7LJ8E1FEqK\n"
    "-----END PRIVATE KEY-----\n";


// Exact equality: the kind must match too (an integer 1 is not a double 1.0),
// doubles compare by their bits (so NaN equals NaN and -0.0 differs from 0.0).
inline bool sameValue(const docdb::Value& a, const docdb::Value& b);

inline bool sameMap(const docdb::Map& a, const docdb::Map& b)
{
    if (a.size() != b.size())
        return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->first != j->first || !sameValue(i->second, j->second))
            return false;
    return true;
}

inline bool sameArray(const docdb::Array& a, const docdb::Array& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!sameValue(a[i], b[i]))
            return false;
    return true;
}

inline bool sameValue(const docdb::Value& a, const docdb::Value& b)
{
    using K = docdb::Value::Kind;
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case K::Double: return std::bit_cast<uint64_t>(a.toDouble()) == std::bit_cast<uint64_t>(b.toDouble());
    case K::Array: return sameArray(a.toArray(), b.toArray());
    case K::Map: return sameMap(a.toMap(), b.toMap());
    case K::Sentinel:
        return a.sentinel() == b.sentinel()
            && (a.sentinel() == docdb::Sentinel::ServerTimestamp || a.sentinel() == docdb::Sentinel::Delete
                || sameArray(a.sentinelElements(), b.sentinelElements()));
    default: return a == b;
    }
}

inline bool sameQuery(const docdb::QuerySpec& a, const docdb::QuerySpec& b)
{
    if (a.collectionPath != b.collectionPath || a.collectionGroup != b.collectionGroup || a.filters.size() != b.filters.size()
        || a.orders.size() != b.orders.size() || a.limit != b.limit || a.startAfterId != b.startAfterId
        || a.startAfter.has_value() != b.startAfter.has_value())
        return false;
    for (size_t i = 0; i < a.filters.size(); ++i)
        if (a.filters[i].field != b.filters[i].field || a.filters[i].op != b.filters[i].op
            || !sameValue(a.filters[i].value, b.filters[i].value))
            return false;
    for (size_t i = 0; i < a.orders.size(); ++i)
        if (a.orders[i].field != b.orders[i].field || a.orders[i].descending != b.orders[i].descending)
            return false;
    return !a.startAfter || sameArray(*a.startAfter, *b.startAfter);
}

inline bool sameDocuments(const std::vector<docdb::StoredDocument>& a, const std::vector<docdb::StoredDocument>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].path != b[i].path || a[i].exists != b[i].exists || !sameMap(a[i].fields, b[i].fields)
            || a[i].createTime != b[i].createTime || a[i].updateTime != b[i].updateTime)
            return false;
    return true;
}

inline bool sameClientMessage(const docdb::ClientMessage& a, const docdb::ClientMessage& b)
{
    if (a.type != b.type || a.requestId != b.requestId || a.uid != b.uid || a.path != b.path
        || a.clientId != b.clientId || a.batchId != b.batchId || a.query.has_value() != b.query.has_value()
        || a.writes.size() != b.writes.size())
        return false;
    if (a.query && !sameQuery(*a.query, *b.query))
        return false;
    for (size_t i = 0; i < a.writes.size(); ++i) {
        const auto &x = a.writes[i], &y = b.writes[i];
        if (x.kind != y.kind || x.path != y.path || !sameMap(x.fields, y.fields)
            || x.precondition.kind != y.precondition.kind || x.precondition.updateTime != y.precondition.updateTime)
            return false;
    }
    return true;
}

inline bool sameServerMessage(const docdb::ServerMessage& a, const docdb::ServerMessage& b)
{
    return a.type == b.type && a.requestId == b.requestId && a.error == b.error && a.reset == b.reset
        && a.commitTime == b.commitTime && sameDocuments(a.documents, b.documents)
        && sameDocuments(a.removed, b.removed);
}

} // namespace net_test
