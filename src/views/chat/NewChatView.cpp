/*
 * Shows the members a direct chat can be started with and lets NewChatState do the work. Typed
 * search text and clicked rows go to the state; its changed signal runs refresh, which reloads the
 * model from the state's filtered users and updates the error, the page shown and what is enabled.
 * The delegate paints each row straight from the model's profiles and the state's creating flag.
 * The finished signal accepts the dialog. Model, delegate and view hold references to one state,
 * which must outlive them.
 */
#include "views/chat/NewChatView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Typography.h"
#include "services/AuthInputValidation.h"
#include "views/chat/PickerSheet.h"
#include "views/components/Controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

// --- List ------------------------------------------------------------------------------------

NewChatListModel::NewChatListModel(NewChatState& state, QObject* parent)
    : QAbstractListModel(parent)
    , m_state(state)
{
    // Nothing is attached to the model yet, so this just fills the first copy of the rows.
    reload();
}

void NewChatListModel::reload()
{
    // The rows are a copy of the state's filtered list, so they change only here. The reset
    // brackets tell the view to drop its old indexes; swapping the list without them would leave
    // it painting rows that may no longer exist.
    beginResetModel();
    m_rows = m_state.filteredUsers();
    endResetModel();
}

int NewChatListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: rows have no children, so a valid parent gets 0.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant NewChatListModel::data(const QModelIndex& index, int role) const
{
    // The delegate paints from profile() instead; the name served here is what the list view
    // matches when someone types to jump to a row.
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    return m_rows[index.row()].profile.fullName;
}

namespace {

class MemberRowDelegate : public QStyledItemDelegate {
public:
    MemberRowDelegate(NewChatListModel& model, NewChatState& state, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_model(model)
        , m_state(state)
    {
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        // The width of 0 leaves the row's width to the list. The height of 56 holds the 40-pixel
        // disc with 16 pixels to spare.
        return {0, 56};
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // profile() does no range check, so the index must come from the model's current rows.
        const UserProfile& profile = m_model.profile(index.row());
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect;
        QColor background = AppTheme::system(SystemColor::SecondaryGroupedBackground);
        // While a chat is being created the list is disabled, so hover is not shown and names turn
        // grey below.
        if ((option.state & QStyle::State_MouseOver) && !m_state.isCreatingChat())
            background = AppTheme::surface();
        p->fillRect(r, background);
        const QRectF disc(r.left() + 16, r.center().y() - 20, 40, 40);
        p->setPen(Qt::NoPen);
        p->setBrush(AppTheme::primary());
        p->drawEllipse(disc);
        p->setPen(AppTheme::background());
        p->setFont(Typography::font(TextStyle::Body, QFont::DemiBold));
        p->drawText(disc, Qt::AlignCenter, NewChatState::initials(profile.fullName));

        // The disc ends at left + 56, so text starts at left + 68. In a row 400 wide at left 0
        // that leaves 399 - 68 - 16 = 315 pixels, to which the name is elided.
        const int x = int(disc.right()) + 12;
        const auto handle = AuthInputValidation::publicUsername(profile.username);
        const QFont name = Typography::font(TextStyle::Body, QFont::DemiBold);
        const QFont caption = Typography::font(TextStyle::Caption);
        // Name and handle are centred as one block. With heights 20 and 15 the block is 20 + 2 +
        // 15 = 37 and starts 18 above the centre; without a handle it is 20 and starts 10 above,
        // so the name sits alone in the middle.
        const int total = QFontMetrics(name).height() + (handle ? 2 + QFontMetrics(caption).height() : 0);
        int y = r.center().y() - total / 2;
        p->setFont(name);
        p->setPen(m_state.isCreatingChat() ? AppTheme::textSecondary() : AppTheme::textDark());
        p->drawText(QRect(x, y, r.right() - x - 16, QFontMetrics(name).height()), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(name).elidedText(profile.fullName, Qt::ElideRight, r.right() - x - 16));
        if (handle) {
            y += QFontMetrics(name).height() + 2;
            p->setFont(caption);
            p->setPen(AppTheme::textSecondary());
            p->drawText(QRect(x, y, r.right() - x - 16, QFontMetrics(caption).height()), Qt::AlignLeft | Qt::AlignVCenter,
                        QStringLiteral("@") + *handle);
        }
        p->restore();
    }

private:
    NewChatListModel& m_model;
    NewChatState& m_state;
};

} // namespace

NewChatView::NewChatView(NewChatState& state, QWidget* parent)
    : QDialog(parent)
    , m_state(state)
{
    auto* layout = PickerSheet::frame(this, QStringLiteral("Neuer Chat"), QSize(400, 520)).layout;

    m_error = makeLabel(QString(), Typography::font(TextStyle::Caption), TextRole::Primary, this);
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: white; background: %1; border-radius: 8px; padding: 8px; margin: 0 16px;")
                               .arg(AppTheme::system(SystemColor::Red).name()));
    layout->addWidget(m_error);

    m_search = PickerSheet::addSearchField(this, layout, QStringLiteral("Personen suchen..."),
                                           [this](const QString& t) { m_state.setSearchText(t); });

    // Page 0 is the text for an empty list and page 1 the list; refresh picks them by these
    // numbers, so the order of the addWidget calls matters.
    m_stack = new QStackedWidget(this);
    m_empty = makeLabel(QStringLiteral("Lade Mitglieder …"), Typography::font(TextStyle::Body), TextRole::Secondary);
    m_empty->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(m_empty);
    m_model = new NewChatListModel(m_state, this);
    m_list = PickerSheet::list(this, m_model);
    // A view does not take ownership of its delegate, so the list is given as its parent.
    m_list->setItemDelegate(new MemberRowDelegate(*m_model, m_state, m_list));
    m_list->setSpacing(1);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            m_state.startDirectChat(m_model->profile(index.row()));
    });
    m_stack->addWidget(m_list);
    layout->addWidget(m_stack, 1);

    connect(&m_state, &NewChatState::changed, this, &NewChatView::refresh);
    connect(&m_state, &NewChatState::finished, this, &QDialog::accept);
    // Comes last because refresh uses every widget and the model created above.
    refresh();
}

void NewChatView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Each showing asks again, so a dialog that is opened a second time does not rely on the
    // earlier answer. The result arrives through changed.
    m_state.fetchAvailableUsers();
}

void NewChatView::refresh()
{
    m_error->setVisible(m_state.errorMessage().has_value());
    m_error->setText(m_state.errorMessage().value_or(QString()));
    m_model->reload();
    // Judged by wrappedUsers and not by the filtered rows the model shows. If a search without
    // hits counted as empty, the search field would be disabled below and the term could no longer
    // be changed.
    const bool empty = m_state.wrappedUsers().isEmpty();
    m_stack->setCurrentIndex(empty ? 0 : 1);
    m_empty->setText(m_state.emptyText().value_or(QStringLiteral("Lade Mitglieder …")));
    m_search->setEnabled(!empty);
    // Blocks further clicks while a chat is being created, so a second tap cannot start another
    // one.
    m_list->setEnabled(!m_state.isCreatingChat());
}
