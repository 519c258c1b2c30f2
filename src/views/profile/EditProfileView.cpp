/*
 * Builds a dialog for a name and a user name around an EditProfileState that holds the values.
 * Typing goes from the line edits into the state, and its changed signal makes refresh() copy the
 * state back into the widgets. Loading starts when the dialog is shown. The button calls save() on
 * the state, whose saved signal leads to showSuccess(), which ends by accepting the dialog.
 */
#include "views/profile/EditProfileView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/DesktopLayout.h"
#include "core/theme/Typography.h"
#include "core/utilities/MacWindowCommands.h"
#include "views/components/Controls.h"
#include "views/profile/ProfileWidgets.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The full-width "Speichern" of the editor; "…" in place of the text while
// saving.
class SaveButton : public QPushButton {
public:
    SaveButton()
        : QPushButton(QStringLiteral("Speichern"))
    {
        setFont(Typography::font(TextStyle::Body, QFont::DemiBold));
        setMinimumHeight(46);
        setCursor(Qt::PointingHandCursor);
        setAutoDefault(false); // Return only ends editing

    }
    bool busy = false;

protected:
    // Replaces the style's drawing completely, so the disabled look exists only through the 0.45
    // opacity chosen here. While busy, text() still returns the normal caption; only the drawing
    // differs.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 12, 12);
        painter.fillPath(path, isEnabled() ? AppTheme::primary() : AppTheme::withOpacity(AppTheme::primary(), 0.45));
        painter.setPen(Qt::white);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, busy ? QStringLiteral("…") : text());
    }
};

// Returns the new column for the caller to add the field below the title. The column already
// belongs to the parent layout, so the groups appear in the order of the calls.
QVBoxLayout* group(QVBoxLayout* parent, const QString& title)
{
    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    column->setContentsMargins(16, 0, 16, 0);
    column->addWidget(makeLabel(title, Typography::font(TextStyle::Body, QFont::DemiBold)));
    parent->addLayout(column);
    return column;
}

} // namespace

EditProfileView::EditProfileView(AuthService& auth, docdb::Database* db, QWidget* parent)
    : QDialog(parent)
    , m_state(new EditProfileState(auth, db, this))
{
    setWindowTitle(QStringLiteral("Profil bearbeiten"));
    fillWithThemedBackground(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* cancel = ProfileUi::textButton(QStringLiteral("Abbrechen"), Typography::font(TextStyle::Body),
                                         [] { return AppTheme::accent(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    outer->addWidget(ProfileUi::navigationBar(QStringLiteral("Profil bearbeiten"), nullptr, cancel));

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 20, 0, 20);
    column->setSpacing(20);

    m_fullName = new QLineEdit;
    m_fullName->setPlaceholderText(QStringLiteral("Dein Name"));
    group(column, QStringLiteral("Vollständiger Name"))->addWidget(m_fullName);

    auto* userRow = new QHBoxLayout;
    userRow->setSpacing(6);
    userRow->addWidget(makeLabel(QStringLiteral("@"), Typography::font(TextStyle::Body), TextRole::Secondary));
    m_username = new QLineEdit;
    m_username->setPlaceholderText(QStringLiteral("Benutzername"));
    userRow->addWidget(m_username, 1);
    group(column, QStringLiteral("Benutzername"))->addLayout(userRow);

    m_email = makeLabel(QString(), Typography::font(TextStyle::Body), TextRole::Secondary);
    m_email->setContentsMargins(0, 8, 0, 8);
    group(column, QStringLiteral("E-Mail"))->addWidget(m_email);

    m_error = makeLabel(QString(), Typography::font(TextStyle::Caption));
    m_error->setWordWrap(true);
    m_error->setContentsMargins(16, 0, 16, 0);
    QPalette palette = m_error->palette();
    // QLabel draws its text with the WindowText role, so this alone turns the message red.
    palette.setColor(QPalette::WindowText, AppTheme::system(SystemColor::Red));
    m_error->setPalette(palette);
    column->addWidget(m_error);

    m_save = new SaveButton;
    auto* saveHolder = new QHBoxLayout;
    saveHolder->setContentsMargins(16, 0, 16, 0);
    saveHolder->addWidget(m_save);
    column->addLayout(saveHolder);
    column->addStretch(1);
    outer->addWidget(ProfileUi::scrollPage(content), 1);

    // textEdited fires for user input only, not for setText(). With textChanged, the texts that
    // refresh() sets would be written back into the state.
    connect(m_fullName, &QLineEdit::textEdited, m_state, &EditProfileState::setFullName);
    connect(m_username, &QLineEdit::textEdited, m_state, &EditProfileState::setUsername);
    connect(m_save, &QPushButton::clicked, m_state, &EditProfileState::save);
    connect(m_state, &EditProfileState::changed, this, &EditProfileView::refresh);
    connect(m_state, &EditProfileState::saved, this, &EditProfileView::showSuccess);
    applyDesktopSheetSize(this, 520, 560);
    // Called by hand for the first time, since the state has not signalled yet: it hides the empty
    // error label and sets the button to match canSave().
    refresh();
}

// Loading is tied to showing, so merely creating the dialog loads nothing, and showing it again
// loads again.
void EditProfileView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    m_state->load();
}

// Copies the state into the widgets. The texts are compared first because setText() moves the
// cursor to the end: someone inserting a letter in the middle of a name would otherwise be thrown
// out of place whenever the state signals a change.
void EditProfileView::refresh()
{
    if (m_fullName->text() != m_state->fullName())
        m_fullName->setText(m_state->fullName());
    if (m_username->text() != m_state->username())
        m_username->setText(m_state->username());
    m_email->setText(m_state->email());
    m_error->setText(m_state->errorMessage());
    // A hidden label takes no room in the column, so the button moves up when there is no message.
    m_error->setVisible(!m_state->errorMessage().isEmpty());
    // The cast relies on the constructor having created m_save as a SaveButton. busy is a plain
    // field that triggers no repaint, hence the update() below, which also covers the case where
    // the enabled state stays the same.
    static_cast<SaveButton*>(m_save)->busy = m_state->isLoading();
    m_save->setEnabled(m_state->canSave());
    m_save->update();
}

// Runs on the saved signal. Both paths end in accept(): a presenter is called first and the dialog
// closes as soon as it returns, while exec() blocks until the alert is dismissed. Its result is
// not read, so dismissing the alert with the keyboard closes the dialog too.
void EditProfileView::showSuccess()
{
    if (m_presentSuccess) {
        m_presentSuccess();
        accept();
        return;
    }
    QMessageBox box(this);
    box.setIcon(QMessageBox::NoIcon);
    box.setText(QStringLiteral("Erfolgreich gespeichert"));
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.exec();
    accept();
}
