/*
 * Switches a stack between a spinner, an error text and a chat room, following
 * LazyChannelChatState. Showing the widget asks the state to load; the state's changed signal runs
 * refresh, which picks the page and creates the room when a group first appears or its id changes.
 * conversationRoomContext turns the screen's environment into the context that room is built with.
 */
#include "views/groups/LazyChannelChatView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "views/chat/ChatRoomView.h"

#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>
#include <QVBoxLayout>

// The profile source is wrapped in functions that read it on each call, so a profile that arrives
// later is seen without building a new context.
ChatRoomContext conversationRoomContext(const ConversationEnvironment& environment)
{
    ChatRoomContext context;
    context.dbService = environment.dbService;
    context.db = environment.db;
    context.currentUid = environment.uid;
    context.accountDisplayName = environment.accountDisplayName;
    // Without a profile source the room still knows the account: it writes
    // "Unbekannt" as a room does while no profile is loaded.
    context.profileName = [] { return std::optional<QString>(); };
    // The source is copied into the lambdas because they outlive this call and must not refer to
    // `environment`.
    if (const auto profile = environment.profile) {
        context.profileName = [profile]() -> std::optional<QString> {
            const auto p = profile();
            return p ? std::optional<QString>(p->fullName) : std::nullopt;
        };
        context.profileChurchId = [profile]() -> std::optional<QString> {
            const auto p = profile();
            return p ? p->churchId : std::nullopt;
        };
    }
    return context;
}

namespace {

QWidget* centredColumn(QWidget* first, QWidget* second)
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setSpacing(12);
    layout->addStretch();
    layout->addWidget(first, 0, Qt::AlignHCenter);
    layout->addWidget(second, 0, Qt::AlignHCenter);
    layout->addStretch();
    return page;
}

} // namespace

// m_state reads `environment` before it is moved into m_env. Members are initialised in the order
// of their declaration, so m_state has to stay declared ahead of m_env.
LazyChannelChatView::LazyChannelChatView(const Channel& channel, ConversationEnvironment environment, QWidget* parent)
    : QWidget(parent)
    , m_state(new LazyChannelChatState(channel, environment, this))
    , m_env(std::move(environment))
    , m_stack(new QStackedWidget(this))
{
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);

    auto* spinner = new QProgressBar;
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(120, 6);
    auto* loadingText = new QLabel(QStringLiteral("Lade Kanal-Chat..."));
    loadingText->setFont(Typography::systemFont(14));
    loadingText->setObjectName(QStringLiteral("secondaryText"));
    // Must be added first: refresh selects the spinner as index 0 and the error page as index 1.
    m_stack->addWidget(centredColumn(spinner, loadingText));

    auto* symbol = new QLabel;
    symbol->setPixmap(Icons::pixmap(QStringLiteral("exclamationmark.bubble"), AppTheme::system(SystemColor::Red), 34,
                                    devicePixelRatioF()));
    m_errorLabel = new QLabel;
    m_errorLabel->setFont(Typography::font(TextStyle::Body));
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setContentsMargins(16, 0, 16, 0);
    m_stack->addWidget(centredColumn(symbol, m_errorLabel));

    connect(m_state, &LazyChannelChatState::changed, this, &LazyChannelChatView::refresh);
    // The signal reports later changes only, so the starting state is drawn by hand.
    refresh();
}

// Runs on every show, not just the first, so the state is asked to load again when the view
// returns after being hidden.
void LazyChannelChatView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_state->loadChannelGroup();
}

// Loading is tested before the group, so an existing room gives way to the spinner during a reload
// but is kept in the stack.
void LazyChannelChatView::refresh()
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, AppTheme::background());
    setPalette(pal);
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1").arg(AppTheme::textDark().name()));
    if (m_state->isLoading()) {
        m_stack->setCurrentIndex(0);
        return;
    }
    if (const auto& group = m_state->chatGroup()) {
        const QString groupId = group->id.value_or(QString());
        // An unchanged id keeps the room and what the user has open in it. Ids "a", "a", "b" in
        // turn create two rooms, not three.
        if (!m_room || m_roomGroupId != groupId) {
            auto* room = new ChatRoomView(groupId, group->name, false, conversationRoomContext(m_env));
            if (m_room) {
                m_stack->removeWidget(m_room);
                // removeWidget does not delete the page; deleteLater waits for the event loop, in
                // case the old room is still running code.
                m_room->deleteLater();
            }
            m_room = room;
            m_roomGroupId = groupId;
            m_stack->addWidget(room);
        }
        m_stack->setCurrentWidget(m_room);
        return;
    }
    m_errorLabel->setText(m_state->errorText());
    m_stack->setCurrentIndex(1);
}
