/*
 * Builds the profile page once and keeps it in step with a ProfileScreenState. The constructor
 * creates the labels empty; refresh() then fills them, and runs again on each change of the state
 * or of the app's appearance. User actions go the other way: pickPicture() and requestSignOut()
 * collect a choice and pass it to the state, while openEditor() presents a separate editor. The
 * replaceable functions for the picker, the confirmation and the presenter let these actions run
 * without their dialogs.
 */
#include "views/profile/ProfileView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "services/AuthService.h"
#include "services/PermissionManager.h"
#include "viewmodels/profile/ProfileViewModel.h"
#include "views/components/CachedAsyncImage.h"
#include "views/components/Controls.h"
#include "views/components/Motion.h"
#include "views/components/UploadProgressOverlay.h"
#include "views/profile/EditProfileView.h"
#include "views/profile/ProfileWidgets.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

// --- Round picture -----------------------------------------------------------

RoundPicture::RoundPicture(int diameter, Painter fallback, QWidget* parent)
    : QWidget(parent)
    , m_diameter(diameter)
    , m_image(new CachedAsyncImage(std::nullopt, std::move(fallback), this))
{
    // The size is fixed to a square, so the elliptical mask below is a true circle.
    setFixedSize(diameter, diameter);
    m_image->setGeometry(rect());
    m_image->setMask(QRegion(rect(), QRegion::Ellipse));
}

// Missing, empty and invalid addresses all end as an empty optional, which puts the image back on
// its fallback painter.
void RoundPicture::setAddress(const std::optional<QString>& address)
{
    std::optional<QUrl> url;
    if (address && !address->isEmpty()) {
        // Strict mode rejects a malformed address, where Qt's default tolerant mode would try to
        // repair it.
        const QUrl parsed(*address, QUrl::StrictMode);
        if (parsed.isValid())
            url = parsed;
    }
    // refresh() comes through here on every state change, so the image is touched only when the
    // address really differs.
    if (m_image->url() != url)
        m_image->setUrl(url);
}

void RoundPicture::resizeEvent(QResizeEvent*)
{
    // Geometry and mask belong together: a mask left at the old size would cut the picture in the
    // wrong place. The image sits at the origin, so rect() is right in both coordinate systems.
    m_image->setGeometry(rect());
    m_image->setMask(QRegion(rect(), QRegion::Ellipse));
}

// --- Page --------------------------------------------------------------------

namespace {

// The camera badge over the avatar's corner.
class CameraBadge : public QAbstractButton {
public:
    CameraBadge()
    {
        setFixedSize(30, 30);
        setCursor(Qt::PointingHandCursor);
        // The badge shows a symbol and no text, so a screen reader depends on this name.
        setAccessibleName(QStringLiteral("Profilbild ändern"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppTheme::background());
        // The disc in the background colour fills all 30 points and the symbol below takes 26 from
        // offset 2. That leaves a rim of 2 on each side, which sets the badge off from the avatar.
        painter.drawEllipse(rect());
        const QColor color = isEnabled() ? AppTheme::primary() : AppTheme::withOpacity(AppTheme::primary(), 0.4);
        // Rendering for the widget's device pixel ratio keeps the symbol sharp on high-density
        // screens.
        painter.drawPixmap(QRect(2, 2, 26, 26),
                           Icons::pixmap(QStringLiteral("camera.circle.fill"), color, 26, devicePixelRatioF()));
    }
};

// The caller makes the value label and keeps its pointer for later setText() calls; the row's
// layout takes it in, so it is deleted with the row.
QWidget* infoRow(const QString& title, QLabel* value, const QString& icon)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* symbol = new QLabel;
    symbol->setFixedWidth(24);
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setPixmap(Icons::pixmap(icon, AppTheme::primary(), 18, symbol->devicePixelRatioF()));
    layout->addWidget(symbol);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    column->addWidget(makeLabel(title, Typography::font(TextStyle::Caption), TextRole::Secondary));
    column->addWidget(value);
    layout->addLayout(column, 1);
    return row;
}

// The red "Abmelden" button.
class SignOutButton : public QPushButton {
public:
    SignOutButton()
        : QPushButton(QStringLiteral("Abmelden"))
    {
        setFont(Typography::font(TextStyle::Body, QFont::DemiBold));
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(48);
        BouncyButtonStyle::apply(this);
    }

protected:
    // Draws the whole button without calling the base class, so font and text set on the button
    // still count, but the platform style adds no frame or focus mark.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 14, 14);
        painter.fillPath(path, AppTheme::system(SystemColor::Red));
        painter.setPen(Qt::white);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

} // namespace

ProfileView::ProfileView(AuthService& auth, PermissionManager& permissions, ProfileViewModel* viewModel,
                         docdb::Database* db, QWidget* parent)
    : QWidget(parent)
    , m_state(new ProfileScreenState(auth, permissions, viewModel, this))
    , m_db(db)
{
    setWindowTitle(QStringLiteral("Mein Profil"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 16, 0, 24);
    column->setSpacing(24);

    // Header.
    auto* header = new QVBoxLayout;
    header->setSpacing(12);
    auto* avatarHolder = new QWidget;
    avatarHolder->setFixedSize(96, 96);
    // The painter runs whenever the fallback has to be drawn and reads the profile at that moment,
    // so the initial is not frozen at construction. It relies on m_state, which the initialiser
    // list has already set.
    m_picture = new RoundPicture(90, [this](QPainter& painter, const QRect& rect) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppTheme::primary());
        painter.drawEllipse(rect);
        QFont font = Typography::font(TextStyle::LargeTitle, QFont::Bold);
        painter.setFont(font);
        painter.setPen(AppTheme::background());
        const auto& profile = m_state->auth().userProfile();
        painter.drawText(rect, Qt::AlignCenter,
                         ProfileRules::initial(profile ? std::optional<QString>(profile->fullName) : std::nullopt));
    }, avatarHolder);
    m_picture->move(0, 0);
    auto* camera = new CameraBadge;
    // Parented after the picture, the badge is stacked above it. At 66 with a width of 30 it ends
    // at 96, the holder's edge, and so reaches 6 points past the 90-point picture.
    camera->setParent(avatarHolder);
    camera->move(96 - 30, 96 - 30);
    // Kept as the base type because CameraBadge is local to this file and the header cannot name
    // it.
    m_camera = camera;
    connect(camera, &QAbstractButton::clicked, this, &ProfileView::pickPicture);
    header->addWidget(avatarHolder, 0, Qt::AlignHCenter);
    m_name = makeLabel(QString(), Typography::font(TextStyle::Title2, QFont::Bold));
    m_name->setAlignment(Qt::AlignCenter);
    header->addWidget(m_name);
    m_username = makeLabel(QString(), Typography::font(TextStyle::Caption), TextRole::Secondary);
    m_username->setAlignment(Qt::AlignCenter);
    header->addWidget(m_username);
    m_progress = new UploadProgressOverlay(0, QStringLiteral("Profilbild wird hochgeladen..."));
    auto* progressHolder = new QHBoxLayout;
    progressHolder->setContentsMargins(24, 0, 24, 0);
    progressHolder->addWidget(m_progress);
    header->addLayout(progressHolder);
    m_error = makeLabel(QString(), Typography::font(TextStyle::Footnote));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_error->setContentsMargins(24, 0, 24, 0);
    QPalette errorPalette = m_error->palette();
    errorPalette.setColor(QPalette::WindowText, AppTheme::system(SystemColor::Red));
    m_error->setPalette(errorPalette);
    // The label has to draw with the WindowText role for the red stored in its palette to show.
    m_error->setForegroundRole(QPalette::WindowText);
    header->addWidget(m_error);
    auto* edit = new AppButton(QStringLiteral("Profil bearbeiten"), false);
    edit->setSymbol(QStringLiteral("pencil"));
    edit->setMaximumWidth(220);
    BouncyButtonStyle::apply(edit);
    connect(edit, &QPushButton::clicked, this, &ProfileView::openEditor);
    header->addWidget(edit, 0, Qt::AlignHCenter);
    column->addLayout(header);
    column->addWidget(ProfileUi::divider());

    // Information card.
    auto* card = new AppCard;
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 16, 16, 16);
    cardLayout->setSpacing(16);
    m_email = makeLabel(QString(), Typography::font(TextStyle::Body));
    cardLayout->addWidget(infoRow(QStringLiteral("E-Mail"), m_email, QStringLiteral("envelope.fill")));
    cardLayout->addWidget(ProfileUi::divider(0.5));
    auto* churchRow = new QHBoxLayout;
    churchRow->setSpacing(12);
    auto* building = new QLabel;
    building->setFixedWidth(24);
    building->setAlignment(Qt::AlignCenter);
    building->setPixmap(Icons::pixmap(QStringLiteral("building.2.fill"), AppTheme::primary(), 18,
                                      building->devicePixelRatioF()));
    churchRow->addWidget(building);
    auto* churchColumn = new QVBoxLayout;
    churchColumn->setSpacing(3);
    churchColumn->addWidget(makeLabel(QStringLiteral("Meine Gemeinde"), Typography::font(TextStyle::Caption),
                                      TextRole::Secondary));
    m_church = makeLabel(QString(), Typography::font(TextStyle::Body, QFont::DemiBold));
    m_church->setWordWrap(true);
    churchColumn->addWidget(m_church);
    churchRow->addLayout(churchColumn, 1);
    // The radius of 100 is far above half the badge's height, and Badge::paintEvent() cuts it down
    // to that half, which gives a pill.
    auto* badge = new ProfileUi::Badge(QString(), Typography::font(TextStyle::Caption, QFont::Bold), 9, 6, 100);
    // Must stay a ProfileUi::Badge: refresh() casts this QLabel pointer back without a check.
    m_badge = badge;
    churchRow->addWidget(badge, 0, Qt::AlignVCenter);
    cardLayout->addLayout(churchRow);
    auto* cardHolder = new QHBoxLayout;
    cardHolder->setContentsMargins(16, 0, 16, 0);
    cardHolder->addWidget(card);
    column->addLayout(cardHolder);

    auto* signOut = new SignOutButton;
    auto* signOutHolder = new QHBoxLayout;
    signOutHolder->setContentsMargins(16, 8, 16, 0);
    signOutHolder->addWidget(signOut);
    column->addLayout(signOutHolder);
    connect(signOut, &QPushButton::clicked, this, &ProfileView::requestSignOut);
    // The stretch takes up spare height, so the contents stay at the top of a tall window.
    column->addStretch(1);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(ProfileUi::scrollPage(content));

    connect(m_state, &ProfileScreenState::changed, this, &ProfileView::refresh);
    connect(&AppTheme::shared(), &AppTheme::appearanceChanged, this, &ProfileView::refresh);
    // The first fill has to be made by hand, since the labels are still empty and the signals
    // report only later changes.
    refresh();
}

void ProfileView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Qt sends a show event each time the page becomes visible, so appeared() can be called
    // repeatedly on the same state.
    m_state->appeared();
}

// Copies the complete state into the widgets on each call instead of tracking what changed, so it
// can be called at any time after the constructor has created them.
void ProfileView::refresh()
{
    ProfileViewModel& model = m_state->viewModel();
    m_picture->setAddress(m_state->avatarUrl());
    // The name or the theme can change while the address stays the same; the repaint lets the
    // fallback pick up the new initial and colours.
    m_picture->update();
    m_name->setText(m_state->fullName());
    m_username->setText(m_state->usernameLine());
    m_camera->setEnabled(!model.isUploadingPhoto());
    m_progress->setVisible(model.isUploadingPhoto());
    m_progress->setProgress(ProfileRules::shownProgress(model.uploadProgress()));
    m_error->setText(model.errorMessage());
    // Hidden while there is no message, so that the layout keeps no empty line between the name
    // and the edit button.
    m_error->setVisible(!model.errorMessage().isEmpty());
    m_email->setText(m_state->email());
    m_church->setText(model.churchName());
    const bool highlighted = m_state->hasAnyPrivileges();
    m_badge->setText(m_state->roleDisplayName());
    // The badge calls these functions when it paints, after this method has returned. The flag is
    // therefore captured by value, while the theme colours are read afresh at each paint.
    static_cast<ProfileUi::Badge*>(m_badge)->setColors(
        [highlighted] { return highlighted ? AppTheme::primary() : AppTheme::textSecondary(); },
        [highlighted] { return highlighted ? AppTheme::withOpacity(AppTheme::accent(), 0.12) : AppTheme::surface(); });
    // The size hint depends on the text, so the layout has to ask for it again after a change of
    // role.
    m_badge->updateGeometry();
}

void ProfileView::pickPicture()
{
    // The camera button is disabled during an upload, but this method is public and can be called
    // without it.
    if (m_state->viewModel().isUploadingPhoto())
        return;
    const PicturePicker::Picked picked = PicturePicker::choose(this, QStringLiteral("Profilbild auswählen"), m_chooser);
    if (!picked.chosen)
        return;
    // A file that cannot be read goes on as no picture, which the upload
    // reports as unreadable.
    m_state->picturePicked(picked.bytes.value_or(QByteArray()));
}

// Takes the answer from the injected function if there is one, else from a modal box, and signs
// out only on a yes.
void ProfileView::requestSignOut()
{
    bool confirmed = false;
    if (m_confirm) {
        confirmed = m_confirm();
    } else {
        QMessageBox box(this);
        box.setIcon(QMessageBox::NoIcon);
        box.setText(QStringLiteral("Von Vantorell abmelden?"));
        box.setInformativeText(QStringLiteral("Du kannst dich anschließend wieder mit deinem Konto anmelden."));
        QPushButton* out = box.addButton(QStringLiteral("Abmelden"), QMessageBox::DestructiveRole);
        box.addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
        box.exec();
        // Escape counts as "Abbrechen", the sole button with the reject role, so only a press of
        // "Abmelden" confirms. The pointer is still valid here because the box lives until the end
        // of this block.
        confirmed = box.clickedButton() == out;
    }
    if (confirmed)
        m_state->signOut();
}

void ProfileView::openEditor()
{
    auto* editor = new EditProfileView(m_state->auth(), m_db, this);
    // The profile page is the parent and would otherwise keep each closed editor until its own
    // end.
    editor->setAttribute(Qt::WA_DeleteOnClose);
    if (m_presentEditor) {
        // With a presenter set, showing the editor is left entirely to it; open() must not run as
        // well.
        m_presentEditor(editor);
        return;
    }
    editor->open();
}
