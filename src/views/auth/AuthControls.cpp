/*
 * Provides the themed controls for the sign-in forms: an input field with a symbol, a spinner, a
 * button that can show the spinner, a text-only button and a message label. The field and the
 * message label keep their colours current through followAppearance, which applies them at once
 * and again on each theme change. The spinner's timer follows its visibility, so BusyButton starts
 * and stops the animation just by showing or hiding it.
 */
#include "views/auth/AuthControls.h"

#include "core/theme/AppStyle.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

namespace {

// Primary leaves the switch and shares the final return, which also gives any unlisted value a
// readable text colour.
QColor roleColor(TextRole role)
{
    switch (role) {
    case TextRole::Secondary:
        return AppTheme::textSecondary();
    case TextRole::Accent:
        return AppTheme::accent();
    case TextRole::Primary:
        break;
    }
    return AppTheme::textDark();
}

} // namespace

namespace AuthUi {

// Runs apply once now and then on each appearance change. The widget is the context of the
// connection, which therefore ends with it; that is why callers may capture the widget in apply.
void followAppearance(QWidget* widget, const std::function<void()>& apply)
{
    apply();
    QObject::connect(&AppTheme::shared(), &AppTheme::appearanceChanged, widget, apply);
}

// --- AuthTextField -------------------------------------------------------------

AuthTextField::AuthTextField(const QString& placeholder, const QString& symbol, bool isSecure, TextFieldStyle style,
                             QWidget* parent)
    : QFrame(parent)
    , m_symbol(symbol)
    , m_style(style)
    , m_icon(new QLabel(this))
    , m_edit(new QLineEdit(this))
{
    setFixedHeight(52);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(12);
    m_icon->setFixedWidth(style.symbolWidth);
    m_icon->setAlignment(Qt::AlignCenter);
    row->addWidget(m_icon);
    row->addWidget(m_edit, 1);

    m_edit->setPlaceholderText(placeholder);
    m_edit->setFont(Typography::systemFont(16));
    m_edit->setFrame(false);
    // The line edit is transparent and borderless so that the rounded background from paintEvent
    // shows through.
    m_edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0px; }"));
    // Capitalising and word prediction are off for each field, since they would alter typed
    // credentials. A secure field also tells input methods that its text is hidden and sensitive;
    // the masking itself comes from the echo mode below.
    m_edit->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText
                                | (isSecure ? Qt::ImhHiddenText | Qt::ImhSensitiveData : Qt::ImhNone));
    if (isSecure)
        m_edit->setEchoMode(QLineEdit::Password);
    // Focus given to the frame goes on to the line edit, so callers can treat the control as one
    // input.
    setFocusProxy(m_edit);
    followAppearance(this, [this] { applyColors(); });
}

// Equal text is skipped because QLineEdit::setText moves the cursor to the end and drops selection
// and undo history, which would disturb typing when the same value is written back.
void AuthTextField::setText(const QString& text)
{
    if (m_edit->text() != text)
        m_edit->setText(text);
}

void AuthTextField::applyColors()
{
    QPalette palette = m_edit->palette();
    palette.setColor(QPalette::Text, AppTheme::textDark());
    palette.setColor(QPalette::PlaceholderText,
                     AppTheme::withOpacity(AppTheme::textSecondary(), m_style.promptOpacity));
    m_edit->setPalette(palette);
    const qreal ratio = devicePixelRatioF();
    // The symbol is a coloured pixmap, not a palette colour, so it has to be rendered again for
    // each theme. The final update then repaints the frame, whose colours are read in paintEvent.
    m_icon->setPixmap(Icons::pixmap(m_symbol, AppTheme::withOpacity(AppTheme::textSecondary(), m_style.symbolOpacity),
                                    int(m_style.symbolSize), ratio));
    update();
}

void AuthTextField::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset of half a pixel keeps the border inside the widget: at 300 by 52 the outline runs
    // from 0.5 to 299.5 and from 0.5 to 51.5.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(AppTheme::surface());
    p.setPen(QPen(AppTheme::withOpacity(AppTheme::separator(), 0.5), 0.5));
    p.drawRoundedRect(r, 14, 14);
}

// --- ProgressSpinner -----------------------------------------------------------

ProgressSpinner::ProgressSpinner(QColor color, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
{
    // Lets clicks pass through to the widget beneath the spinner.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
    // A step of 8 degrees every 16 ms makes 360 / 8 = 45 steps, so a full turn takes about 720 ms.
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 8) % 360;
        update();
    });
}

// The timer runs only between show and hide, so a hidden spinner causes no wake-ups or repaints.
void ProgressSpinner::showEvent(QShowEvent*)
{
    m_timer.start();
}

void ProgressSpinner::hideEvent(QHideEvent*)
{
    m_timer.stop();
}

void ProgressSpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is 2.5 wide and reaches 1.25 beyond the path, so an inset of 2 keeps the ring from
    // being cut off.
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    p.setPen(QPen(AppTheme::withOpacity(m_color, 0.25), 2.5));
    p.drawEllipse(r);
    p.setPen(QPen(m_color, 2.5, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counter-clockwise, so the negative start makes the
    // arc turn clockwise. At an angle of 90 it starts at -1440 and spans 1600, which is 100
    // degrees.
    p.drawArc(r, -m_angle * 16, 100 * 16);
}

// --- BusyButton ----------------------------------------------------------------

BusyButton::BusyButton(const QString& title, bool isPrimary, QColor spinnerColor, QWidget* parent)
    : AppButton(title, isPrimary, parent)
    , m_title(title)
    , m_spinner(new ProgressSpinner(spinnerColor, this))
{
    // Without an explicit hide the child would appear together with the button.
    m_spinner->hide();
}

// The title is stored apart from the button text, so one set during a busy phase appears when that
// phase ends.
void BusyButton::setTitle(const QString& title)
{
    m_title = title;
    refresh();
}

void BusyButton::setBusy(bool busy)
{
    m_busy = busy;
    refresh();
}

// Derives text, enabled state and spinner from m_busy and m_title. As m_busy alone decides the
// enabled state, setTitle and setBusy(false) also enable a button that is not busy.
void BusyButton::refresh()
{
    setText(m_busy ? QString() : m_title);
    setEnabled(!m_busy);
    m_spinner->setVisible(m_busy);
}

void BusyButton::resizeEvent(QResizeEvent* event)
{
    AppButton::resizeEvent(event);
    // The spinner is in no layout, so it is centred by hand: a button 200 wide with a spinner 20
    // wide puts it at x = 90.
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

// --- TextButton ----------------------------------------------------------------

TextButton::TextButton(const QString& text, const QFont& font, TextRole role, QWidget* parent)
    : QPushButton(text, parent)
    , m_role(role)
{
    setFont(font);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TextButton::setSymbol(const QString& symbol, int size, int spacing)
{
    m_symbol = symbol;
    m_symbolSize = size;
    m_spacing = spacing;
    // The symbol counts in sizeHint, so the layout has to ask for the size again, not just
    // repaint.
    updateGeometry();
    update();
}

void TextButton::setUnderlined(bool underlined)
{
    QFont f = font();
    f.setUnderline(underlined);
    setFont(f);
}

QColor TextButton::color() const
{
    return roleColor(m_role);
}

// Reserves 8 extra in width and 16 in height. A text 80 wide with a symbol of 14 and a spacing of
// 6 gives 80 + 20 + 8 = 108.
QSize TextButton::sizeHint() const
{
    const int symbol = m_symbol.isEmpty() ? 0 : m_symbolSize + m_spacing;
    return {fontMetrics().horizontalAdvance(text()) + symbol + 8,
            qMax(fontMetrics().height(), m_symbolSize) + 16};
}

void TextButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Disabled takes precedence over pressed, and the opacity applies to all that follows,
    // including the focus ring.
    if (!isEnabled())
        p.setOpacity(0.5);
    else if (isDown())
        p.setOpacity(0.7);
    const int symbol = m_symbol.isEmpty() ? 0 : m_symbolSize + m_spacing;
    // When the button is narrower than its hint, only the text is shortened; the symbol keeps its
    // full room.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width() - symbol);
    const int textWidth = fontMetrics().horizontalAdvance(shown);
    // Centres symbol and text as one block: at a width of 108 with text 80 and symbol part 20 it
    // starts at 4, and the text at 24.
    int x = (width() - textWidth - symbol) / 2;
    if (symbol > 0) {
        p.drawPixmap(x, (height() - m_symbolSize) / 2,
                     Icons::pixmap(m_symbol, color(), m_symbolSize, devicePixelRatioF()));
        x += symbol;
    }
    p.setPen(color());
    p.setFont(font());
    p.drawText(QRect(x, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextDontClip, shown);
    // This method replaces the whole painting of QPushButton, so keyboard focus is visible only
    // through this ring.
    if (hasFocus()) {
        p.setPen(QPen(AppTheme::withOpacity(AppTheme::accent(), 0.6), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
}

QLabel* makeMessageLabel(SystemColor color, qreal pointSize, QWidget* parent)
{
    QLabel* label = makeLabel(QString(), Typography::systemFont(pointSize, QFont::Medium), TextRole::Primary, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    // The label starts empty, and its palette is set again on each theme change, because the
    // system colour is looked up anew each time.
    followAppearance(label, [label, color] {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, AppTheme::system(color));
        label->setPalette(palette);
    });
    return label;
}

} // namespace AuthUi
