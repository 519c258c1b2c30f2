/*
 * Converts the to-do settings of a conversation to and from their stored field map and turns the
 * stored default mode into an enum value.
 */
#include "models/TodoListSettings.h"

#include "models/Coding.h"

namespace {

// The stored fields of TodoListSettings, in declaration order.
const auto todoListSettingsFields = [](auto& c, auto& m) {
    c.required("defaultAssignmentMode", m.defaultAssignmentMode)
        .required("allowMembersToCreate", m.allowMembersToCreate);
};

} // namespace

TodoAssignmentMode TodoListSettings::effectiveDefaultAssignmentMode() const
{
    // The match is case-sensitive, so a stored "Direct" also counts as volunteer;
    // defaultAssignmentMode itself is left as it was.
    return todoAssignmentModeFromRawValue(defaultAssignmentMode)
        .value_or(TodoAssignmentMode::volunteer);
}

docdb::Map TodoListSettings::toDocument() const
{
    return coding::write(*this, todoListSettingsFields);
}

std::optional<TodoListSettings> TodoListSettings::fromDocument(const docdb::Map& fields,
                                                               QString* error)
{
    return coding::read(TodoListSettings(), fields, todoListSettingsFields, error);
}
