/*
 * Lets the user name a group and tick its members, with the name, the ticks and the progress all
 * held by CreateGroupState. The list model reads members and ticks through two callbacks into that
 * state. A click on a row toggles the member there, and the changed signal brings refresh(), which
 * reloads the model so the new tick is painted. Members are requested when the dialog is shown,
 * and it accepts itself when the state emits finished.
 */
#include "views/groups/CreateGroupView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "views/chat/PickerSheet.h"
#include "views/components/Controls.h"
#include "views/groups/GroupSheetParts.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// Paints a row from DisplayRole and CheckStateRole alone, so the model has to answer both. It
// handles no input; clicks reach the state through the view's clicked signal.
class MemberPickDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {300, 52}; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect.adjusted(16, 0, -16, 0);
        // The hover tint fills the whole row, while the content keeps to the rect inset by 16 px.
        if (option.state & QStyle::State_MouseOver)
            painter->fillRect(option.rect, AppTheme::withOpacity(AppTheme::textSecondary(), 0.06));
        const QString name = index.data(Qt::DisplayRole).toString();
        // QRect::center() rounds down, which the + 1 makes up for. In a row from 0 to 51 the
        // centre is 25, so the disc starts at 8 and leaves 8 px above and below.
        const QRect disc(r.left(), r.center().y() - 18 + 1, 36, 36);
        painter->setPen(Qt::NoPen);
        painter->setBrush(AppTheme::system(SystemColor::Gray5));
        painter->drawEllipse(disc);
        painter->setPen(AppTheme::system(SystemColor::Gray));
        painter->setFont(Typography::font(TextStyle::Body, QFont::DemiBold));
        // An empty name gives an empty initial and leaves the disc blank.
        painter->drawText(disc, Qt::AlignCenter, name.left(1).toUpper());

        const bool selected = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        const int mark = 22;
        // QRect::right() is the last pixel inside the rect, hence the + 1. In a row 400 px wide
        // the content ends at 383 and the mark covers 362 to 383.
        const QRect markRect(r.right() - mark + 1, r.center().y() - mark / 2 + 1, mark, mark);
        const QColor markColor = selected ? AppTheme::accent()
                                          : AppTheme::withOpacity(AppTheme::system(SystemColor::Gray), 0.5);
        painter->drawPixmap(markRect, Icons::pixmap(selected ? QStringLiteral("checkmark.circle.fill")
                                                             : QStringLiteral("circle"),
                                                    markColor, mark, painter->device()->devicePixelRatioF()));
        painter->setPen(AppTheme::textDark());
        painter->setFont(Typography::font(TextStyle::Body));
        // Leaves 12 px free on both sides of the name. In a 400 px row the disc ends at 51, the
        // text runs from 64 to 349 and the mark starts at 362. Longer names are elided to that
        // width.
        const QRect text(disc.right() + 13, r.top(), markRect.left() - disc.right() - 25, r.height());
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(painter->font()).elidedText(name, Qt::ElideRight, text.width()));
        painter->restore();
    }
};

} // namespace

// --- Sheet -------------------------------------------------------------------------

CreateGroupView::CreateGroupView(ConversationEnvironment environment, QWidget* parent)
    : QDialog(parent)
    , m_state(new CreateGroupState(std::move(environment), this))
    , m_model(new MemberChoiceModel([this] { return m_state->members(); },
                                    [this](const UserProfile& member) { return m_state->isSelected(member); }, this))
{
    const auto sheet = GroupSheetParts::loadingSheet(this, QStringLiteral("Neue Gruppe"), QSize(420, 520),
                                                     QStringLiteral("Abbrechen"), QStringLiteral("Erstellen"));
    m_stack = sheet.stack;
    m_create = sheet.bar.confirm;
    m_create->setAccessibleDescription(QStringLiteral("Gruppe wird erstellt"));
    connect(m_create, &QPushButton::clicked, m_state, &CreateGroupState::createGroup);

    auto* form = new QWidget;
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(16, 0, 16, 16);
    formLayout->setSpacing(0);
    formLayout->addWidget(GroupSheetParts::sectionHeader(QStringLiteral("Gruppen-Details")));
    QBoxLayout* detailRows = nullptr;
    formLayout->addWidget(GroupSheetParts::sectionCard(&detailRows));
    m_name = new QLineEdit;
    m_name->setPlaceholderText(QStringLiteral("Name der Gruppe..."));
    m_name->setFrame(false);
    m_name->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 6px 0; }"));
    detailRows->addWidget(m_name);
    connect(m_name, &QLineEdit::textChanged, m_state, &CreateGroupState::setGroupName);

    formLayout->addWidget(GroupSheetParts::sectionHeader(QStringLiteral("Mitglieder auswählen")));
    QBoxLayout* memberRows = nullptr;
    QWidget* memberCard = GroupSheetParts::sectionCard(&memberRows);
    // The rows bring their own side inset, so the card gives none and the hover tint can reach its
    // edges.
    memberRows->setContentsMargins(0, 4, 0, 4);
    m_memberStack = new QStackedWidget;
    QLabel* none = makeLabel(QStringLiteral("Keine weiteren Mitglieder verfügbar."), Typography::font(TextStyle::Body),
                             TextRole::Secondary);
    none->setContentsMargins(14, 8, 14, 8);
    none->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The note has to be page 0 and the list page 1, because refresh() picks between them by
    // index.
    m_memberStack->addWidget(none);
    m_list = PickerSheet::list(nullptr, m_model);
    m_list->setItemDelegate(new MemberPickDelegate(m_list));
    // The ticks are drawn from the state, so the view's own selection is switched off. clicked is
    // still emitted without it.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            m_state->toggle(m_model->member(index.row()));
    });
    m_memberStack->addWidget(m_list);
    memberRows->addWidget(m_memberStack);
    formLayout->addWidget(memberCard, 1);
    // Has to become page 1 of the sheet's stack, which refresh() selects when loading is over;
    // page 0 is shown during loading.
    m_stack->addWidget(form);

    connect(m_state, &CreateGroupState::changed, this, &CreateGroupView::refresh);
    connect(m_state, &CreateGroupState::finished, this, &QDialog::accept);
    refresh();
}

// A show event comes each time the dialog is shown, also when its window is restored after being
// minimised, so loadCommunityMembers() can be called more than once for one dialog. Building the
// dialog alone requests nothing.
void CreateGroupView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    m_state->loadCommunityMembers();
}

void CreateGroupView::refresh()
{
    m_stack->setCurrentIndex(m_state->isLoading() ? 0 : 1);
    m_model->reload();
    m_memberStack->setCurrentIndex(m_state->members().isEmpty() ? 0 : 1);
    // Written only when different, since setText() would move the caret to the end on each typed
    // letter.
    if (m_name->text() != m_state->groupName())
        m_name->setText(m_state->groupName());
    m_create->setEnabled(m_state->canCreate());
    m_create->setText(m_state->isCreating() ? QStringLiteral("…") : QStringLiteral("Erstellen"));
    // Further changed signals can arrive while the alert is open; the flag keeps them from
    // stacking a second one. With alerts turned off, the message is left in the state.
    if (m_state->errorMessage() && !m_alertOpen && m_showsAlerts) {
        m_alertOpen = true;
        GroupSheetParts::showAlert(this, CreateGroupState::alertTitle, *m_state->errorMessage(), [this] {
            // The flag drops before the message is cleared, so a refresh() set off by the clearing
            // finds no error and opens nothing, and a later error can open an alert again.
            m_alertOpen = false;
            m_state->clearErrorMessage();
        });
    }
}
