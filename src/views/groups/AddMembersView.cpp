/*
 * Lets the user pick members in a dialog and has an AddMembersState add them to a conversation.
 * The dialog forwards the search text, the clicks on rows and the confirm button to the state. Its
 * changed signal leads back to refresh, which picks one of three stacked pages and reloads the
 * list model. While painting, the delegate reads the member from the model and the tick from the
 * state. Loading starts when the dialog is shown, and the finished signal accepts it.
 */
#include "views/groups/AddMembersView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "views/chat/ChatMembersPainter.h"
#include "views/chat/PickerSheet.h"
#include "views/components/Controls.h"
#include "views/components/MemberRowView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

constexpr int kRowInset = 5;

class PickerRowDelegate : public QStyledItemDelegate {
public:
    PickerRowDelegate(MemberChoiceModel& model, AddMembersState& state, QWidget* view)
        : QStyledItemDelegate(view)
        , m_model(model)
        , m_state(state)
        , m_avatars(new MemberAvatarPainter(view))
    {
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        // The height is the same for each row, which setUniformItemSizes on the list relies on.
        // The width of 0 leaves the row's width to the list.
        return {0, MemberRowView::rowHeight() + 2 * kRowInset};
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The shared member row, a flexible space and the tick of a chosen
        // member; the whole row takes the click.
        const UserProfile& member = m_model.member(index.row());
        const QRect r = option.rect;
        p->save();
        p->fillRect(r, (option.state & QStyle::State_MouseOver) ? AppTheme::surface() : AppTheme::background());
        // Keeps 16 + 18 + 12 pixels free at the right for margin, tick and gap, on unpicked rows
        // too, so picking a member does not change the room for its text. In a row 420 wide from x
        // 0, right() is 419: the member row ends at 373 and the tick spans 385 to 402.
        const QRect row = r.adjusted(16, kRowInset, -(16 + 18 + 12), -kRowInset);
        MemberRowView::paint(*p, row, member, [&](QPainter& painter, const QRectF& disc) {
            m_avatars->paint(painter, disc, member.id.value_or(QString()), member.avatarUrl, member.fullName);
        });
        if (m_state.isSelected(member)) {
            const QPixmap tick = Icons::pixmap(QStringLiteral("checkmark"), AppTheme::accent(), 18,
                                               p->device()->devicePixelRatioF());
            p->drawPixmap(QRect(r.right() - 16 - 18, r.center().y() - 9, 18, 18), tick);
        }
        p->setPen(AppTheme::separator());
        // The separator starts further in than the row, at 16 + 40 + 12 = 68 for a row at x 0, and
        // runs to the right edge on the row's last line.
        p->drawLine(row.left() + 40 + 12, r.bottom(), r.right(), r.bottom());
        p->restore();
    }

private:
    MemberChoiceModel& m_model;
    AddMembersState& m_state;
    MemberAvatarPainter* m_avatars;
};

} // namespace

AddMembersView::AddMembersView(const QString& groupId, DatabaseService& database,
                               AddMembersState::ProfileProvider profile, QWidget* parent)
    : QDialog(parent)
    , m_state(new AddMembersState(database, groupId, std::move(profile), this))
{
    const QString barButton = QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 8px; background: transparent; }"
                                             "QPushButton:disabled { color: %2; }")
                                  .arg(AppTheme::accent().name(), AppTheme::textSecondary().name());
    const PickerSheet::Frame frame = PickerSheet::frame(this, QStringLiteral("Mitglieder hinzufügen"), QSize(420, 540),
                                                        barButton, QStringLiteral("Hinzufügen"));
    auto* layout = frame.layout;
    m_add = frame.confirm;
    connect(m_add, &QPushButton::clicked, m_state, &AddMembersState::addMembers);
    m_search = PickerSheet::addSearchField(this, layout, QStringLiteral("Mitglieder durchsuchen..."),
                                           [this](const QString& t) { m_state->setSearchText(t); });

    m_stack = new QStackedWidget(this);
    auto* busy = new QProgressBar(this);
    // A range of 0 to 0 turns the bar into a busy indicator that shows no progress value. It sits
    // centred in a page of its own because the stack stretches a page to its full size.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumWidth(160);
    auto* busyPage = new QWidget(this);
    auto* busyLayout = new QVBoxLayout(busyPage);
    busyLayout->addWidget(busy, 0, Qt::AlignCenter);
    // The order in which the pages are added fixes the indices refresh uses: 0 busy, 1 message, 2
    // list.
    m_stack->addWidget(busyPage);
    m_message = makeLabel(QString(), Typography::font(TextStyle::Body), TextRole::Secondary, this);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setContentsMargins(16, 16, 16, 16);
    m_stack->addWidget(m_message);
    m_model = new MemberChoiceModel([this] { return m_state->filteredMembers(); },
                                    [this](const UserProfile& member) { return m_state->isSelected(member); }, this);
    m_list = PickerSheet::list(this, m_model);
    m_list->setItemDelegate(new PickerRowDelegate(*m_model, *m_state, m_list));
    m_list->setUniformItemSizes(true);
    // The rows paint their own background; below them the sheet shows through.
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        // A member for whom isPresent holds cannot be toggled. The index is checked first because
        // its row is used to look up the member.
        if (index.isValid() && !m_state->isPresent(m_model->member(index.row())))
            m_state->toggle(m_model->member(index.row()));
    });
    m_stack->addWidget(m_list);
    layout->addWidget(m_stack, 1);

    connect(m_state, &AddMembersState::changed, this, &AddMembersView::refresh);
    connect(m_state, &AddMembersState::finished, this, &QDialog::accept);
    refresh();
}

void AddMembersView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    m_state->loadCommunityMembers();
}

void AddMembersView::refresh()
{
    m_add->setEnabled(m_state->canAdd());
    m_model->reload();
    // The same condition as the last branch below, so the search field shows only together with
    // the list. It tests members(), not the filteredMembers() behind the rows, so the field does
    // not depend on the filtered result.
    const bool listShown = !m_state->isLoading() && !m_state->errorMessage() && !m_state->members().isEmpty();
    m_search->setVisible(listShown);
    // Loading wins over an error, and an error over the empty text.
    if (m_state->isLoading()) {
        m_stack->setCurrentIndex(0);
    } else if (m_state->errorMessage()) {
        m_message->setText(*m_state->errorMessage());
        // The label also serves the empty text, so both branches set the colour; otherwise the red
        // of an error would stay.
        m_message->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::system(SystemColor::Red).name()));
        m_stack->setCurrentIndex(1);
    } else if (m_state->members().isEmpty()) {
        m_message->setText(AddMembersState::emptyText);
        m_message->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::textSecondary().name()));
        m_stack->setCurrentIndex(1);
    } else {
        m_stack->setCurrentIndex(2);
    }
}
