/*
 * Runs the email and public username checks over tables of input and expected result.
 */
#include "services/AuthInputValidation.h"

#include <gtest/gtest.h>

namespace {

// Space around the address is tolerated, space inside is not. The domain needs a dot, and 254
// bytes is the longest address that passes, so one more letter fails.
TEST(AuthInputValidation, Email)
{
    const QString longLocal(243, QLatin1Char('a')); // 243 + "@example.de" = 254 bytes
    const std::vector<std::pair<QString, bool>> rows = {
        {"anna@example.de", true},
        {"  anna@example.de\n", true},
        {"anna@example", false},
        {"an na@example.de", false},
        {"anna@@example.de", false},
        {"@example.de", false},
        {"", false},
        {longLocal + "@example.de", true},
        {longLocal + "a@example.de", false},
        {QString::fromUtf8("jörg@beispiel.de"), true},
    };
    for (const auto& [text, valid] : rows)
        EXPECT_EQ(AuthInputValidation::isValidEmail(text), valid) << text.toStdString();
}

// The result is trimmed, or absent if refused. Refused are blank text, text with "@" and a plus
// followed by nothing but digits, even none. Digits without a plus pass, as does "+49 170" because
// of its space.
TEST(AuthInputValidation, PublicUsername)
{
    const std::vector<std::pair<QString, std::optional<QString>>> rows = {
        {"  anna  ", QString("anna")},
        {"anna@home", std::nullopt},
        {"+491701234567", std::nullopt},
        {"+", std::nullopt},
        {"01701234567", QString("01701234567")},
        {"+49 170", QString("+49 170")},
        {" \n ", std::nullopt},
        {QString::fromUtf8("+٣٤"), std::nullopt}, // Arabic-Indic digits are numeric too
    };
    for (const auto& [text, expected] : rows)
        EXPECT_EQ(AuthInputValidation::publicUsername(text), expected) << text.toStdString();
}

} // namespace
