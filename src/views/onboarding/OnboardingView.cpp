/*
 * Shows the onboarding as a stack of pages, one per step, between a top bar with the skip button
 * and a row of dots with the main button. The data and the current step live in an
 * OnboardingState: controls call into it, and the view follows its signals. On changed() the view
 * runs its refreshers, small functions that each part registers while it is built and that copy
 * state into widgets. On currentStepChanged() it turns the page, and entering the congregation
 * step also starts loading the list. So a handler here changes the state and leaves the display to
 * the next refresh().
 */
#include "views/onboarding/OnboardingView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "views/auth/AuthControls.h"
#include "views/auth/PhoneAuthSheet.h"
#include "views/components/Controls.h"
#include "views/components/Motion.h"
#include "views/onboarding/OnboardingWidgets.h"

#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadialGradient>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QVBoxLayout>

using namespace OnboardingUi;
using AuthUi::AuthTextField;
using AuthUi::BusyButton;
using AuthUi::TextButton;

namespace {

// Room below a page's last button for its shadow.
constexpr int kShadowRoom = 12;

// A text button without a frame that dims and shrinks when pressed.
TextButton* plainButton(const QString& text, const QFont& font, TextRole role)
{
    auto* button = new TextButton(text, font, role);
    BouncyButtonStyle::apply(button);
    return button;
}

// The red message under a form, hidden while there is none.
QLabel* errorLabel()
{
    QLabel* label = AuthUi::makeMessageLabel(SystemColor::Red, 13);
    label->hide();
    return label;
}

// An empty message hides the label, and a hidden widget takes no room in its layout, so the gap
// closes as well.
void showError(QLabel* label, const QString& message)
{
    label->setText(message);
    label->setVisible(!message.isEmpty());
}

BusyButton* mainButton(const QString& title)
{
    auto* button = new BusyButton(title, true, Qt::black);
    BouncyButtonStyle::apply(button);
    return button;
}

// The owner must not have a layout yet, since Qt refuses a second one. Top and bottom margins are
// 0; callers that need room for a shadow set all four margins again afterwards.
QVBoxLayout* column(QWidget* owner, int spacing, int sideMargin = 0)
{
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(sideMargin, 0, sideMargin, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A page's column: the emblem (or picture) centred on top, the heading below.
QVBoxLayout* pageColumn(QWidget* content, int spacing, QWidget* top, QWidget* headingBlock)
{
    QVBoxLayout* layout = column(content, spacing);
    layout->addWidget(top, 0, Qt::AlignHCenter);
    layout->addWidget(headingBlock);
    return layout;
}

AppButton* methodCard(const QString& text, const QString& symbol, bool isPrimary)
{
    auto* button = new AppButton(text, isPrimary);
    button->setSymbol(symbol);
    BouncyButtonStyle::apply(button);
    return button;
}

} // namespace

OnboardingView::OnboardingView(AuthService& auth, DatabaseService& database, StorageService* storage, QWidget* parent)
    : QWidget(parent)
    , m_state(new OnboardingState(auth, database, storage, this))
    , m_auth(auth)
{
    setAccessibleName(QStringLiteral("Onboarding"));
    // The view itself must be able to take the focus: stepChanged() and showEvent() move it here,
    // and keyPressEvent() needs it for the arrow keys.
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* topBar = new QHBoxLayout;
    topBar->setContentsMargins(0, 16, 24, 0);
    topBar->addStretch();
    auto* skip = plainButton(QStringLiteral("Überspringen"), Typography::systemFont(14, QFont::Medium),
                             TextRole::Secondary);
    // The hidden button keeps its place, so the top bar stays equally high and the pages below do
    // not move. The bottom row has no such policy: when hidden, it leaves its room to the pages.
    QSizePolicy keep = skip->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    skip->setSizePolicy(keep);
    connect(skip, &QPushButton::clicked, m_state, &OnboardingState::finish);
    m_skip = skip;
    topBar->addWidget(skip);
    layout->addLayout(topBar);

    m_pages = new QStackedWidget;
    const auto& steps = OnboardingState::steps();
    // Pages are added in the order of the steps, so a step's number is also its index in m_pages;
    // stepChanged() and page() use it that way. Steps without a case of their own get the plain
    // card.
    for (int i = 0; i < steps.size(); ++i) {
        switch (i) {
        case OnboardingState::authChoiceStep: m_pages->addWidget(authChoicePage()); break;
        case OnboardingState::profileStep: m_pages->addWidget(profilePage()); break;
        case OnboardingState::avatarStep: m_pages->addWidget(avatarPage()); break;
        case OnboardingState::churchStep: m_pages->addWidget(churchPage()); break;
        default: m_pages->addWidget(stepCard(steps[i])); break;
        }
    }
    layout->addWidget(m_pages, 1);

    m_dots = new PageDots(OnboardingState::stepCount());
    connect(m_dots, &PageDots::pageClicked, m_state, &OnboardingState::setCurrentStep);
    layout->addWidget(m_dots, 0, Qt::AlignHCenter);
    layout->addSpacing(24);

    auto* bottom = new AppButton(QString(), true);
    BouncyButtonStyle::apply(bottom);
    connect(bottom, &QPushButton::clicked, m_state, &OnboardingState::advance);
    m_bottom = bottom;
    auto* bottomRow = new QWidget;
    auto* bottomLayout = column(bottomRow, 0);
    bottomLayout->setContentsMargins(24, 0, 24, 34);
    bottomLayout->addWidget(bottom);
    layout->addWidget(bottomRow);
    // The pages have registered their refreshers while being built, so this one for the frame runs
    // last. The lambdas hold plain pointers to widgets that belong to this view and live as long
    // as it does.
    m_refreshers.push_back([this, skip, bottom, bottomRow] {
        skip->setVisible(m_state->showsSkip());
        bottomRow->setVisible(m_state->showsBottomButton());
        bottom->setText(m_state->bottomButtonTitle());
        m_dots->setCurrent(m_state->currentStep());
    });

    connect(m_state, &OnboardingState::changed, this, &OnboardingView::refresh);
    connect(m_state, &OnboardingState::currentStepChanged, this, &OnboardingView::stepChanged);
    connect(m_state, &OnboardingState::phoneSheetRequested, this, &OnboardingView::openPhoneSheet);
    // The first fill is done by hand, as some texts are still empty, such as the bottom button's.
    refresh();
}

QWidget* OnboardingView::page(int step) const
{
    // Gives null for a number outside the stack.
    return m_pages->widget(step);
}

QAbstractButton* OnboardingView::bottomButton() const
{
    return m_bottom;
}

void OnboardingView::refresh()
{
    // Refreshers of pages out of sight run too, so a page is up to date when it is turned to. They
    // should only copy state into widgets: one that changed the state could start refresh() again
    // from within itself.
    for (const auto& refresher : m_refreshers)
        refresher();
}

void OnboardingView::stepChanged(int step)
{
    // Leaving a page ends the typing in its fields.
    setFocus();
    m_pages->setCurrentIndex(step);
    if (step == OnboardingState::churchStep)
        m_state->loadAvailableChurches();
}

void OnboardingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // No control of the first page looks focused; the arrow keys turn pages.
    if (!focusWidget())
        setFocus();
}

void OnboardingView::keyPressEvent(QKeyEvent* event)
{
    // The keys arrive only if the focused child leaves them, so in a text field they move the
    // cursor. Left on the first page asks for step -1 and Right on the last for stepCount();
    // nothing here limits the range, so setCurrentStep() has to.
    if (event->key() == Qt::Key_Left)
        m_state->setCurrentStep(m_state->currentStep() - 1);
    else if (event->key() == Qt::Key_Right)
        m_state->setCurrentStep(m_state->currentStep() + 1);
    else
        QWidget::keyPressEvent(event);
}

void OnboardingView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), AppTheme::background());
    // A soft accent glow behind the top of the page.
    const QPointF centre(width() / 2.0, 100);
    // The colour stays even for 0.4 * 200 = 80 points and then fades to nothing at 200, the edge
    // of the square filled below. That square starts at y = -100, so its top quarter lies outside
    // the view.
    QRadialGradient glow(centre, 200);
    const QColor accent = AppTheme::withOpacity(AppTheme::accent(), 0.06);
    glow.setColorAt(0, accent);
    glow.setColorAt(0.4, accent);
    glow.setColorAt(1, AppTheme::withOpacity(accent, 0));
    p.fillRect(QRectF(centre.x() - 200, centre.y() - 200, 400, 400), glow);
}

// Keeps a page's content in the middle while there is height to spare and lets it scroll once
// there is not: the two stretches share the spare height and shrink to nothing.
QWidget* OnboardingView::scrollPage(QWidget* content)
{
    auto* inner = new QWidget;
    auto* layout = new QVBoxLayout(inner);
    layout->setContentsMargins(0, 8, 0, 20);
    layout->addStretch();
    layout->addWidget(content);
    layout->addStretch();

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(inner);
    scroll->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget(), which turns the fill on. A filled page would cover the background
    // and the glow from paintEvent().
    inner->setAutoFillBackground(false);
    // While the scroll bar shows, the same room on the left keeps the column
    // centred.
    QScrollBar* bar = scroll->verticalScrollBar();
    // A maximum above 0 means that the content is higher than the viewport. With a bar 16 points
    // wide the left margin becomes 16, and it returns to 0 with the range. As inner is the context
    // object, the connection ends together with the layout it changes.
    connect(bar, &QScrollBar::rangeChanged, inner, [layout, bar](int, int maximum) {
        layout->setContentsMargins(maximum > 0 ? bar->sizeHint().width() : 0, 8, 0, 20);
    });
    return scroll;
}

// Ties a text field to one string of the state's form, named by a pointer to member, in both
// directions. Typing writes straight into the form and sends no signal for it; a value changed
// elsewhere comes back with the next refresh().
QWidget* OnboardingView::boundField(const QString& placeholder, const QString& symbol,
                                      QString OnboardingState::Form::*member, bool isSecure)
{
    auto* field = new AuthTextField(placeholder, symbol, isSecure, AuthUi::TextFieldStyle::onboarding());
    connect(field->edit(), &QLineEdit::textChanged, m_state, [this, member](const QString& text) {
        m_state->form.*member = text;
    });
    m_refreshers.push_back([this, field, member] {
        // Text just typed is already in the form, so nothing is set then; setting it again could
        // move the cursor to the end in the middle of typing.
        if (field->edit()->text() != m_state->form.*member)
            field->setText(m_state->form.*member);
    });
    return field;
}

// --- Step card ---------------------------------------------------------------------

QWidget* OnboardingView::stepCard(const OnboardingStep& step)
{
    auto* card = new QWidget;
    // heading() hands back the label below the title, which gets its side margins here. The card
    // shows fixed text and needs no refresher.
    QLabel* description = nullptr;
    pageColumn(card, 28, new Emblem(step.icon, 100, 44, 0.02),
               heading(step.title, 26, step.description, 15, 12, &description));
    description->setContentsMargins(24, 0, 24, 0);
    return scrollPage(card);
}

// --- Sign-in method page -----------------------------------------------------------

QWidget* OnboardingView::authChoicePage()
{
    auto* content = new QWidget;
    QVBoxLayout* layout = pageColumn(content, 28, new Emblem(QStringLiteral("lock.shield.fill"), 90, 40, 0.03),
                                     heading(QStringLiteral("Anmeldemethode wählen"), 26,
                                             QStringLiteral("Wähle aus, wie du dich anmelden möchtest"), 14, 6));

    auto* cards = new QWidget;
    auto* cardLayout = column(cards, 16, 24);
    cardLayout->setContentsMargins(24, 0, 24, kShadowRoom);
    auto* google = methodCard(QStringLiteral("Mit Google fortfahren"), QStringLiteral("g.circle.fill"), true);
    auto* email = methodCard(QStringLiteral("Mit E-Mail fortfahren"), QStringLiteral("envelope.fill"), false);
    auto* phone = methodCard(QStringLiteral("Mit Telefonnummer fortfahren"), QStringLiteral("phone.fill"), false);
    // window() is asked at the click and not while the page is built, when the view may not be in
    // its final window yet.
    connect(google, &QPushButton::clicked, m_state, [this] { m_state->signInWithGoogle(window()); });
    connect(email, &QPushButton::clicked, m_state, &OnboardingState::chooseEmail);
    connect(phone, &QPushButton::clicked, m_state, &OnboardingState::requestPhoneSignIn);
    cardLayout->addWidget(google);
    cardLayout->addWidget(email);
    cardLayout->addWidget(phone);
    QLabel* googleError = errorLabel();
    googleError->setObjectName(QStringLiteral("googleError"));
    cardLayout->addWidget(googleError);
    layout->addWidget(cards);
    m_refreshers.push_back([this, googleError] { showError(googleError, m_state->googleError()); });
    return scrollPage(content);
}

void OnboardingView::openPhoneSheet()
{
    // The sheet is made at the first request and then kept. The connection belongs inside the
    // condition: repeated at each opening, it would report one sign-in several times.
    if (!m_phoneSheet) {
        m_phoneSheet = new PhoneAuthSheet(PhoneAuthSheet::Host::Onboarding, m_auth, this);
        connect(m_phoneSheet, &PhoneAuthSheet::signedIn, m_state, &OnboardingState::phoneSignedIn);
    }
    m_phoneSheet->open();
}

// --- Profile page ----------------------------------------------------------------------

QWidget* OnboardingView::profilePage()
{
    using Form = OnboardingState::Form;
    // The fields are built once, in three groups: member, founder and account. The refresher at
    // the end only shows and hides these groups, so text typed in one is not lost when the choice
    // changes.
    auto* content = new QWidget;
    QLabel* subtitle = nullptr;
    QVBoxLayout* layout = pageColumn(content, 28, new Emblem(QStringLiteral("person.crop.circle.fill"), 90, 44, 0.03),
                                     heading(QStringLiteral("Erstelle dein Profil"), 26, QString(), 14, 6, &subtitle));

    auto* form = new QWidget;
    auto* formLayout = column(form, 14, 24);
    auto* role = new AnimatedSegmentedPicker({QStringLiteral("Mitglied"), QStringLiteral("Einrichtungscode")}, 0);
    role->setAccessibleName(QStringLiteral("Kontoart"));
    connect(role, &AnimatedSegmentedPicker::selectionChanged, m_state,
            [this](int index) { m_state->setAdminRole(index == 1); });
    formLayout->addWidget(role);

    auto* member = new QWidget;
    auto* memberLayout = column(member, 14);
    auto* names = new QHBoxLayout;
    names->setSpacing(10);
    names->addWidget(boundField(QStringLiteral("Vorname"), QStringLiteral("person.fill"), &Form::firstName));
    names->addWidget(boundField(QStringLiteral("Nachname"), QStringLiteral("person.fill"), &Form::lastName));
    memberLayout->addLayout(names);
    memberLayout->addWidget(boundField(QStringLiteral("Benutzername"), QStringLiteral("at"), &Form::username));
    formLayout->addWidget(member);

    auto* founder = new QWidget;
    auto* founderLayout = column(founder, 14);
    founderLayout->addWidget(boundField(QStringLiteral("Name der verantwortlichen Person"),
                                        QStringLiteral("person.crop.circle"), &Form::responsiblePersonName));
    founderLayout->addWidget(
        boundField(QStringLiteral("Name der Gemeinde"), QStringLiteral("house.fill"), &Form::churchName));
    founderLayout->addWidget(boundField(QStringLiteral("Webseite"), QStringLiteral("globe"), &Form::website));
    founderLayout->addWidget(
        boundField(QStringLiteral("Adresse"), QStringLiteral("mappin.and.ellipse"), &Form::address));
    founderLayout->addWidget(
        boundField(QStringLiteral("Telefonnummer"), QStringLiteral("phone"), &Form::phoneNumber));
    formLayout->addWidget(founder);

    auto* account = new QWidget;
    auto* accountLayout = column(account, 14);
    accountLayout->addWidget(
        boundField(QStringLiteral("E-Mail-Adresse"), QStringLiteral("envelope.fill"), &Form::email));
    accountLayout->addWidget(
        boundField(QStringLiteral("Passwort"), QStringLiteral("lock.fill"), &Form::password, true));
    accountLayout->addWidget(
        boundField(QStringLiteral("Passwort wiederholen"), QStringLiteral("lock.fill"), &Form::confirmPassword, true));
    formLayout->addWidget(account);

    QLabel* error = errorLabel();
    error->setContentsMargins(0, 4, 0, 0);
    formLayout->addWidget(error);
    BusyButton* button = mainButton(QStringLiteral("Weiter zum Profilbild"));
    connect(button, &QPushButton::clicked, m_state, [this, button] {
        button->setFocus(); // ends the typing in the fields
        m_state->handleProfileCreation();
    });
    auto* buttonRow = new QWidget;
    column(buttonRow, 0)->addWidget(button);
    buttonRow->layout()->setContentsMargins(0, 6, 0, kShadowRoom);
    formLayout->addWidget(buttonRow);
    layout->addWidget(form);

    m_refreshers.push_back([this, subtitle, role, member, founder, account, error, button] {
        // Email shows the account fields together with the member's or, for the admin role, the
        // founder's; another method shows the member's fields alone. An admin role left over from
        // an earlier choice of email has no effect then, since admin also needs byEmail.
        const bool byEmail = m_state->chosenAuthMethod() == AuthMethod::email;
        const bool admin = byEmail && m_state->isAdminRole();
        subtitle->setText(byEmail ? QStringLiteral("Gib deine Daten und dein Passwort ein")
                                  : QStringLiteral("Teile deinen Namen und Benutzernamen mit"));
        role->setVisible(byEmail);
        if (role->selection() != (admin ? 1 : 0))
            role->setSelection(admin ? 1 : 0);
        member->setVisible(!admin);
        founder->setVisible(admin);
        account->setVisible(byEmail);
        showError(error, m_state->errorMessage());
        button->setBusy(m_state->isLoading());
    });
    return scrollPage(content);
}

// --- Picture page ------------------------------------------------------------------

void OnboardingView::pickAvatar()
{
    // The preview and the text button both lead here. If nothing was chosen, the state is left
    // alone and an earlier picture stays; otherwise it gets the bytes, or an empty array when
    // there are none.
    const PicturePicker::Picked picked = PicturePicker::choose(this, QStringLiteral("Profilbild auswählen"), m_picker,
                                                               OnboardingState::maxPickedBytes);
    // A file too large or unreadable is named as unusable, not ignored.
    if (picked.chosen)
        m_state->loadPickedAvatar(picked.bytes.value_or(QByteArray()));
}

QWidget* OnboardingView::avatarPage()
{
    auto* content = new QWidget;
    auto* preview = new AvatarPreview;
    connect(preview, &QAbstractButton::clicked, this, &OnboardingView::pickAvatar);
    QVBoxLayout* layout = pageColumn(
        content, 24, preview,
        heading(QStringLiteral("Profilbild hinzufügen"), 26,
                QStringLiteral("Klicke auf das Kamerasymbol oder den Button unten, um ein Foto auszuwählen"), 14, 6));

    auto* actions = new QWidget;
    auto* actionLayout = column(actions, 14, 24);
    actionLayout->setContentsMargins(24, 0, 24, kShadowRoom);
    auto* choose = plainButton(QString(), Typography::systemFont(14, QFont::DemiBold), TextRole::Accent);
    choose->setSymbol(QStringLiteral("photo.on.rectangle"), 15, 8);
    connect(choose, &QPushButton::clicked, this, &OnboardingView::pickAvatar);
    actionLayout->addWidget(choose, 0, Qt::AlignHCenter);
    QLabel* error = errorLabel();
    actionLayout->addWidget(error);
    const QString title = QStringLiteral("Profilbild speichern & Weiter");
    BusyButton* button = mainButton(title);
    button->setAccessibleName(title);
    connect(button, &QPushButton::clicked, m_state, [this, button] {
        button->setFocus();
        m_state->uploadAvatarAndProceed();
    });
    actionLayout->addWidget(button);
    layout->addWidget(actions);

    m_refreshers.push_back([this, preview, choose, error, button] {
        // One flag locks the page while the state is loading: the preview and the choose button
        // are disabled, so the picture cannot be swapped under way, and the main button is set
        // busy.
        const bool loading = m_state->isLoading();
        preview->setImage(m_state->selectedAvatarImage());
        preview->setBusy(loading);
        preview->setEnabled(!loading);
        choose->setText(m_state->selectedAvatarImage().isNull() ? QStringLiteral("Bild aus Mediathek wählen")
                                                                : QStringLiteral("Bild ändern"));
        choose->setEnabled(!loading);
        // The state has a single errorMessage() for the profile, picture and congregation pages.
        // Each copies it into its own label, and only the page in view shows it.
        showError(error, m_state->errorMessage());
        button->setBusy(loading);
        button->setShortcut({}); // the "&" of the caption is text, not an Alt key
    });
    return scrollPage(content);
}

// --- Congregation page -------------------------------------------------------------

QWidget* OnboardingView::churchPage()
{
    auto* content = new QWidget;
    QVBoxLayout* layout = pageColumn(
        content, 20, new Emblem(QStringLiteral("building.columns.fill"), 80, 36, 0.03),
        heading(QStringLiteral("Tritt deiner Gemeinde bei"), 24,
                QStringLiteral("Wähle deine Gemeinde aus oder suche nach verfügbaren Standorten"), 13, 4));

    auto* area = new QWidget;
    auto* areaLayout = column(area, 12, 24);
    auto* search = new AuthTextField(QStringLiteral("Gemeinde suchen..."), QStringLiteral("magnifyingglass"), false,
                                     AuthUi::TextFieldStyle::onboarding());
    connect(search->edit(), &QLineEdit::textChanged, m_state, &OnboardingState::setChurchSearchQuery);
    m_refreshers.push_back([this, search] {
        if (search->edit()->text() != m_state->churchSearchQuery())
            search->setText(m_state->churchSearchQuery());
    });
    areaLayout->addWidget(search);

    // The order of adding fixes the indices used in refreshChurchList(): 0 for the spinner, 1 for
    // the list, 2 for the empty note. A stacked widget is as high as its highest page, here the
    // list with 220 points, so the height stays when they change.
    m_churchArea = new QStackedWidget;
    auto* loading = new QWidget;
    loading->setFixedHeight(180);
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addWidget(new AuthUi::ProgressSpinner(AppTheme::textSecondary()), 0, Qt::AlignCenter);
    m_churchArea->addWidget(loading);

    auto* list = new QScrollArea;
    list->setWidgetResizable(true);
    list->setFrameShape(QFrame::NoFrame);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setFixedHeight(220);
    m_churchRows = new QWidget;
    auto* rowsLayout = new QVBoxLayout(m_churchRows);
    rowsLayout->setContentsMargins(0, 2, 0, 2);
    rowsLayout->setSpacing(10);
    // This stretch keeps a short list at the top. It must stay the last item: refreshChurchList()
    // removes rows until one item is left and inserts the new ones before it.
    rowsLayout->addStretch();
    list->setWidget(m_churchRows);
    list->viewport()->setAutoFillBackground(false);
    m_churchRows->setAutoFillBackground(false);
    m_churchArea->addWidget(list);

    auto* empty = new QWidget;
    empty->setFixedHeight(180);
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setSpacing(8);
    emptyLayout->addStretch();
    auto* emptyIcon = new QLabel;
    const int iconSize = qRound(Typography::definition(TextStyle::Title2).size * 1.3);
    emptyIcon->setPixmap(Icons::pixmap(QStringLiteral("building.columns"), AppTheme::system(SystemColor::Gray),
                                       iconSize, devicePixelRatioF()));
    emptyLayout->addWidget(emptyIcon, 0, Qt::AlignHCenter);
    m_emptyChurches = makeLabel({}, Typography::systemFont(13, QFont::Medium), TextRole::Secondary);
    m_emptyChurches->setAlignment(Qt::AlignCenter);
    m_emptyChurches->setWordWrap(true);
    emptyLayout->addWidget(m_emptyChurches);
    emptyLayout->addStretch();
    m_churchArea->addWidget(empty);
    areaLayout->addWidget(m_churchArea);
    QLabel* error = errorLabel();
    areaLayout->addWidget(error);
    layout->addWidget(area);

    m_refreshers.push_back([this, error] {
        refreshChurchList();
        showError(error, m_state->errorMessage());
    });
    return scrollPage(content);
}

void OnboardingView::refreshChurchList()
{
    const QList<Church> churches = m_state->filteredChurches();
    // Loading comes first, so the spinner shows even if there are congregations from before. Only
    // after that does an empty result lead to the note.
    if (m_state->isLoadingChurches())
        m_churchArea->setCurrentIndex(0);
    else
        m_churchArea->setCurrentIndex(churches.isEmpty() ? 2 : 1);
    m_emptyChurches->setText(m_state->emptyChurchesText());

    // Rows are made again only when what they show changed.
    QString shown = m_state->selectedChurchId().value_or(QString());
    // Each congregation adds a line with id, name and address. With b2 chosen from a1 and b2, the
    // text is "b2", then the line of a1, then the line of b2. The chosen id leads because the
    // marked row changes with it; a new field shown in the rows must be added here too.
    for (const Church& church : churches)
        shown += QLatin1Char('\n') + church.id.value_or(QString()) + QLatin1Char('\t') + church.name
            + QLatin1Char('\t') + church.address;
    // Before the first rebuild the property is missing and reads as an empty string. That equals
    // the text for no choice and no congregations, when there are no rows to make either.
    if (m_churchRows->property("shown").toString() == shown)
        return;
    m_churchRows->setProperty("shown", shown);
    auto* rows = static_cast<QVBoxLayout*>(m_churchRows->layout());
    while (rows->count() > 1) {
        QLayoutItem* item = rows->takeAt(0);
        // The row may be the sender of the click that led here through selectChurch(), so its
        // deletion waits for the event loop. Hiding it now keeps it from being drawn over the new
        // rows until then. takeAt() hands over the layout item, which is deleted apart from its
        // widget.
        item->widget()->hide();
        item->widget()->deleteLater();
        delete item;
    }
    for (int i = 0; i < churches.size(); ++i) {
        const Church& church = churches[i];
        const QString id = church.id.value_or(QString());
        // A congregation without an id has an empty one here. It is not marked while nothing is
        // chosen, because an empty optional equals no string.
        auto* row = new ChurchRow(church.name, church.address, m_state->selectedChurchId() == id);
        // The id is copied into the lambda, as church refers to a list that ends with this
        // function.
        connect(row, &QAbstractButton::clicked, m_state, [this, id] { m_state->selectChurch(id); });
        rows->insertWidget(i, row);
    }
}
