/*
 * Runs the shared files screen of a group against a database service, once as a member who may
 * write and once as one who may only read. SetUp() stores a group with one folder and one file,
 * lobby() builds the matching group object, and state() joins both with the fixture's clipboard.
 * Changes arrive through the listener or a later write, so the tests wait with waitUntil() instead
 * of checking at once.
 */
#include "../../services/ServiceTestSupport.h"

#include "services/FileClipboardManager.h"
#include "views/chat/ChatFilesView.h"

#include <QMimeData>
#include <QPushButton>

using namespace service_test;
using testing_support::waitUntil;

namespace {

// Without an argument the group names no file writers at all, which is different from a list that
// leaves someone out.
ChatGroup lobby(std::optional<QStringList> writers = std::nullopt)
{
    ChatGroup g;
    g.id = QStringLiteral("g1");
    g.churchId = QStringLiteral("c1");
    g.name = QStringLiteral("Lobpreisteam");
    g.memberIds = {"anna", "ben"};
    g.adminIds = QStringList{"anna"};
    g.fileWriterIds = writers;
    return g;
}

class ChatFilesViewTest : public ServiceTest {
protected:
    FileClipboardManager clipboard;
    // The context carries plain pointers, so the service must outlive the returned state. All
    // states of a test share one clipboard.
    std::unique_ptr<ChatFilesState> state(DatabaseService& service, const ChatGroup& group)
    {
        ChatFilesContext context;
        context.db = &service;
        context.clipboard = &clipboard;
        return std::make_unique<ChatFilesState>("g1", group, std::nullopt, context);
    }
    void SetUp() override
    {
        put("groups/g1", groupDoc({"anna", "ben"}, {{"adminIds", QStringList{"anna"}}}));
        put("groups/g1/sharedFiles/dir", {{"name", "Noten"}, {"type", "folder"}, {"uploadedBy", "anna"},
                                           {"uploadedAt", at("2026-03-01T10:00:00")}});
        put("groups/g1/sharedFiles/f", {{"name", "Plan.pdf"}, {"type", "file"}, {"uploadedBy", "anna"},
                                         {"uploadedAt", at("2026-03-01T10:00:00")}});
    }
};

QPushButton* button(QWidget& root, const QString& text)
{
    for (auto* b : root.findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

TEST_F(ChatFilesViewTest, RowsCarryTheirIdAndDropsOnFoldersMoveThem)
{
    auto s = state(client("anna"), lobby());
    ChatFilesView view(*s);
    s->startListening();
    ASSERT_TRUE(waitUntil([&] { return view.model()->rowCount() == 2; }));
    ChatFilesListModel& model = *view.model();
    EXPECT_EQ(model.item(0).name, "Noten");
    // The drag carries the document id, not the file name. The caller owns what mimeData()
    // returns, hence the unique_ptr.
    std::unique_ptr<QMimeData> dragged(model.mimeData({model.index(1)}));
    EXPECT_EQ(dragged->text(), "f");
    EXPECT_TRUE(model.flags(model.index(0)) & Qt::ItemIsDropEnabled);
    EXPECT_FALSE(model.flags(model.index(1)) & Qt::ItemIsDropEnabled);
    // Row and column -1 mean a drop onto the item itself rather than between rows.
    EXPECT_FALSE(model.canDropMimeData(dragged.get(), Qt::MoveAction, -1, -1, model.index(1)));
    model.dropMimeData(dragged.get(), Qt::MoveAction, -1, -1, model.index(0));
    ASSERT_TRUE(waitUntil([&] { return text(fields("groups/g1/sharedFiles/f"), "parentId") == QStringLiteral("dir"); }));
}

TEST_F(ChatFilesViewTest, ReadersSeeNeitherActionsNorPasteBar)
{
    auto& service = client("ben");
    auto s = state(service, lobby(QStringList{"anna"}));
    ChatFilesView view(*s);
    SharedFileItem copied;
    copied.id = QStringLiteral("x");
    copied.name = QStringLiteral("Kopie");
    copied.type = QStringLiteral("file");
    s->copy(copied);
    ASSERT_TRUE(waitUntil([&] { return clipboard.hasCopiedItem(); }));
    EXPECT_FALSE(s->showsPasteBar());
    ASSERT_NE(button(view, "Hochladen"), nullptr);
    // isVisibleTo() tells whether the button would show if the view did. The view is never shown,
    // so isVisible() would be false for every button.
    EXPECT_FALSE(button(view, "Hochladen")->isVisibleTo(&view));
    auto writer = state(client("anna"), lobby(QStringList{"anna"}));
    ChatFilesView writerView(*writer);
    // Same clipboard, same copied item: only the right to write makes the paste bar appear.
    EXPECT_TRUE(writer->showsPasteBar());
    EXPECT_TRUE(button(writerView, "Hochladen")->isVisibleTo(&writerView));
    EXPECT_TRUE(button(writerView, "Einfügen")->isVisibleTo(&writerView));
}
