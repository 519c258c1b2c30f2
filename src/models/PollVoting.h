#pragma once

#include "core/AppError.h"
#include "platform/docdb/Value.h"

#include <QList>
#include <QString>

#include <optional>

// Applies one member's vote to the options of a poll (chat poll or feed poll).
// An option is a plain map: "id" (text) and "voterIds" (list of texts) are
// read, "voterIds" is written, every other key is carried over.
namespace PollVoting {

enum class Failure { unavailable, tooManyOptions };

// The failure as error: domain "PollVoting", the case index as code (0, 1)
// and the German message.
AppError error(Failure failure);

// The new option list, same length and order; or nothing, with `failure`
// (when given) set. Pure: the input is never changed.
std::optional<QList<docdb::Map>> options(const QList<docdb::Map>& options,
                                         const QString& selecting, const QString& userId,
                                         bool multiple, AppError* failure = nullptr);

} // namespace PollVoting
