#pragma once

#include <QString>

// Captions of menu items, buttons and tabs. Qt reads a single "&" in such a
// caption as the marker of a keyboard mnemonic and hides it; a text that
// comes from data or from the product's wording ("Hilfe & Support") goes
// through `escaped` so every "&" shows as it is written.
namespace ActionText {

// `text` with each "&" doubled, so Qt shows it literally and no mnemonic
// is made.
QString escaped(const QString& text);

} // namespace ActionText
