/*
 * Checks the store behind a church's feed extras, the daily watchword and the newsletter.
 * Listening on a church id fills the values from its document and keeps a copy in the settings,
 * from which a later store can start at once. Uploading checks the PDF, puts it into storage and
 * updates the newsletter fields, with busy holding off a second upload meanwhile. The storage
 * backend is a fake that records its puts, and the test PDFs are built in memory.
 */
#include "../../services/ServiceTestSupport.h"
#include "../services/FakeStorageBackend.h"
#include "core/Settings.h"
#include "viewmodels/feed/ChurchFeedExtrasStore.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>

using namespace service_test;
using testing_support::waitUntil;

namespace {

QByteArray onePagePdf()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    painter.drawText(200, 200, QStringLiteral("Gemeindebrief"));
    // Ending the painter completes the document. Without it the bytes would be returned without
    // the closing parts of the PDF.
    painter.end();
    return bytes;
}

// A small PDF by hand: with `pages` false its page tree is empty; with
// `locked` it carries a standard security handler whose user password is
// not empty.
QByteArray handmadePdf(bool pages, bool locked)
{
    QList<QByteArray> objects;
    objects << "<< /Type /Catalog /Pages 2 0 R >>";
    objects << (pages ? QByteArray("<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
                      : QByteArray("<< /Type /Pages /Kids [] /Count 0 >>"));
    // Written even when the page tree is empty, where nothing refers to it. This keeps the
    // numbering fixed, so the security dictionary is object 4 as the trailer's /Encrypt entry
    // expects.
    objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
    if (locked)
        objects << "<< /Filter /Standard /V 1 /R 2 /O <" + QByteArray(64, 'a') + "> /U <" + QByteArray(64, 'b') +
                       "> /P -4 >>";
    QByteArray out = "%PDF-1.4\n";
    QList<int> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, since the cross-reference table needs
        // the byte where the object begins.
        offsets << out.size();
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const int xref = out.size();
    // The count includes the free entry 0: three objects give "0 4", followed by that entry and
    // three more.
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (int o : offsets)
        out += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R";
    // The standard security handler uses the file's /ID when it derives the key, so a locked file
    // needs one.
    if (locked)
        out += " /Encrypt 4 0 R /ID [<0123456789abcdef0123456789abcdef> <0123456789abcdef0123456789abcdef>]";
    out += " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// The file is closed when f goes out of scope, so its content is on disk before a caller opens the
// returned path.
QString writeFile(const testing_support::TempDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile f(dir.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return f.fileName();
}

class ExtrasStoreTest : public ServiceTest {
protected:
    void SetUp() override
    {
        // Settings are shared by the process. A copy left by an earlier test would give a new
        // store values before its first snapshot.
        Settings::shared().removeKeysWithPrefix("feedExtras_");
        m_backend = std::make_shared<FakeStorageBackend>();
        m_storage = std::make_unique<StorageService>(m_backend);
    }
    std::unique_ptr<ChurchFeedExtrasStore> makeStore(DatabaseService& service)
    {
        return std::make_unique<ChurchFeedExtrasStore>(&service.db(), m_storage.get());
    }
    std::shared_ptr<FakeStorageBackend> m_backend;
    // Stores get this as a raw pointer. They are locals of the test bodies, so they are gone
    // before the fixture releases the service.
    std::unique_ptr<StorageService> m_storage;
    testing_support::TempDir m_dir;
};

} // namespace

TEST_F(ExtrasStoreTest, TypedDefaultsAndSettingsCopy)
{
    auto& a = client("a");
    put("profiles/a", {{"churchId", "c1"}, {"role", "member"}}); // the feed's settings are its members'
    put("churches/c1", {{"name", "Gemeinde"}, {"newsletterEnabled", "ja"}});
    auto store = makeStore(a);
    store->listen("c1");
    EXPECT_FALSE(store->dailyEnabled());
    // The values expected here equal the defaults and cannot show that the snapshot has arrived.
    // The settings copy can, since it did not exist before.
    ASSERT_TRUE(waitUntil([&] { return Settings::shared().contains(ChurchFeedExtrasStore::settingsKey("c1")); }));
    EXPECT_FALSE(store->newsletterEnabled()) << "a text is no Boolean";
    EXPECT_FALSE(store->newsletterURL().has_value());
    EXPECT_EQ(store->newsletterName(), "Gemeindebrief");
    const QVariantMap copy = Settings::shared().value(ChurchFeedExtrasStore::settingsKey("c1")).toMap();
    // The missing URL gets no key, while the name is stored with its default. QVariantMap returns
    // its keys sorted.
    EXPECT_EQ(copy.keys(), (QStringList{"dailyWatchwordEnabled", "newsletterEnabled", "newsletterName"}));
    EXPECT_TRUE(store->isListening());

    // A second store starts from the copy at once.
    put("churches/c1", {{"dailyWatchwordEnabled", true}, {"newsletterEnabled", true},
                        {"newsletterURL", "https://x.de/a.pdf"}, {"newsletterName", "März.pdf"}});
    ASSERT_TRUE(waitUntil([&] { return store->showsNewsletterTile() && store->dailyEnabled(); }));
    auto second = makeStore(a);
    second->listen("c1");
    EXPECT_TRUE(second->showsNewsletterTile());
    EXPECT_EQ(second->newsletterName(), "März.pdf");
}

TEST_F(ExtrasStoreTest, SameIdKeepsListenerOtherIdResetsAndDropsLateSnapshots)
{
    auto& a = client("a");
    put("profiles/a", {{"churchId", "c1"}, {"role", "member"}});
    put("churches/c1", {{"dailyWatchwordEnabled", true}});
    put("churches/c2", {{"name", "Andere"}});
    auto store = makeStore(a);
    store->listen("c1");
    ASSERT_TRUE(waitUntil([&] { return store->dailyEnabled(); }));
    store->listen("c1");
    EXPECT_TRUE(store->dailyEnabled()) << "the same id changes nothing";
    put("churches/c1", {{"dailyWatchwordEnabled", false}});
    store->listen("c2"); // the snapshot of c1 may still be queued
    EXPECT_FALSE(store->dailyEnabled());
    // Writes true on purpose: if the store still accepted snapshots of c1, the flag would flip
    // once the events are drained.
    put("churches/c1", {{"dailyWatchwordEnabled", true}});
    testing_support::drainEvents();
    EXPECT_FALSE(store->dailyEnabled());
    EXPECT_EQ(store->churchId(), "c2");
}

TEST_F(ExtrasStoreTest, FileChecksUseOneMessage)
{
    const QByteArray pdf = onePagePdf();
    QByteArray exact = pdf;
    // Spaces after the end marker bring the file to the exact limit and leave it readable, so size
    // alone separates this case from the next.
    exact.append(QByteArray(ChurchFeedExtrasStore::maxFileSize - pdf.size(), ' '));
    QByteArray tooLarge = exact + " ";
    struct Case {
        const char* name;
        QByteArray bytes;
        bool accepted;
    };
    // The handmade file with one page is the control: it is accepted, so the other two handmade
    // files are refused for the empty tree and the password, not for their construction.
    const Case cases[] = {
        {"exactly 50 MiB", exact, true},
        {"one byte more", tooLarge, false},
        {"no pages", handmadePdf(false, false), false},
        {"password", handmadePdf(true, true), false},
        {"not a pdf", "hallo", false},
        {"handmade one page", handmadePdf(true, false), true},
    };
    for (const auto& c : cases) {
        const QString path = writeFile(m_dir, QString::fromUtf8(c.name) + ".pdf", c.bytes);
        EXPECT_EQ(ChurchFeedExtrasStore::checkedPdf(path).has_value(), c.accepted) << c.name;
        QFile::remove(path);
    }
    EXPECT_FALSE(ChurchFeedExtrasStore::checkedPdf(m_dir.filePath("fehlt.pdf")).has_value());

    auto& a = client("a");
    put("churches/c1", {{"name", "Gemeinde"}});
    auto store = makeStore(a);
    store->listen("c1");
    store->upload(writeFile(m_dir, "kaputt.pdf", "hallo"));
    // Read without waiting, because a refused file is reported within upload itself and nothing
    // goes to storage.
    EXPECT_EQ(store->error(), ChurchFeedExtrasStore::refusedFileText);
    EXPECT_FALSE(store->busy());
    EXPECT_TRUE(m_backend->puts.empty());
}

TEST_F(ExtrasStoreTest, TwoUploadsGiveTwoPaths)
{
    auto& a = client("a");
    put("churches/c1", {{"name", "Gemeinde"}});
    put("profiles/a", profileDoc("Anna", {{"churchId", "c1"},
                                          {"customPermissions", docdb::Map{{"canEditChurchDetails", true}}}}));
    auto store = makeStore(a);
    store->listen("c1");
    const QString first = writeFile(m_dir, "Januar.pdf", onePagePdf());
    const QString second = writeFile(m_dir, "Februar.pdf", onePagePdf());
    store->upload(first);
    EXPECT_TRUE(store->busy());
    store->upload(second); // ignored while busy
    // Waits for busy to clear as well as for the name, since an upload started while busy would be
    // ignored again.
    ASSERT_TRUE(waitUntil([&] { return !store->busy() && store->newsletterName() == "Januar.pdf"; }));
    store->upload(second);
    ASSERT_TRUE(waitUntil([&] { return !store->busy() && store->newsletterName() == "Februar.pdf"; }));
    // Three calls, two puts: the one made while busy left no trace.
    ASSERT_EQ(m_backend->puts.size(), 2u);
    EXPECT_NE(m_backend->puts[0].path, m_backend->puts[1].path);
    EXPECT_TRUE(m_backend->puts[1].path.startsWith("church_documents/c1/"));
    EXPECT_TRUE(m_backend->puts[1].path.endsWith(".pdf"));
    EXPECT_EQ(m_backend->puts[1].metadata.contentType, "application/pdf");
    EXPECT_TRUE(store->newsletterEnabled());
    // The path appears percent-encoded in the URL, with its slashes as %2F, so it is encoded the
    // same way before comparing.
    EXPECT_TRUE(store->newsletterURL()->contains(QUrl::toPercentEncoding(m_backend->puts[1].path)));
}

TEST_F(ExtrasStoreTest, FailedWriteKeepsSettings)
{
    auto& a = client("a");
    auto store = makeStore(a);
    store->listen("missing"); // no document: the update fails
    bool done = false;
    // The callback has to run after a failure too, otherwise a caller waiting for it would hang.
    store->update({{"dailyWatchwordEnabled", true}}, [&] { done = true; });
    EXPECT_TRUE(store->busy());
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(store->busy());
    EXPECT_TRUE(store->error().has_value());
    // The requested value must not remain after the failed write.
    EXPECT_FALSE(store->dailyEnabled());
}
