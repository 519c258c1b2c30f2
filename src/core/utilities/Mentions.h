#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// Finds the members mentioned in a message text. Members are tried by the
// length of their name in characters, longest first (members with an empty
// name are skipped); a member is mentioned when the text contains "@" followed
// by the name with every space replaced by "_", or "@" followed by the name
// unchanged. Each id is listed once, in that order.
QStringList extractMentionedUserIds(const QString& text, const QMap<QString, QString>& memberNames);
