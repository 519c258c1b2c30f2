/*
 * Returns a new, empty QDialog for each kind of sheet, whatever the arguments; it has no parent,
 * so the caller owns it.
 */
#include "views/groups/MacSheets.h"

#include <QDialog>

QWidget* MacSheets::emptySheet()
{
    return new QDialog;
}

QWidget* MacSheets::createGroup(const ConversationEnvironment&)
{
    return emptySheet();
}

QWidget* MacSheets::createChannel(const QString&, const QString&, const ConversationEnvironment&)
{
    return emptySheet();
}

QWidget* MacSheets::channelDiscovery(const ConversationEnvironment&)
{
    return emptySheet();
}
