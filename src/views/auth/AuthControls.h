#pragma once

#include "core/theme/AppTheme.h"
#include "views/components/Controls.h"

#include <QFrame>
#include <QPushButton>
#include <QTimer>

#include <functional>

class QLabel;
class QLineEdit;

// The controls of the sign-in screen and its phone sheet.
namespace AuthUi {

// How an input row draws its symbol and prompt; the sign-in screen and the
// onboarding differ slightly.
struct TextFieldStyle {
    qreal symbolSize;
    qreal symbolOpacity;
    int symbolWidth;
    qreal promptOpacity;

    static TextFieldStyle signIn() { return {16, 0.8, 20, 0.5}; }
    static TextFieldStyle onboarding() { return {15, 0.7, 18, 0.45}; }
};

// An input row of the sign-in screens: a symbol and a one-line field in a
// 52-point rounded box on the surface colour with a thin outline. No
// completion or capitalisation; secure rows hide what is typed.
class AuthTextField : public QFrame {
    Q_OBJECT
public:
    AuthTextField(const QString& placeholder, const QString& symbol, bool isSecure, TextFieldStyle style,
                  QWidget* parent = nullptr);

    QLineEdit* edit() const { return m_edit; }
    // Replaces the text without announcing an edit.
    void setText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColors();

    QString m_symbol;
    TextFieldStyle m_style;
    QLabel* m_icon;
    QLineEdit* m_edit;
};

// A turning circular progress indicator in one colour.
class ProgressSpinner : public QWidget {
    Q_OBJECT
public:
    explicit ProgressSpinner(QColor color, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor m_color;
    QTimer m_timer;
    int m_angle = 0;
};

// A full-width button that shows a progress indicator instead of its title
// while a request is under way, and is disabled then.
class BusyButton : public AppButton {
    Q_OBJECT
public:
    BusyButton(const QString& title, bool isPrimary, QColor spinnerColor, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    QString m_title;
    bool m_busy = false;
    ProgressSpinner* m_spinner;
};

// A borderless text button: an optional symbol and the text in one colour,
// optionally underlined.
class TextButton : public QPushButton {
    Q_OBJECT
public:
    TextButton(const QString& text, const QFont& font, TextRole role, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol, int size, int spacing);
    void setUnderlined(bool underlined);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color() const;

    TextRole m_role;
    QString m_symbol;
    int m_symbolSize = 0;
    int m_spacing = 0;
};

// Runs `apply` now and whenever the appearance changes while `widget` lives.
void followAppearance(QWidget* widget, const std::function<void()>& apply);

// A message under a form in the system's red or green, plain text, wrapped
// and centred.
QLabel* makeMessageLabel(SystemColor color, qreal pointSize, QWidget* parent = nullptr);

} // namespace AuthUi
