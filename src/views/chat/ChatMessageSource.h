#pragma once

// What a chat room's message list offers to whatever draws its rows: the
// message of a row and the facts of its place in the list. The room's list
// model implements it; the bubble delegate reads through it (the model's
// roles would copy a message on every paint).

#include "models/Message.h"

#include <QString>

struct ChatRowFacts {
    QString daySeparator;        // "Heute", "Gestern", "5. März 2026"; empty: none above this row
    bool startsRun = true;       // first message of a run of one sender
    bool endsRun = true;         // last message of such a run
    bool isHighlighted = false;  // the target of a jump (reply quote, search)
    bool isSelected = false;     // marked in selection mode
    quint64 revision = 0;        // changes whenever the row's message or facts change
};

class ChatMessageSource {
public:
    virtual ~ChatMessageSource() = default;
    virtual const Message* messageAt(int row) const = 0; // nullptr outside the list
    virtual ChatRowFacts rowFacts(int row) const = 0;
};
