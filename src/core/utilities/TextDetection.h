#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <vector>

// Finds web links, e-mail addresses, postal addresses and "@" mentions in
// message texts. Ranges are in UTF-16 code units of the text.
namespace TextDetection {

struct Range {
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype end() const { return start + length; }
    bool operator==(const Range&) const = default;
};

struct Detected {
    enum class Kind { Link, Address };
    Kind kind = Kind::Link;
    Range range;
    // Links: the address the text names (http for bare host names, mailto:
    // for e-mail addresses). Addresses: empty.
    QUrl url;
};

// Links, e-mail addresses and German postal addresses ("Hauptstraße 5, 12345
// Musterstadt"), in text order, never overlapping.
std::vector<Detected> detectLinksAndAddresses(const QString& text);
// Links and e-mail addresses only.
std::vector<Detected> detectLinks(const QString& text);
// Every "@" token: "@" followed by letters (a-z, A-Z, äöüÄÖÜß), digits, "_",
// "." or "-", whether or not it names a member.
std::vector<Range> detectMentions(const QString& text);

// The map search for a postal address: http://<host>/?q=<address>, the
// address percent-encoded as a URL query value.
QUrl mapSearchUrl(const QString& address, const QString& host);
// The setting that names the map search host, and its value.
inline const QString mapSearchHostKey = QStringLiteral("mapSearchHost");
QString mapSearchHost();

// The web links of a text that get preview cards: http(s) with a host, the
// first of equal URLs only, at most three, in text order.
QList<QUrl> previewUrls(const QString& text);

} // namespace TextDetection
