/*
 * Asks for a phone number, then for the code sent to it, in a dialog driven by a PhoneAuthState.
 * Edits, the chosen dial code and the action button go to that state, and refresh() writes its
 * values back and switches between the two inputs. One button serves both stages, with the state
 * deciding its title and what it does. On success the dialog closes itself first and then emits
 * signedIn.
 */
#include "views/auth/PhoneAuthSheet.h"

#include "core/theme/AppTheme.h"
#include "core/theme/DesktopLayout.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "core/utilities/MacWindowCommands.h"
#include "viewmodels/auth/CountryDialCode.h"
#include "views/auth/AuthControls.h"
#include "views/components/Motion.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace AuthUi;

namespace {

// The round close button of the sheet: "xmark" on a surface disc.
class CloseButton : public QPushButton {
public:
    explicit CloseButton(QWidget* parent)
        : QPushButton(parent)
    {
        setFixedSize(32, 32);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("Schließen"));
        // Push buttons in a dialog are auto-default, so with the focus here Return would close the
        // sheet instead of pressing the action button.
        setAutoDefault(false);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isDown())
            p.setOpacity(0.86);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::surface());
        p.drawEllipse(rect());
        // 8 + 16 + 8 = 32, so the symbol sits in the centre of the fixed disc.
        p.drawPixmap(8, 8, Icons::pixmap(QStringLiteral("xmark"), AppTheme::textSecondary(), 16, devicePixelRatioF()));
    }
};

// Wraps the content in a box with side margins, since the sheet's own column has none. The box
// becomes the content's parent.
QWidget* padded(QWidget* content, int horizontal, int top = 0)
{
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(horizontal, top, horizontal, 0);
    layout->addWidget(content);
    return box;
}

// The dial-code menu: the chosen entry and a chevron on a rounded surface.
// As wide as the longest short entry; the open list is as wide as it needs.
class CountryMenu : public QComboBox {
public:
    // Fills the list with the short entries, a separator and the long ones. Each entry carries its
    // dial code as data, which is what the sheet reads and searches for, so the text can change
    // freely.
    CountryMenu()
    {
        setAccessibleName(QStringLiteral("Ländercode"));
        setToolTip(QStringLiteral("Ländercode"));
        setFont(Typography::systemFont(16));
        setCursor(Qt::PointingHandCursor);
        for (const CountryDialCode& row : topCountries())
            addItem(row.flag + QLatin1Char(' ') + row.code, row.code);
        insertSeparator(count());
        for (const CountryDialCode& row : allCountries())
            addItem(QStringLiteral("%1 %2 (%3)").arg(row.flag, row.name, row.code), row.code);
        // Measures the entries, so it has to come after they are added. Without a minimum the list
        // would be only as wide as the closed box and cut off the long names.
        view()->setMinimumWidth(view()->sizeHintForColumn(0) + 24);
    }

    // Adds the left margin, text, gap, chevron and right margin: a text of 50 gives 12 + 50 + 8 +
    // 12 + 12 = 94. paintEvent() subtracts the same parts, so the two have to change together. The
    // height of 52 matches the number field beside it.
    QSize sizeHint() const override
    {
        int text = 0;
        for (const CountryDialCode& row : topCountries())
            text = qMax(text, fontMetrics().horizontalAdvance(row.flag + QLatin1Char(' ') + row.code));
        return {12 + text + 8 + kChevron + 12, 52};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::surface());
        p.drawRoundedRect(QRectF(rect()), 14, 14);
        // At the hinted width this leaves exactly the room of the longest short entry. A chosen
        // long entry with its country name usually needs more and is elided.
        const QRect textRect = rect().adjusted(12, 0, -(12 + kChevron + 8), 0);
        p.setPen(AppTheme::textDark());
        p.setFont(font());
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(currentText(), Qt::ElideRight, textRect.width()));
        // The lower point of the chevron. In a box of 94 by 52 it lies at 76, 28.5 with the arms
        // ending at y 23.5, which centres the shape on the middle line at 26.
        const QPointF tip(width() - 12 - kChevron / 2.0, height() / 2.0 + 2.5);
        p.setPen(QPen(AppTheme::textSecondary(), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF{tip + QPointF(-5, -5), tip, tip + QPointF(5, -5)});
    }

private:
    static constexpr int kChevron = 12;
};

} // namespace

// Builds both stages at once. The host selects the look of the fields and is also passed to the
// state.
PhoneAuthSheet::PhoneAuthSheet(Host host, AuthService& auth, QWidget* parent)
    : QDialog(parent)
    , m_state(host, auth)
{
    setWindowTitle(QStringLiteral("Telefon-Anmeldung"));
    setWindowModality(Qt::WindowModal);
    applyDesktopSheetSize(this, 520, 520);
    fillWithThemedBackground(this);

    const TextFieldStyle fieldStyle = host == Host::SignIn ? TextFieldStyle::signIn() : TextFieldStyle::onboarding();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 24);
    column->setSpacing(24);

    auto* closeRow = new QWidget;
    auto* closeLayout = new QHBoxLayout(closeRow);
    closeLayout->setContentsMargins(24, 20, 24, 0);
    closeLayout->addStretch();
    auto* close = new CloseButton(closeRow);
    closeLayout->addWidget(close);
    column->addWidget(closeRow);

    QFont titleFont = Typography::systemFont(26, QFont::Bold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    column->addWidget(makeLabel(QStringLiteral("Telefon-Anmeldung"), titleFont), 0, Qt::AlignHCenter);

    m_intro = makeLabel(QString(), Typography::systemFont(14), TextRole::Secondary);
    m_intro->setWordWrap(true);
    m_intro->setAlignment(Qt::AlignCenter);
    column->addWidget(padded(m_intro, 24));

    m_countryMenu = new CountryMenu;
    auto* numberField = new AuthTextField(QStringLiteral("151 1234567"), QStringLiteral("iphone"), false, fieldStyle);
    numberField->edit()->setInputMethodHints(numberField->edit()->inputMethodHints() | Qt::ImhDialableCharactersOnly);
    m_number = numberField->edit();
    auto* numberRow = new QWidget;
    auto* numberLayout = new QHBoxLayout(numberRow);
    numberLayout->setContentsMargins(0, 0, 0, 0);
    numberLayout->setSpacing(12);
    numberLayout->addWidget(m_countryMenu);
    numberLayout->addWidget(numberField, 1);
    auto* codeField = new AuthTextField(QStringLiteral("123456"), QStringLiteral("lock.shield.fill"), false, fieldStyle);
    codeField->edit()->setInputMethodHints(codeField->edit()->inputMethodHints() | Qt::ImhDigitsOnly);
    m_code = codeField->edit();
    // The order of the pages matters: refresh() selects 0 for the number and 1 for the code. The
    // fixed height keeps the controls below in place when the page changes.
    m_inputs = new QStackedWidget;
    m_inputs->addWidget(numberRow);
    m_inputs->addWidget(codeField);
    m_inputs->setFixedHeight(52);
    column->addWidget(padded(m_inputs, 24));

    m_action = new BusyButton(QString(), true, Qt::black);
    // Return in either field reaches the dialog, which presses its default button. While a request
    // runs that button is disabled, and Return does nothing.
    m_action->setDefault(true);
    BouncyButtonStyle::apply(m_action);
    QWidget* action = padded(m_action, 24);
    action->layout()->setContentsMargins(24, 0, 24, 12); // room for the button's shadow
    column->addWidget(action);

    m_error = makeMessageLabel(SystemColor::Red, 13);
    column->addWidget(padded(m_error, 24));
    column->addStretch(1);

    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_action, &QPushButton::clicked, &m_state, &PhoneAuthState::performAction);
    // textEdited and, for the menu, activated report only what the user does, so the values set by
    // refresh() do not return to the state.
    connect(m_number, &QLineEdit::textEdited, &m_state, &PhoneAuthState::setPhoneAuthNumber);
    connect(m_code, &QLineEdit::textEdited, &m_state, &PhoneAuthState::setSmsCode);
    connect(m_countryMenu, &QComboBox::activated, this,
            [this](int index) { m_state.setSelectedCountryCode(m_countryMenu->itemData(index).toString()); });
    connect(&m_state, &PhoneAuthState::changed, this, &PhoneAuthSheet::refresh);
    connect(&m_state, &PhoneAuthState::endEditing, this, &PhoneAuthSheet::endEditing);
    // The sheet is already hidden when receivers of signedIn run.
    connect(&m_state, &PhoneAuthState::signedIn, this, [this] {
        accept();
        emit signedIn();
    });
    refresh();
}

void PhoneAuthSheet::refresh()
{
    m_intro->setText(m_state.introText());
    m_inputs->setCurrentIndex(m_state.isPhoneCodeSent() ? 1 : 0);
    // findData() returns the first match, so a code found in both parts of the list shows its
    // short entry, even if the long one was picked. An unknown code gives -1 and leaves the menu
    // blank.
    m_countryMenu->setCurrentIndex(m_countryMenu->findData(m_state.selectedCountryCode()));
    // setText() moves the cursor to the end, so it is skipped while field and state agree;
    // otherwise typing in the middle of the number would jump. If the state holds a different
    // text, that text replaces the typed one. The code field works the same way.
    if (m_number->text() != m_state.phoneAuthNumber())
        m_number->setText(m_state.phoneAuthNumber());
    if (m_code->text() != m_state.smsCode())
        m_code->setText(m_state.smsCode());
    m_action->setTitle(m_state.actionTitle());
    m_action->setBusy(m_state.isPhoneLoading());
    m_error->setText(m_state.phoneAuthError().value_or(QString()));
    m_error->setVisible(m_state.phoneAuthError().has_value());
}

void PhoneAuthSheet::endEditing()
{
    if (QWidget* focused = focusWidget())
        focused->clearFocus();
}

// A press beside the inputs ends editing. The base class still gets the event.
void PhoneAuthSheet::mousePressEvent(QMouseEvent* event)
{
    endEditing();
    QDialog::mousePressEvent(event);
}
