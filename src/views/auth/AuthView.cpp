/*
 * Lays out the sign-in and registration page once, then shows, hides and refills its widgets from
 * an AuthScreenState. Typing and clicks go to that state, and its changed signal leads back to
 * refresh(), which copies the state into the widgets again. The state therefore decides what is on
 * screen, and a handler here passes input on without keeping a copy. The builders have to run
 * before the first refresh(), because it dereferences the widgets they create. The view paints its
 * own background and glow, separate from the scrolling form.
 */
#include "views/auth/AuthView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Typography.h"
#include "views/auth/AuthControls.h"
#include "views/auth/PhoneAuthSheet.h"
#include "views/components/Motion.h"
#include "views/shell/LaunchSplashView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace AuthUi;

namespace {

using Field = AuthScreenState::Field;

// The fixed properties of one input row. The table below is read by the number of a Field, so its
// order has to follow that enum: two swapped entries would give fields the wrong prompt, and could
// show a password as it is typed. Too many entries do not compile, but too few do, and leave rows
// with an empty prompt.
struct FieldDefinition {
    const char* placeholder;
    const char* symbol;
    bool isSecure;
    // Added to the hints the row already has. They steer an on-screen keyboard and do not check
    // what is typed.
    Qt::InputMethodHints hints;
};

// The input rows, indexed by Field.
constexpr std::array<FieldDefinition, AuthScreenState::fieldCount> fieldDefinitions = {{
    {"Vorname", "person.fill", false, Qt::ImhNone},
    {"Nachname", "person.fill", false, Qt::ImhNone},
    {"Benutzername", "at", false, Qt::ImhNone},
    {"Name der verantwortlichen Person", "person.crop.circle", false, Qt::ImhNone},
    {"Name der Gemeinde", "house.fill", false, Qt::ImhNone},
    {"Webseite", "globe", false, Qt::ImhUrlCharactersOnly},
    {"Adresse", "mappin.and.ellipse", false, Qt::ImhNone},
    {"Telefonnummer", "phone", false, Qt::ImhDialableCharactersOnly},
    {"E-Mail-Adresse", "envelope.fill", false, Qt::ImhEmailCharactersOnly},
    {"Passwort", "lock.fill", true, Qt::ImhNone},
    {"Passwort wiederholen", "lock.fill", true, Qt::ImhNone},
}};

// Stacks the items from top to bottom in a new box. The layout makes the box their parent; the box
// itself has no parent until the caller adds it to a layout.
QWidget* column(int spacing, std::initializer_list<QWidget*> items, QMargins margins = {})
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    for (QWidget* item : items)
        layout->addWidget(item);
    return box;
}

// Draws the logo through a rounded clip into a second pixmap. Size and radius are in points: at a
// ratio of 2, a size of 80 with radius 18 covers 160 pixels with corners of 36.
QPixmap roundedLogo(int size, qreal radius, qreal ratio)
{
    const QPixmap logo = LaunchSplashView::launchLogo(size, ratio);
    QPixmap rounded(logo.size());
    // A new pixmap starts with undefined content, and the clip leaves the corners unpainted, so
    // they have to be cleared first.
    rounded.fill(Qt::transparent);
    // Has to be set before the painter is opened, so that the clip and the drawing below are
    // measured in points.
    rounded.setDevicePixelRatio(ratio);
    QPainter p(&rounded);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, size, size), radius, radius);
    p.setClipPath(clip);
    p.drawPixmap(0, 0, logo);
    return rounded;
}

} // namespace

// Creates every widget of both modes up front; a change of mode or step later only changes
// visibility and text. Widgets made without a parent get one when a layout takes them in. The page
// and the phone sheet have separate states but share the same AuthService.
AuthView::AuthView(AuthService& auth, QWidget* parent, AuthScreenState::Clock clock)
    : QWidget(parent)
    , m_state(auth, std::move(clock))
    , m_phoneSheet(new PhoneAuthSheet(PhoneAuthSheet::Host::SignIn, auth, this))
{
    // Asked for at the time of need, so the answer follows the view if it moves to another window.
    // A hidden view answers null.
    m_state.setPresentingWindow([this]() -> QWidget* { return isVisible() ? window() : nullptr; });

    auto* scroll = m_scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A desktop window can be lower than the form: a message under the
    // fields then pushes the lower buttons out of sight, and only a visible
    // scroll bar tells that they are there.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 0, 24, 24);
    layout->setSpacing(32);
    scroll->setWidget(content);
    // The form is a column of at most 560 points in the middle of the
    // window; the scroll bar stays at the window's edge.
    content->setMaximumWidth(560);
    scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    auto* top = new QWidget;
    top->setFixedHeight(30);
    layout->addWidget(top);

    auto* logo = new QLabel;
    logo->setPixmap(roundedLogo(80, 18, devicePixelRatioF()));
    logo->setFixedSize(80, 80);
    layout->addWidget(logo, 0, Qt::AlignHCenter);

    QFont titleFont = Typography::systemFont(32, QFont::Bold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    m_title = makeLabel(QString(), titleFont);
    m_title->setAlignment(Qt::AlignCenter);
    m_subtitle = makeLabel(QString(), Typography::systemFont(15), TextRole::Secondary);
    m_subtitle->setAlignment(Qt::AlignCenter);
    m_subtitle->setWordWrap(true);
    // The 16 points at each side add to the 24 of the page, so a long subtitle wraps 40 points
    // from the edge of the form.
    QWidget* titles = column(8, {m_title, m_subtitle});
    titles->layout()->setContentsMargins(16, 0, 16, 0);
    layout->addWidget(titles);

    m_stepText = makeLabel(QString(), Typography::systemFont(13, QFont::Bold), TextRole::Accent);
    m_roleText = makeLabel(QString(), Typography::systemFont(13, QFont::DemiBold), TextRole::Secondary);
    m_stepHeader = new QWidget;
    auto* header = new QHBoxLayout(m_stepHeader);
    header->setContentsMargins(4, 0, 4, 0);
    header->addWidget(m_stepText);
    header->addStretch();
    header->addWidget(m_roleText);
    m_rolePicker = new AnimatedSegmentedPicker({QStringLiteral("Mitglied"), QStringLiteral("Einrichtungscode")}, 0);
    m_rolePicker->setAccessibleName(QStringLiteral("Kontoart"));
    QWidget* fields = buildFields();
    QWidget* form = column(16, {m_stepHeader, m_rolePicker, fields});
    layout->addWidget(form);

    m_error = makeMessageLabel(SystemColor::Red, 14);
    m_success = makeMessageLabel(SystemColor::Green, 14);
    layout->addWidget(m_error);
    layout->addWidget(m_success);

    // Both button groups sit in one column without spacing. refresh() shows one of them at a time,
    // so the hidden one leaves no gap.
    QWidget* buttons = column(0, {buildSignInButtons(), buildRegistrationButtons()});
    layout->addWidget(buttons);
    QWidget* separator = buildSeparator();
    layout->addWidget(separator);

    m_google = new AppButton(QStringLiteral("Mit Google fortfahren"), false);
    m_google->setSymbol(QStringLiteral("g.circle.fill"));
    auto* phone = new TextButton(QStringLiteral("Mit Telefonnummer anmelden"), Typography::systemFont(14, QFont::Medium),
                                 TextRole::Primary);
    phone->setSymbol(QStringLiteral("phone.fill"), 14, 8);
    QWidget* methods = column(12, {m_google, phone});
    layout->addWidget(methods);

    QFont switchFont = Typography::systemFont(14, QFont::Medium);
    switchFont.setUnderline(true);
    m_modeSwitch = new TextButton(QString(), switchFont, TextRole::Secondary);
    QWidget* modeSwitch = column(0, {m_modeSwitch}, QMargins(0, 12, 0, 0));
    modeSwitch->layout()->setAlignment(m_modeSwitch, Qt::AlignHCenter);
    layout->addWidget(modeSwitch);
    layout->addStretch(1);

    BouncyButtonStyle::apply(m_google);
    BouncyButtonStyle::apply(phone);
    // Delays grow down the page from 0.1 at the logo to 0.5 at the mode switch, and each block
    // enters as a whole. The two messages stand outside that order with the shortest delay, 0.05.
    const std::pair<QWidget*, double> entrances[] = {{logo, 0.1},    {titles, 0.2},     {form, 0.3},
                                                     {m_error, 0.05}, {m_success, 0.05}, {buttons, 0.35},
                                                     {separator, 0.4}, {methods, 0.45},  {modeSwitch, 0.5}};
    for (const auto& [item, delay] : entrances)
        FadeSlideInModifier::apply(item, delay);

    connect(m_google, &QPushButton::clicked, &m_state, &AuthScreenState::handleGoogleSignIn);
    connect(phone, &QPushButton::clicked, this, &AuthView::showPhoneSheet);
    connect(m_modeSwitch, &QPushButton::clicked, &m_state, &AuthScreenState::toggleMode);
    // Index 1 is the second label given to the picker above. A change in the order of the labels
    // has to be matched here and in refresh(), which turns the role back into an index.
    connect(m_rolePicker, &AnimatedSegmentedPicker::selectionChanged, &m_state,
            [this](int index) { m_state.setAdminRole(index == 1); });
    // Connected after the widgets are built, as refresh() touches nearly all of them.
    connect(&m_state, &AuthScreenState::changed, this, &AuthView::refresh);
    connect(&m_state, &AuthScreenState::endEditing, this, &AuthView::endEditing);
    // paintEvent() reads the theme colours anew each time, so a repaint is enough. qOverload<>()
    // picks the update() without arguments, which a bare member pointer would leave ambiguous.
    connect(&AppTheme::shared(), &AppTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
    // The labels and some buttons were created with empty text; this first call fills them and
    // hides what the starting mode does not need.
    refresh();
}

// Creates a row for every Field, including those the current step does not show, and wires each to
// the state. The first two are then placed side by side and the others below them.
QWidget* AuthView::buildFields()
{
    for (int i = 0; i < AuthScreenState::fieldCount; ++i) {
        const FieldDefinition& definition = fieldDefinitions[size_t(i)];
        // The prompt is decoded as UTF-8 and may contain umlauts; the symbol name is read as
        // Latin-1, which is enough for its plain ASCII.
        auto* row = new AuthTextField(QString::fromUtf8(definition.placeholder), QString::fromLatin1(definition.symbol),
                                      definition.isSecure, TextFieldStyle::signIn());
        // Combined with the existing hints, since a plain assignment would drop those the row set
        // for itself.
        row->edit()->setInputMethodHints(row->edit()->inputMethodHints() | definition.hints);
        const auto field = Field(i);
        // textEdited reports typing but not setText(), so the text that refresh() writes into the
        // row does not come back here as new input.
        connect(row->edit(), &QLineEdit::textEdited, &m_state,
                [this, field](const QString& text) { m_state.setText(field, text); });
        // Return presses the main button of the mode that is current at that moment. Both buttons
        // are still null when this is connected; the lambda reads them through `this` only when it
        // runs. A disabled button ignores click(), so Return does not send a second request while
        // one is under way.
        connect(row->edit(), &QLineEdit::returnPressed, this, [this] {
            if (!m_state.isRegistering())
                m_signIn->click();
            else
                m_next->click();
        });
        m_fields[size_t(i)] = row;
    }
    m_nameRow = new QWidget;
    auto* names = new QHBoxLayout(m_nameRow);
    names->setContentsMargins(0, 0, 0, 0);
    names->setSpacing(10);
    names->addWidget(field(Field::FirstName));
    names->addWidget(field(Field::LastName));

    auto* box = new QWidget;
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(14);
    rows->addWidget(m_nameRow);
    // Relies on FirstName and LastName being the only fields before Username. Another field placed
    // ahead of it would get no place in the layout.
    for (int i = int(Field::Username); i < AuthScreenState::fieldCount; ++i)
        rows->addWidget(m_fields[size_t(i)]);
    return box;
}

QWidget* AuthView::buildSignInButtons()
{
    m_signIn = new BusyButton(QStringLiteral("Anmelden"), true, Qt::black);
    m_forgotPassword = new TextButton(QString(), Typography::systemFont(14, QFont::Medium), TextRole::Accent);
    BouncyButtonStyle::apply(m_signIn);
    BouncyButtonStyle::apply(m_forgotPassword);
    connect(m_signIn, &QPushButton::clicked, &m_state, &AuthScreenState::handleAuthAction);
    connect(m_forgotPassword, &QPushButton::clicked, &m_state, &AuthScreenState::handleForgotPassword);
    m_signInButtons = column(12, {m_signIn, m_forgotPassword});
    return m_signInButtons;
}

// "Zurück" and the main button share a row. When refresh() hides the first on step 1, the layout
// gives its room to the second.
QWidget* AuthView::buildRegistrationButtons()
{
    m_back = new AppButton(QStringLiteral("Zurück"), false);
    m_back->setFont(Typography::systemFont(15, QFont::DemiBold));
    m_next = new BusyButton(QString(), true, Qt::white);
    BouncyButtonStyle::apply(m_back);
    BouncyButtonStyle::apply(m_next);
    connect(m_back, &QPushButton::clicked, &m_state, &AuthScreenState::prevStep);
    connect(m_next, &QPushButton::clicked, &m_state, &AuthScreenState::nextStep);
    m_registrationButtons = new QWidget;
    auto* row = new QHBoxLayout(m_registrationButtons);
    row->setContentsMargins(0, 0, 0, 12); // room for the buttons' shadows
    row->setSpacing(12);
    row->addWidget(m_back);
    row->addWidget(m_next);
    return m_registrationButtons;
}

// A thin rule on each side of the word "oder". Both rules have the stretch factor 1, which keeps
// the word in the middle at any width.
QWidget* AuthView::buildSeparator()
{
    const auto line = [] {
        auto* rule = new QWidget;
        rule->setFixedHeight(1);
        rule->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Drawn through a style sheet: under the app's style sheet a palette
        // colour set on a plain widget is not painted.
        rule->setAttribute(Qt::WA_StyledBackground);
        // Runs at once and again after each change of appearance, because a style sheet holds the
        // colour as fixed text. For example, a colour of 0, 0, 0 with alpha 26 becomes "rgba(0, 0,
        // 0, 26)".
        followAppearance(rule, [rule] {
            const QColor c = AppTheme::separator();
            rule->setStyleSheet(QStringLiteral("background: rgba(%1, %2, %3, %4);")
                                    .arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha()));
        });
        return rule;
    };
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(16);
    row->addWidget(line(), 1, Qt::AlignVCenter);
    row->addWidget(makeLabel(QStringLiteral("oder"), Typography::systemFont(13, QFont::Medium), TextRole::Secondary));
    row->addWidget(line(), 1, Qt::AlignVCenter);
    return box;
}

// Copies the state into the widgets in full, whatever has changed, so it can be called at any time
// and repeated without effect.
void AuthView::refresh()
{
    const bool registering = m_state.isRegistering();
    // Another mode or step is another page: it starts at its top, with the
    // logo, not where the mode switch at the bottom of the last one was.
    const std::pair<bool, int> page{registering, m_state.registrationStep()};
    // Compares mode and step with the page last shown. Going from step 1 to step 2 scrolls up,
    // while typing or a new error message on step 2 leaves the position alone.
    if (page != m_shownPage) {
        m_shownPage = page;
        m_scroll->verticalScrollBar()->setValue(0);
    }
    m_title->setText(m_state.title());
    m_subtitle->setText(m_state.subtitle());
    m_stepHeader->setVisible(registering);
    m_stepText->setText(m_state.stepText());
    m_roleText->setText(m_state.roleText());
    m_rolePicker->setVisible(registering && m_state.registrationStep() == 1);
    // Written only if it differs, so a choice that came from the picker itself is not set on it a
    // second time. The role converts to 0 or 1, the picker's indexes.
    if (m_rolePicker->selection() != int(m_state.isAdminRole()))
        m_rolePicker->setSelection(int(m_state.isAdminRole()));

    const std::vector<Field> visible = m_state.visibleFields();
    const auto shows = [&visible](Field f) { return std::find(visible.begin(), visible.end(), f) != visible.end(); };
    for (int i = 0; i < AuthScreenState::fieldCount; ++i) {
        m_fields[size_t(i)]->setVisible(shows(Field(i)));
        // Hidden rows are filled too, so a field shows the state's current text as soon as its
        // step comes back.
        m_fields[size_t(i)]->setText(m_state.text(Field(i)));
    }
    // The row follows FirstName alone and hides both names with it. A step that listed only
    // LastName would not show it.
    m_nameRow->setVisible(shows(Field::FirstName));

    m_error->setText(m_state.errorMessage().value_or(QString()));
    // Visibility depends on whether there is a message, not on its length. Without one the label
    // is hidden and takes up no space in the form.
    m_error->setVisible(m_state.errorMessage().has_value());
    m_success->setText(m_state.successMessage().value_or(QString()));
    m_success->setVisible(m_state.successMessage().has_value());

    m_signInButtons->setVisible(!registering);
    m_signIn->setBusy(m_state.isLoading());
    m_forgotPassword->setText(m_state.forgotPasswordTitle());
    // A reset request has its own flag, so this link can be blocked while the sign-in button stays
    // usable.
    m_forgotPassword->setEnabled(!m_state.isLoading() && !m_state.isResettingPassword());
    m_registrationButtons->setVisible(registering);
    // Step 1 has nothing to go back to. In sign-in mode the whole group is hidden, whatever is set
    // here.
    m_back->setVisible(m_state.registrationStep() >= 2);
    m_next->setTitle(m_state.mainButtonTitle());
    m_next->setBusy(m_state.isLoading());
    m_google->setEnabled(!m_state.isLoading());
    m_modeSwitch->setText(m_state.modeSwitchTitle());
    m_modeSwitch->updateGeometry();
}

// open() shows the sheet window-modally and returns at once. The same sheet is used each time, so
// closing it does not discard its state.
void AuthView::showPhoneSheet()
{
    m_phoneSheet->open();
}

// focusWidget() is the child of this view that last took the focus, or null if none did.
void AuthView::endEditing()
{
    if (QWidget* focused = focusWidget())
        focused->clearFocus();
}

// Gets the presses that no child has accepted, such as those on labels and gaps; a press in a
// field stays with that field.
void AuthView::mousePressEvent(QMouseEvent* event)
{
    endEditing();
    QWidget::mousePressEvent(event);
}

void AuthView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), AppTheme::background());
    // A soft accent glow behind the logo: a 320-point disc lifted by 100
    // points and blurred by 60.
    const QPointF centre(width() / 2.0, 160 - 100);
    // The gradient reaches the outer edge of the blur, 160 + 60 = 220 points from the centre.
    const qreal radius = 160 + 60;
    QRadialGradient glow(centre, radius);
    const QColor accent = AppTheme::withOpacity(AppTheme::accent(), 0.08);
    glow.setColorAt(0, accent);
    // Full strength is kept to 160 / 220 * 0.7, about 0.51 of the radius or 112 points, and then
    // fades to nothing at 220. The early start of the fade imitates a blur without having to
    // compute one.
    glow.setColorAt(160.0 / radius * 0.7, accent);
    glow.setColorAt(1, AppTheme::withOpacity(AppTheme::accent(), 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(centre, radius, radius);
}
