/*
 * Builds the form for one member's rights and ties it to a PermissionEditState that holds the
 * values. Input goes from the widgets to the state, and the state's changed signal brings it back
 * through refresh, the one place that writes state values into the widgets. The finished signal
 * accepts the dialog, while cancelling rejects it without a call to the state. For a founder no
 * input widgets are created, so their pointers stay null and the toggle list stays empty, which
 * refresh relies on.
 */
#include "views/admin/PermissionEditSheet.h"

#include "core/theme/AppTheme.h"
#include "core/theme/DesktopLayout.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "core/utilities/MacWindowCommands.h"
#include "views/components/Controls.h"
#include "views/profile/ProfileWidgets.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// A titled group of rows on a card.
QVBoxLayout* section(QVBoxLayout* column, const QString& header)
{
    // An empty header adds no label, as for the founder notice, which stands on a bare card.
    if (!header.isEmpty()) {
        auto* label = makeLabel(header.toUpper(), Typography::font(TextStyle::Caption), TextRole::Secondary);
        label->setContentsMargins(20, 0, 20, 0);
        column->addWidget(label);
    }
    auto* card = new AppCard;
    card->setCornerRadius(12);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(10);
    // The page column has no side margins, so this extra layout insets the card by 16 while the
    // header label uses its own 20.
    auto* holder = new QHBoxLayout;
    holder->setContentsMargins(16, 0, 16, 0);
    holder->addWidget(card);
    column->addLayout(holder);
    return layout;
}

// A form row: the label at the start, the switch at the end.
QCheckBox* toggle(QVBoxLayout* layout, const QString& label)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(makeLabel(label, Typography::font(TextStyle::Body)));
    row->addStretch();
    auto* box = new QCheckBox;
    // The visible label is a separate widget and the box has no text, so assistive tools would
    // find it unnamed without this.
    box->setAccessibleName(label);
    row->addWidget(box);
    layout->addLayout(row);
    return box;
}

} // namespace

PermissionEditSheet::PermissionEditSheet(const ChurchMember& member, const QString& churchId,
                                         PermissionEditState::OnSave onSave, docdb::Database* db, QWidget* parent)
    : QDialog(parent)
    , m_state(new PermissionEditState(member, churchId, std::move(onSave), db, {}, this))
{
    setWindowTitle(member.fullName);
    fillWithThemedBackground(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* cancel = ProfileUi::textButton(QStringLiteral("Abbrechen"), Typography::font(TextStyle::Body),
                                         [] { return AppTheme::accent(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Without editable rights there is nothing to apply: m_confirm stays null, and the navigation
    // bar receives that null as its trailing button.
    if (!m_state->isFounder()) {
        m_confirm = ProfileUi::textButton(QStringLiteral("Übernehmen"), Typography::font(TextStyle::Headline),
                                          [] { return AppTheme::accent(); });
        connect(m_confirm, &QPushButton::clicked, m_state, &PermissionEditState::savePermissions);
    }
    outer->addWidget(ProfileUi::navigationBar(member.fullName, cancel, m_confirm));

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 12, 0, 20);
    column->setSpacing(8);
    if (m_state->isFounder()) {
        QVBoxLayout* notice = section(column, QString());
        auto* text = makeLabel(PermissionEditState::founderNotice, Typography::font(TextStyle::Subheadline, QFont::Bold),
                               TextRole::Accent);
        text->setWordWrap(true);
        notice->addWidget(text);
    } else {
        QVBoxLayout* actions = section(column, QStringLiteral("Aktionen"));
        auto* reset = ProfileUi::textButton(QStringLiteral("Alle Rechte entziehen"), Typography::font(TextStyle::Body),
                                            [] { return AppTheme::system(SystemColor::Red); });
        reset->setIcon(Icons::icon(QStringLiteral("trash.slash.fill"), AppTheme::system(SystemColor::Red)));
        actions->addWidget(reset, 0, Qt::AlignLeft);
        // The button changes no widget itself; the toggles follow when the state reports a change
        // and refresh runs.
        connect(reset, &QPushButton::clicked, m_state, &PermissionEditState::resetToNormalMember);
        column->addSpacing(12);

        QVBoxLayout* rights = section(column, QStringLiteral("Spezifische Berechtigungen"));
        // The index i links four things: the label, the place in m_toggles, the argument of
        // setFlag and the entry in flags(). Their orders must stay the same, or a switch would
        // alter a different right from the one it names.
        for (int i = 0; i < ChurchMember::permissionLabels().size(); ++i) {
            QCheckBox* box = toggle(rights, ChurchMember::permissionLabels()[i]);
            m_toggles << box;
            // toggled also fires when refresh sets a box, but then it passes on the value the
            // state already holds.
            connect(box, &QCheckBox::toggled, m_state, [this, i](bool on) { m_state->setFlag(i, on); });
        }
        column->addSpacing(12);

        QVBoxLayout* limit = section(column, QStringLiteral("Zeitliche Begrenzung"));
        m_timeLimit = toggle(limit, QStringLiteral("Automatisch ablaufen lassen"));
        connect(m_timeLimit, &QCheckBox::toggled, m_state, &PermissionEditState::setTimeLimited);
        // Label and picker share one widget so that refresh can show or hide both with a single
        // call.
        m_expiryRow = new QWidget;
        auto* expiryLayout = new QHBoxLayout(m_expiryRow);
        expiryLayout->setContentsMargins(0, 0, 0, 0);
        expiryLayout->addWidget(makeLabel(QStringLiteral("Gültig bis"), Typography::font(TextStyle::Body)));
        expiryLayout->addStretch();
        m_expiry = new QDateTimeEdit;
        m_expiry->setLocale(QLocale(QLocale::German, QLocale::Germany));
        m_expiry->setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm"));
        m_expiry->setCalendarPopup(true);
        // Raising the minimum moves the picker from its default in the year 2000 to the present
        // and emits dateTimeChanged. The connection is made only afterwards, so this jump does not
        // reach the state as an expiry.
        m_expiry->setMinimumDateTime(m_state->now());
        expiryLayout->addWidget(m_expiry);
        limit->addWidget(m_expiryRow);
        // Only a change made by the user may reach the state. The flag holds back the signals that
        // refresh causes when it moves the minimum or the value.
        connect(m_expiry, &QDateTimeEdit::dateTimeChanged, m_state, [this](const QDateTime& value) {
            if (!m_refreshing)
                m_state->setExpiryDate(value);
        });
    }
    column->addStretch(1);
    outer->addWidget(ProfileUi::scrollPage(content), 1);

    connect(m_state, &PermissionEditState::changed, this, &PermissionEditSheet::refresh);
    // The dialog closes on the state's finished signal and not on the click, so it stays open
    // while a save is running.
    connect(m_state, &PermissionEditState::finished, this, &QDialog::accept);
    applyDesktopSheetSize(this, 520, 640);
    // Fills the widgets with the state's initial values, since changed is emitted only for later
    // events.
    refresh();
}

// Loading is tied to showing, so constructing the sheet starts none, and a sheet that is shown
// again loads again.
void PermissionEditSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    m_state->load();
}

void PermissionEditSheet::refresh()
{
    // Showing the state's values is no edit.
    m_refreshing = true;
    // Runs over the toggles that exist, so on a founder's sheet the loop does nothing and the two
    // null checks below skip the rest.
    for (int i = 0; i < m_toggles.size(); ++i) {
        if (m_toggles[i]->isChecked() != m_state->flags()[i])
            m_toggles[i]->setChecked(m_state->flags()[i]);
    }
    if (m_timeLimit) {
        if (m_timeLimit->isChecked() != m_state->isTimeLimited())
            m_timeLimit->setChecked(m_state->isTimeLimited());
        // The picker keeps its value while hidden; only the row's visibility follows the time
        // limit.
        m_expiryRow->setVisible(m_state->isTimeLimited());
        // A stored expiry before the picker's lower bound is shown as stored.
        if (m_state->expiryDate() < m_expiry->minimumDateTime())
            m_expiry->setMinimumDateTime(m_state->expiryDate());
        // The minimum must be lowered first, because the picker clamps values below it. With a
        // sheet opened on 10 May and a stored expiry of 3 May, the minimum drops to 3 May and that
        // date is shown; otherwise 10 May would appear.
        if (m_expiry->dateTime() != m_state->expiryDate())
            m_expiry->setDateTime(m_state->expiryDate());
    }
    if (m_confirm) {
        // Disabling the button during a save keeps a second click from starting another one; the
        // ellipsis stands in for the label until the state reports a change again.
        m_confirm->setEnabled(!m_state->isSaving());
        m_confirm->setText(m_state->isSaving() ? QStringLiteral("…") : QStringLiteral("Übernehmen"));
    }
    // Cleared only after the last write to the picker, so that none of the signals above counts as
    // user input.
    m_refreshing = false;
}
