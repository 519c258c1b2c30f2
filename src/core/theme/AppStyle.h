#pragma once

#include <QPalette>
#include <QString>

class QApplication;
class QLineEdit;

// The look of the whole app: the Fusion style with the palette of AppTheme,
// the app font with colour emoji, and a small style sheet for rounded fields,
// buttons, menus and scroll bars. Follows the "appearance" setting ("light",
// "dark", or "system" for the desktop's own palette) while the app runs.
namespace AppStyle {

inline const QString appearanceKey = QStringLiteral("appearance");

// Applies the look to the application and keeps it current; installs
// installPlainTextLabels too. The same as applyStyle and then applyFont.
void apply(QApplication& app);
// All of the look but the app font.
void applyStyle(QApplication& app);
// The app font. Choosing it reads the fonts of the system, which only text
// needs: a window whose first frame has none sets it after that frame.
void applyFont(QApplication& app);
// Every label that chose no text format shows its text as plain text (a
// member's "<b>…</b>" stays literal); Qt::RichText is kept where a label
// asks for it.
void installPlainTextLabels(QApplication& app);
// The palette for the current appearance.
QPalette palette();
// The style sheet for the current appearance.
QString styleSheet();
// The app's text-field look: 16-point text, 52 points high, rounded fill.
void styleTextField(QLineEdit* field);

} // namespace AppStyle
