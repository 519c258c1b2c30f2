/*
 * Keeps one table from sheet kind to builder function and turns a kind into a widget through it.
 * Registration fills the table, and build() calls the builder found there or makes a placeholder
 * captioned by title(). A builder has to be registered before its sheet is built, since a
 * placeholder already handed out is not replaced here.
 */
#include "views/chat/ChatRoomSheets.h"

#include "views/components/AppEmptyState.h"

#include <QHash>
#include <QVBoxLayout>

namespace ChatRoomSheets {

namespace {

QHash<int, Builder>& builders()
{
    // Created on first use, so a builder can be registered from another file's static initialiser
    // whatever the initialisation order.
    static QHash<int, Builder> map;
    return map;
}

} // namespace

void registerBuilder(ChatRoomSheet sheet, Builder builder)
{
    // insert() replaces an existing entry, so the last registration for a sheet wins.
    builders().insert(int(sheet), std::move(builder));
}

bool hasBuilder(ChatRoomSheet sheet)
{
    return builders().contains(int(sheet));
}

QString title(ChatRoomSheet sheet)
{
    switch (sheet) {
    case ChatRoomSheet::details: return QStringLiteral("Details");
    case ChatRoomSheet::addMembers: return QStringLiteral("Mitglieder");
    case ChatRoomSheet::forward: return QStringLiteral("Weiterleiten");
    case ChatRoomSheet::eventCard: return QStringLiteral("Ereignis");
    case ChatRoomSheet::location: return QStringLiteral("Standort");
    case ChatRoomSheet::todoList: return QStringLiteral("To-Do");
    case ChatRoomSheet::eventDetail: return QStringLiteral("Ereignis");
    case ChatRoomSheet::filesTab: return QStringLiteral("Dateien");
    case ChatRoomSheet::senderProfile: return QStringLiteral("Kontakt");
    case ChatRoomSheet::newChat: return QStringLiteral("Neuer Chat");
    default: return QStringLiteral("Chat");
    }
}

QWidget* build(ChatRoomSheet sheet, ChatRoomState& room, QWidget* parent)
{
    const auto it = builders().constFind(int(sheet));
    // Calling an empty std::function throws, so an empty builder gets the placeholder too.
    if (it != builders().constEnd() && *it)
        return (*it)(room, parent);
    auto* placeholder = new QWidget(parent);
    auto* layout = new QVBoxLayout(placeholder);
    layout->addWidget(new AppEmptyState(QStringLiteral("hourglass"), title(sheet),
                                        QStringLiteral("Dieser Bereich ist bald verfügbar."), std::nullopt, {},
                                        placeholder),
                      0, Qt::AlignCenter);
    return placeholder;
}

} // namespace ChatRoomSheets
