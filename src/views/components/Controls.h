#pragma once

#include "core/theme/Typography.h"

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QString>

#include <functional>
#include <vector>

// The card of the screens: elevated surface in a rounded rectangle of radius
// 18 with a faint separator stroke. Adds no padding; the content brings its
// own.
class AppCard : public QFrame {
    Q_OBJECT
public:
    explicit AppCard(QWidget* parent = nullptr);
    void setCornerRadius(qreal radius);
    // The fill; empty to use the elevated surface of the palette.
    void setFill(std::function<QColor()> fill);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_radius = 18;
    std::function<QColor()> m_fill;
};

// The full-width button of the screens: 50 points high, rounded (14), bold
// 16-point text; primary buttons are filled with the accent and carry an
// orange shadow, the others the surface with a separator border.
class AppButton : public QPushButton {
    Q_OBJECT
public:
    explicit AppButton(const QString& text, bool isPrimary, QWidget* parent = nullptr);
    bool isPrimary() const { return m_primary; }
    // A symbol before the text, in the text colour.
    void setSymbol(const QString& symbol);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int symbolWidth() const { return m_symbol.isEmpty() ? 0 : 18 + 8; }
    int textWidth() const;

    bool m_primary;
    QString m_symbol;
};

// A small rounded button with its own colours, such as "Annehmen".
class PillButton : public QPushButton {
    Q_OBJECT
public:
    PillButton(const QString& text, std::function<QColor()> foreground, std::function<QColor()> background,
               QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<QColor()> m_foreground;
    std::function<QColor()> m_background;
};

// A symbol centred on a tinted disc, as in tiles and badges.
class SymbolCircle : public QWidget {
    Q_OBJECT
public:
    SymbolCircle(const QString& symbol, std::function<QColor()> color, qreal fillOpacity, int diameter,
                 int symbolSize, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    std::function<QColor()> m_color;
    qreal m_fillOpacity;
    int m_diameter;
    int m_symbolSize;
};

// A labelled choice of segments whose accent highlight slides to the chosen
// one. Options are shown in order; the selection is an index (-1: none).
class AnimatedSegmentedPicker : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QRectF highlight READ highlight WRITE setHighlight)
public:
    explicit AnimatedSegmentedPicker(QStringList options, int selection = -1, QWidget* parent = nullptr);

    int selection() const { return m_selection; }
    void setSelection(int index);
    const QStringList& options() const { return m_options; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    QRectF highlight() const { return m_highlight; }
    void setHighlight(const QRectF& rect);

signals:
    // Every tap, also on the segment already chosen.
    void selectionChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF segmentRect(int index) const;
    void choose(int index, bool animated);

    QStringList m_options;
    int m_selection;
    QRectF m_highlight;
};

// How a label colours its text; the roles follow the app palette, so labels
// need no refresh when the appearance changes.
enum class TextRole { Primary, Secondary, Accent };

// A label for texts that may come from members or documents: always plain
// text, never guessed as markup.
QLabel* makeLabel(const QString& text, const QFont& font, TextRole role = TextRole::Primary,
                  QWidget* parent = nullptr);
