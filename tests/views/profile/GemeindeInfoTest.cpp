/*
 * Checks the church info page in two layers. Table tests pass documents and website texts straight
 * to GemeindeInfo, without a view. Page tests write churches/c1, show a GemeindeInfoView and wait
 * until its state follows, because the read finishes later than show(). Hiding and showing the
 * same view makes it read again while the old values are still in its state, so a test must write
 * the next document before that step.
 */
#include "ProfileTestSupport.h"
#include "views/profile/GemeindeInfoView.h"

#include <QKeySequence>
#include <QPushButton>

using namespace profile_test;
using testing_support::waitUntil;

TEST(GemeindeInfo, SectionsFollowTheTexts)
{
    // One filled field is enough for a section: an empty address with the city "Ulm" still shows
    // the address, and an empty phone number beside an e-mail still shows the contact. Null, a
    // number or a map counts as no text.
    const struct {
        docdb::Map data;
        bool address, contact, website, general;
    } cases[] = {
        {{{"name", "St. Markus"}}, false, false, false, false},
        {{{"address", ""}, {"city", "Ulm"}}, true, false, false, false},
        {{{"phoneNumber", ""}, {"contactEmail", "info@markus.de"}}, false, true, false, false},
        {{{"phoneNumber", 7111234}}, false, false, false, false}, // a number is no text
        {{{"website", "   "}}, false, false, true, false},         // blanks count
        {{{"generalInfo", docdb::Map{{"a", "b"}}}}, false, false, false, false},
        {{{"generalInfo", "Gottesdienst 10 Uhr"}, {"address", docdb::Value()}}, false, false, false, true},
    };
    for (const auto& c : cases) {
        const GemeindeInfo info = GemeindeInfo::fromDocument(c.data);
        EXPECT_EQ(info.showsAddress(), c.address);
        EXPECT_EQ(info.showsContact(), c.contact);
        EXPECT_EQ(info.showsWebsite(), c.website);
        EXPECT_EQ(info.showsGeneralInfo(), c.general);
    }
}

TEST(GemeindeInfo, OnlyWebAddressesBecomeLinks)
{
    const struct {
        const char* website;
        bool link;
    } cases[] = {
        {"https://markus.example", true},
        {"http://markus.example/seite?x=1", true},
        {"HTTPS://Markus.example", true},
        {"markus.example", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"mailto:info@markus.example", false},
        {"https://", false},
        {"kein link", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GemeindeInfo::websiteLink(QString::fromUtf8(c.website)).has_value(), c.link) << c.website;
}

class GemeindeInfoPageTest : public SignedInTest { };

TEST_F(GemeindeInfoPageTest, ReadsOnEveryAppearanceAndKeepsValuesWhenTheDocumentIsGone)
{
    putOwnProfile("c1"); // the contact e-mail and general infos are its members'
    put("churches/c1", {{"name", "St. Markus"},
                        {"address", "Marktplatz 1"},
                        {"city", "Ulm"},
                        {"phoneNumber", "0731 1"},
                        {"contactEmail", "info@markus.example"},
                        {"website", "https://markus.example"},
                        {"generalInfo", "Willkommen"}});
    GemeindeInfoView view("c1", db.get());
    bool closed = false;
    QObject::connect(&view, &GemeindeInfoView::closeRequested, [&] { closed = true; });
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.state().info().churchName == "St. Markus"; }));
    EXPECT_EQ(view.sectionTitles(), (QStringList{"Adresse", "Kontakt", "Website", "Allgemeine Infos"}));

    // A document without any of the keys clears every value.
    put("churches/c1", {{"founderId", "x"}});
    view.hide();
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.state().info().churchName.isEmpty(); }));
    EXPECT_TRUE(view.sectionTitles().isEmpty());

    // A missing document keeps what is shown.
    put("churches/c1", {{"name", "Zurück"}, {"city", "Ulm"}});
    view.hide();
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.state().info().churchName == "Zurück"; }));
    docdb::Mutation remove;
    remove.kind = docdb::Mutation::Kind::Delete;
    remove.path = "churches/c1";
    // The delete must have succeeded before the next show, otherwise the kept name would prove
    // nothing.
    ASSERT_FALSE(engine->applyCommitAndWait({remove}).error);
    view.hide();
    view.show();
    // This condition can't become true, so the call waits out its limit and gives a read that
    // wrongly clears the values time to show itself.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(view.state().info().churchName, "Zurück");
    // The last document had a name and a city, and of these the city alone opens a section.
    EXPECT_EQ(view.sectionTitles(), QStringList{"Adresse"});
    EXPECT_FALSE(closed);
}

TEST_F(GemeindeInfoPageTest, AWebsiteWithAmpersandShowsAsTyped)
{
    // In a Qt button text a single & marks a shortcut: it would vanish from the label and turn the
    // b into a key.
    const QString website = "https://markus.example/?a=1&b=2";
    put("churches/c1", {{"name", "St. Markus"}, {"website", website}});
    GemeindeInfoView view("c1", db.get());
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.state().info().website == website; }));
    QPushButton* link = nullptr;
    // The accessible name holds the plain address, so the button is found without knowing how its
    // text is escaped.
    ASSERT_TRUE(waitUntil([&] {
        for (QPushButton* button : view.findChildren<QPushButton*>())
            if (button->accessibleName() == website)
                link = button;
        return link != nullptr;
    }));
    EXPECT_TRUE(QKeySequence::mnemonic(link->text()).isEmpty());
    // Undoing the escape turns "a=1&&b=2" back into "a=1&b=2". The copy is needed because
    // replace() changes the string in place.
    EXPECT_EQ(QString(link->text()).replace("&&", "&"), website);
}
