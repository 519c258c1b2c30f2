/*
 * Checks what is recognised in German message text: links, postal addresses and mentions, then
 * their merging into spans, the HTML made from these, the choice of preview links and the opening
 * of addresses. Most rules stand in tables, where a row gives a text and the part expected from
 * it. The tests cut that part out of the text by the reported range, so a wrong start or length
 * shows as a wrong string. Ranges count in the QString, not in the UTF-8 bytes of the table.
 */
#include "core/utilities/LinkOpener.h"
#include "core/utilities/MessageTextFormatter.h"
#include "core/utilities/TextDetection.h"

#include <gtest/gtest.h>

namespace {

using TextDetection::Detected;

struct LinkCase {
    const char* text;
    const char* matched; // "" for no link
    const char* url;
};

// GoogleTest finds this overload by the argument's type and prints the text of a failing row
// instead of its raw bytes.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class LinkDetection : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkDetection, FindsTheLinkAndItsAddress)
{
    const QString text = QString::fromUtf8(GetParam().text);
    const std::vector<Detected> links = TextDetection::detectLinks(text);
    if (!*GetParam().matched) {
        // The message is evaluated only when the check fails, that is, when there is a link;
        // front() is not called on an empty list.
        EXPECT_TRUE(links.empty()) << qPrintable(text.mid(links.front().range.start, links.front().range.length));
        return;
    }
    // ASSERT rather than EXPECT, since the lines below index the first entry.
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(text.mid(links[0].range.start, links[0].range.length), QString::fromUtf8(GetParam().matched));
    // Compares the encoded address, which differs from the matched text where a scheme was added
    // or letter case was normalised.
    EXPECT_EQ(QString::fromUtf8(links[0].url.toEncoded()), QString::fromUtf8(GetParam().url));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinkDetection,
    ::testing::Values(
        LinkCase{"Siehe https://example.org/a?b=1.", "https://example.org/a?b=1", "https://example.org/a?b=1"},
        LinkCase{"(Programm: https://x.de/wiki/A_(B))", "https://x.de/wiki/A_(B)", "https://x.de/wiki/A_(B)"},
        LinkCase{"Infos auf www.gemeinde.de!", "www.gemeinde.de", "http://www.gemeinde.de"},
        LinkCase{"gemeinde.de/termine, bitte", "gemeinde.de/termine", "http://gemeinde.de/termine"},
        LinkCase{"Schreib an anna.m@example.de.", "anna.m@example.de", "mailto:anna.m@example.de"},
        LinkCase{"Dateien: ftp://files.example.org/x", "ftp://files.example.org/x", "ftp://files.example.org/x"},
        LinkCase{"HTTPS://Example.org", "HTTPS://Example.org", "https://example.org"},
        LinkCase{"Siehe z.B. Seite 4", "", ""}, LinkCase{"Preis@10 Euro", "", ""},
        LinkCase{"@Anna.Beispiel kommt", "", ""}, LinkCase{"", "", ""}));

struct AddressCase {
    const char* text;
    const char* address; // "" for none
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class AddressDetection : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressDetection, FindsGermanPostalAddresses)
{
    const QString text = QString::fromUtf8(GetParam().text);
    QStringList addresses;
    // The call returns links as well, so they are filtered out here.
    for (const Detected& found : TextDetection::detectLinksAndAddresses(text)) {
        if (found.kind == Detected::Kind::Address)
            addresses << text.mid(found.range.start, found.range.length);
    }
    if (!*GetParam().address) {
        EXPECT_TRUE(addresses.isEmpty()) << qPrintable(addresses.join(u'|'));
    } else {
        // Comparing whole lists also fails when a second address is found.
        EXPECT_EQ(addresses, QStringList{QString::fromUtf8(GetParam().address)});
    }
}

// Street, house number, five-digit code and town are needed together; the comma may be missing and
// the town may have several words. Words before the street, such as "Gemeindehaus", are left out.
// "Um 5 Uhr kommen 12345 Leute" has both numbers but no street.
INSTANTIATE_TEST_SUITE_P(
    Table, AddressDetection,
    ::testing::Values(
        AddressCase{"Hauptstraße 5, 12345 Musterstadt", "Hauptstraße 5, 12345 Musterstadt"},
        AddressCase{"Wir treffen uns in der Hauptstraße 5, 12345 Musterstadt.", "Hauptstraße 5, 12345 Musterstadt"},
        AddressCase{"Berliner Straße 12a, 10115 Berlin", "Berliner Straße 12a, 10115 Berlin"},
        AddressCase{"Adresse: Am Markt 3 54321 Kleinstadt", "Am Markt 3 54321 Kleinstadt"},
        AddressCase{"Frankfurter Allee 1, 60311 Frankfurt am Main", "Frankfurter Allee 1, 60311 Frankfurt am Main"},
        AddressCase{"Gemeindehaus Kirchweg 7, 01234 Dorf", "Kirchweg 7, 01234 Dorf"},
        AddressCase{"Um 5 Uhr kommen 12345 Leute", ""}, AddressCase{"Hauptstraße 5 in Musterstadt", ""}));

struct MentionCase {
    const char* text;
    std::vector<const char*> mentions;
};

void PrintTo(const MentionCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class MentionDetection : public ::testing::TestWithParam<MentionCase> {};

TEST_P(MentionDetection, TakesTheTokenUpToTheFirstCharacterOutsideTheClass)
{
    const QString text = QString::fromUtf8(GetParam().text);
    QStringList found;
    for (const TextDetection::Range& range : TextDetection::detectMentions(text))
        found << text.mid(range.start, range.length);
    QStringList expected;
    for (const char* m : GetParam().mentions)
        expected << QString::fromUtf8(m);
    EXPECT_EQ(found, expected);
}

// Unlike a link, a mention keeps a closing full stop: "@Anna." stays whole. A space or comma ends
// it, a hyphen, an underscore or an umlaut does not. An @ inside a word counts too, so "Preis@10"
// gives "@10", while a lone @ gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, MentionDetection,
    ::testing::Values(MentionCase{"Danke @Anna.", {"@Anna."}}, MentionCase{"@Hans Müller kommt", {"@Hans"}},
                      MentionCase{"Preis@10", {"@10"}}, MentionCase{"@Anne-Marie und @Jürgen", {"@Anne-Marie", "@Jürgen"}},
                      MentionCase{"@Gast_1, @", {"@Gast_1"}}, MentionCase{"keine", {}}));

struct SpanCase {
    const char* text;
    // "L:<text>" for a link, "M:<text>" for a mention, in text order.
    std::vector<const char*> spans;
};

void PrintTo(const SpanCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class MessageSpans : public ::testing::TestWithParam<SpanCase> {};

// Joins kind and text into one string per span, so a single list comparison covers kind, extent
// and order.
TEST_P(MessageSpans, MentionsInsideLinksStayLinks)
{
    const QString text = QString::fromUtf8(GetParam().text);
    QStringList found;
    for (const MessageTextFormatter::Span& span : MessageTextFormatter::spans(text, QStringLiteral("maps.example.org")))
        found << (span.kind == MessageTextFormatter::Span::Kind::Link ? QStringLiteral("L:") : QStringLiteral("M:"))
                + text.mid(span.range.start, span.range.length);
    QStringList expected;
    for (const char* s : GetParam().spans)
        expected << QString::fromUtf8(s);
    EXPECT_EQ(found, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MessageSpans,
    ::testing::Values(
        SpanCase{"Mail an anna@example.de, @Gast", {"L:anna@example.de", "M:@Gast"}},
        SpanCase{"Profil: https://x.de/@anna @anna", {"L:https://x.de/@anna", "M:@anna"}},
        SpanCase{"@Team treffen: Hauptstraße 5, 12345 Musterstadt", {"M:@Team", "L:Hauptstraße 5, 12345 Musterstadt"}},
        SpanCase{"", {}}));

// The host passed to spans becomes the map address, with the found text as its query. Spaces turn
// into %20 and ß into its two UTF-8 bytes, %C3%9F; the "e" after that is the next letter of the
// street.
TEST(MessageSpans, AddressLinksToTheMapSearch)
{
    const QString text = QStringLiteral("Hauptstraße 5, 12345 Musterstadt");
    const auto spans = MessageTextFormatter::spans(text, QStringLiteral("maps.example.org"));
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].url.toEncoded(),
              QByteArray("http://maps.example.org/?q=Hauptstra%C3%9Fe%205,%2012345%20Musterstadt"));
}

TEST(MessageHtml, TextIsNeverReadAsMarkup)
{
    const QString text = QStringLiteral("<b>fett</b> <a href=\"javascript:x\">y</a> @Anna");
    MessageTextFormatter::Style style;
    style.plainText = Qt::black;
    style.link = Qt::blue;
    style.mentionText = Qt::red;
    style.mentionBackground = QColor(255, 0, 0, 40);
    // The spans come from the same text as the HTML, as their ranges index into it.
    const QString html = MessageTextFormatter::html(text, MessageTextFormatter::spans(text, QStringLiteral("m")), style);
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;fett&lt;/b&gt;")));
    // The typed link may appear as readable text, but not as an attribute that a view would
    // follow.
    EXPECT_FALSE(html.contains(QStringLiteral("href=\"javascript")));
    EXPECT_TRUE(html.contains(QStringLiteral("@Anna")));
}

TEST(PreviewUrls, FirstThreeDistinctWebLinksInTextOrder)
{
    EXPECT_EQ(TextDetection::previewUrls(QStringLiteral(
                  "https://a.de https://b.de/x https://a.de www.c.de https://d.de https://e.de")),
              (QList<QUrl>{QUrl(QStringLiteral("https://a.de")), QUrl(QStringLiteral("https://b.de/x")),
                           QUrl(QStringLiteral("http://www.c.de"))}));
    // Addresses count as equal only in the same form: the closing slash makes a second entry.
    EXPECT_EQ(TextDetection::previewUrls(QStringLiteral("https://a.de und https://a.de/")).size(), 2);
    EXPECT_TRUE(TextDetection::previewUrls(QStringLiteral("ftp://a.de/x anna@b.de mailto:c@d.de")).isEmpty());
}

TEST(LinkOpener, OpensOnlyTrustedSchemes)
{
    QList<QUrl> opened;
    // The handler takes the place of the real opening, so the test only records what would have
    // been opened.
    LinkOpener::setHandler([&](const QUrl& url) { opened << url; });
    for (const char* url : {"https://example.org", "http://example.org/a", "mailto:anna@example.de", "tel:+4912345"})
        EXPECT_TRUE(LinkOpener::open(QUrl(QString::fromLatin1(url)))) << url;
    for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "ftp://example.org", "data:text/html,x", "http://"})
        EXPECT_FALSE(LinkOpener::open(QUrl(QString::fromLatin1(url)))) << url;
    // The handler refers to the local list, so it has to be removed before the test ends.
    LinkOpener::setHandler({});
    // Four accepted addresses and no more: the refused ones did not reach the handler.
    EXPECT_EQ(opened.size(), 4);
}

} // namespace
