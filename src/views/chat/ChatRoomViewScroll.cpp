/*
 * Records a requested jump under a new ticket, replacing any jump still owed.
 */
#include "views/chat/ChatRoomViewScroll.h"

void RoomScrollIntent::jumpToMessage(const QString& messageId)
{
    ++m_ticket;
    m_owed = Jump {false, messageId};
}

void RoomScrollIntent::jumpToLatest()
{
    ++m_ticket;
    m_owed = Jump {true, QString()};
}
