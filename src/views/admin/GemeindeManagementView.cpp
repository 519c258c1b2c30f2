/*
 * Shows a menu of cards chosen by the member's rights and runs a small navigation stack above it.
 * Changes of the two rights reach rebuildRows, which replaces the cards; a click on a card goes to
 * open, which either pushes an editor or shows the rooms dialog apart from the stack. The menu
 * page sits at index 0 and is never popped, and the last page on the stack is the one on display.
 * push and goBack keep both rules, so screens should enter and leave the stack only through them.
 */
#include "views/admin/GemeindeManagementView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "services/DatabaseService.h"
#include "services/PermissionManager.h"
#include "views/admin/EditChurchView.h"
#include "views/components/Controls.h"
#include "views/profile/ProfileWidgets.h"
#include "views/rooms/SimpleRoomManagementView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

// --- Card --------------------------------------------------------------------

namespace {

// paintEvent and sizeHint both build on these two values and on gaps of 12; a change in one method
// needs the same change in the other, or the text no longer fits the card.
constexpr int kPad = 16;
constexpr int kSymbol = 32;

} // namespace

ManagementCard::ManagementCard(const ManagementRow& row, QWidget* parent)
    : QAbstractButton(parent)
    , m_row(row)
{
    // paintEvent draws from m_row, so this text does not appear on the card; it only gives the
    // button itself a label.
    setText(row.title);
    setAccessibleName(row.title);
    setCursor(Qt::PointingHandCursor);
    // The fixed vertical policy makes layouts use exactly the height from sizeHint, while the
    // width stretches with the column.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Adds up the rows that paintEvent draws: padding, symbol, gap, title, gap, subtitle, padding.
// With a title height of 20 and a caption height of 15 this is 32 + 32 + 12 + 20 + 12 + 15 = 123.
QSize ManagementCard::sizeHint() const
{
    const int height = 2 * kPad + kSymbol + 12 + QFontMetrics(Typography::font(TextStyle::Body, QFont::DemiBold)).height()
        + 12 + QFontMetrics(Typography::font(TextStyle::Caption)).height();
    return {400, height};
}

void ManagementCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 16, 16);
    painter.fillPath(path, isDown() ? AppTheme::withOpacity(AppTheme::surface(), 0.7) : AppTheme::surface());
    const QRect inner = rect().adjusted(kPad, kPad, -kPad, -kPad);
    const qreal ratio = devicePixelRatioF();
    painter.drawPixmap(QRect(inner.left(), inner.top(), kSymbol, kSymbol),
                       Icons::pixmap(m_row.symbol, AppTheme::accent(), kSymbol, ratio));
    // The chevron is centred on the symbol, not on the card: it starts 16 - 7 = 9 below the top of
    // the symbol and is 14 high, so its middle lies at 16, half of the symbol's 32.
    painter.drawPixmap(QRect(inner.right() - 12, inner.top() + kSymbol / 2 - 7, 12, 14),
                       Icons::pixmap(QStringLiteral("chevron.right"), AppTheme::textSecondary(), 14, ratio));
    int y = inner.top() + kSymbol + 12;
    const QFont title = Typography::font(TextStyle::Body, QFont::DemiBold);
    painter.setFont(title);
    painter.setPen(AppTheme::textDark());
    const int titleHeight = QFontMetrics(title).height();
    painter.drawText(QRect(inner.left(), y, inner.width(), titleHeight), Qt::AlignLeft | Qt::AlignVCenter, m_row.title);
    y += titleHeight + 12;
    const QFont caption = Typography::font(TextStyle::Caption);
    painter.setFont(caption);
    painter.setPen(AppTheme::textSecondary());
    // The subtitle gets a single line; text wider than the inner width ends in an ellipsis.
    painter.drawText(QRect(inner.left(), y, inner.width(), QFontMetrics(caption).height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(caption).elidedText(m_row.subtitle, Qt::ElideRight, inner.width()));
}

// --- Menu --------------------------------------------------------------------

GemeindeManagementView::GemeindeManagementView(const QString& churchId, AuthService& auth,
                                               PermissionManager& permissions, EditChurchState::Services services,
                                               QWidget* parent)
    : QWidget(parent)
    , m_churchId(churchId)
    , m_auth(auth)
    , m_permissions(permissions)
    , m_services(std::move(services))
    , m_stack(new QStackedWidget)
{
    setWindowTitle(QStringLiteral("Gemeinde"));
    setProperty("ownNavigationBar", true); // the menu adds no bar above its own
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_stack);

    auto* root = new QWidget;
    auto* rootLayout = new QVBoxLayout(root);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    rootLayout->setSpacing(0);
    auto* close = ProfileUi::textButton(QStringLiteral("Schließen"), Typography::font(TextStyle::Body),
                                        [] { return AppTheme::accent(); });
    connect(close, &QPushButton::clicked, this, &GemeindeManagementView::closeRequested);
    rootLayout->addWidget(ProfileUi::navigationBar(QStringLiteral("Gemeinde"), nullptr, close));

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 20, 16, 20);
    column->setSpacing(20);
    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    auto* title = makeLabel(QStringLiteral("Gemeinde verwalten"), Typography::font(TextStyle::LargeTitle, QFont::Bold));
    title->setAlignment(Qt::AlignCenter);
    header->addWidget(title);
    auto* subtitle = makeLabel(QStringLiteral("Wähle eine Option"), Typography::font(TextStyle::Body),
                               TextRole::Secondary);
    subtitle->setAlignment(Qt::AlignCenter);
    header->addWidget(subtitle);
    column->addLayout(header);
    // The cards have a layout of their own between header and stretch, so rebuildRows can append
    // to it without working out a position in the column.
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(20);
    column->addLayout(m_rows);
    column->addStretch(1);
    rootLayout->addWidget(ProfileUi::scrollPage(content), 1);
    m_stack->addWidget(root);

    // Both rights feed the same row list, so either change leads to a full rebuild, which returns
    // early if the resulting rows are the same.
    connect(&m_permissions, &PermissionManager::canEditChurchDetailsChanged, this,
            &GemeindeManagementView::rebuildRows);
    connect(&m_permissions, &PermissionManager::canManageMembersChanged, this, &GemeindeManagementView::rebuildRows);
    // The signals report only later changes, so the first set of cards has to be built here.
    rebuildRows();
}

// Compares the wanted rows with those last built and recreates all cards on a difference. With no
// rights on the first call, both lists can be empty, and then nothing is built.
void GemeindeManagementView::rebuildRows()
{
    const QList<ManagementRow> rows =
        ManagementRow::rows(m_permissions.canEditChurchDetails(), m_permissions.canManageMembers());
    // Keeps the existing cards when the rows are equal and cards exist exactly when rows do. A
    // notification that alters no row therefore does not replace a card under the pointer.
    if (rows == m_shown && !m_cards.isEmpty() == !rows.isEmpty())
        return;
    m_shown = rows;
    // Deletion waits for the event loop, because the rights may change while a card is still
    // delivering its click. A deleted card leaves the layout by itself.
    for (ManagementCard* card : std::as_const(m_cards))
        card->deleteLater();
    m_cards.clear();
    for (const ManagementRow& row : rows) {
        auto* card = new ManagementCard(row);
        // The target is copied into the lambda, since the row reference ends with the loop pass
        // and the click comes much later.
        connect(card, &QAbstractButton::clicked, this, [this, target = row.target] { open(target); });
        m_rows->addWidget(card);
        m_cards << card;
    }
}

void GemeindeManagementView::open(ManagementRow::Target target)
{
    switch (target) {
    case ManagementRow::Target::ChurchData:
        // The services are copied, not moved, because the menu stays alive and hands them to every
        // editor it opens later.
        push(new EditChurchView(m_churchId, false, m_auth, m_permissions, m_services));
        return;
    case ManagementRow::Target::Permissions:
        push(new ChurchPermissionsManagementView(m_churchId, m_auth, m_permissions, m_services));
        return;
    case ManagementRow::Target::Rooms: {
        // A database given in the services takes precedence; the shared one is only the fallback.
        DatabaseService& service = m_services.database ? *m_services.database : DatabaseService::shared();
        auto* rooms = new SimpleRoomManagementView(m_churchId, service, this);
        // A new dialog is made for each opening, so it deletes itself on close instead of piling
        // up as a child of the menu.
        rooms->setAttribute(Qt::WA_DeleteOnClose);
        if (m_presentSheet)
            m_presentSheet(rooms);
        else
            rooms->open();
        return;
    }
    }
}

// Puts a screen on top and shows it. Only an EditChurchView has its signals connected here; any
// other widget needs its own way to reach goBack, as the wrapped page below has with its back
// button.
void GemeindeManagementView::push(QWidget* screen)
{
    if (auto* editor = qobject_cast<EditChurchView*>(screen)) {
        connect(editor, &EditChurchView::closeRequested, this, &GemeindeManagementView::goBack);
        // A pushed screen is wrapped in a page with a bar and goes through push again, where the
        // cast fails and it is simply stacked. From the menu (depth 1) to the editor (2) and a
        // tile page (3), one step back returns to the editor.
        connect(editor, &EditChurchView::pushRequested, this, [this](QWidget* next) {
            // Screens of other parts bring no bar: they get one with "Zurück".
            auto* page = new QWidget;
            auto* layout = new QVBoxLayout(page);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(0);
            auto* back = ProfileUi::textButton(QStringLiteral("Zurück"), Typography::font(TextStyle::Body),
                                               [] { return AppTheme::accent(); });
            back->setIcon(Icons::icon(QStringLiteral("chevron.left"), AppTheme::accent()));
            connect(back, &QPushButton::clicked, this, &GemeindeManagementView::goBack);
            // The title is read once at this point, so the screen must have its window title set
            // before pushRequested is emitted.
            layout->addWidget(ProfileUi::navigationBar(next->windowTitle(), back, nullptr));
            // The layout makes the screen a child of the page, so deleting the page in goBack
            // deletes the screen too.
            layout->addWidget(next, 1);
            push(page);
        });
    }
    m_stack->addWidget(screen);
    // Adding to a stack that already has a page does not switch to the new one, so this is done
    // explicitly.
    m_stack->setCurrentWidget(screen);
}

bool GemeindeManagementView::goBack()
{
    if (m_stack->count() <= 1)
        return false;
    QWidget* top = m_stack->widget(m_stack->count() - 1);
    // The index is taken while the top page still counts: with three pages it is 3 - 2 = 1, the
    // page below. After the removal the same formula would give 0 and jump to the menu.
    m_stack->setCurrentIndex(m_stack->count() - 2);
    m_stack->removeWidget(top);
    // removeWidget does not delete the page. The call often comes from a signal of that very page,
    // so its deletion has to wait until the signal has been delivered.
    top->deleteLater();
    return true;
}

// Counts the menu itself, so the smallest value is 1.
int GemeindeManagementView::depth() const
{
    return m_stack->count();
}

QWidget* GemeindeManagementView::topScreen() const
{
    return m_stack->currentWidget();
}
