#pragma once

// The screens a chat room opens that other parts of the app provide
// (forwarding, event cards, location, to-do list, details, members, files):
// they register a builder here; without one the room shows a placeholder.

#include "viewmodels/chat/ChatRoomTypes.h"

#include <QWidget>

#include <functional>

class ChatRoomState;

namespace ChatRoomSheets {

// Builds the sheet (a QDialog is shown modally, any other widget inside a
// dialog) or the files tab's content.
using Builder = std::function<QWidget*(ChatRoomState& room, QWidget* parent)>;

void registerBuilder(ChatRoomSheet sheet, Builder builder);
bool hasBuilder(ChatRoomSheet sheet);
// The registered screen, else a placeholder that names it.
QWidget* build(ChatRoomSheet sheet, ChatRoomState& room, QWidget* parent);
// The German name of a sheet, as the placeholder shows it.
QString title(ChatRoomSheet sheet);

} // namespace ChatRoomSheets
