#include "views/feed/NotificationsSheet.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "platform/auth/AuthClient.h"
#include "services/DatabaseService.h"
#include "views/auth/AuthControls.h"
#include "views/chat/ChatRoomView.h"
#include "views/components/ChannelJoinRequestRow.h"
#include "views/components/Controls.h"
#include "views/feed/InlinePostCard.h"
#include "views/feed/NotificationPostPreview.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextLayout>
#include <QVBoxLayout>

namespace {

QColor groupedBackground() { return AppTheme::isDark() ? QColor(0, 0, 0) : QColor(0xF2, 0xF2, 0xF7); }
QColor secondaryGrouped() { return AppTheme::system(SystemColor::SecondaryGroupedBackground); }
QColor tertiaryGrouped() { return AppTheme::system(SystemColor::TertiaryGroupedBackground); }
const QColor kGolden = QColor::fromRgbF(0.95f, 0.8f, 0.1f);

void clearLayout(QVBoxLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
}

// A rounded fill behind its children.
class Card : public QWidget {
public:
    Card(std::function<QColor()> fill, qreal radius, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_fill(std::move(fill))
        , m_radius(radius)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        p.fillPath(path, m_fill());
    }

private:
    std::function<QColor()> m_fill;
    qreal m_radius;
};

// A scroll area as high as its rows up to a limit (or always `fixed`).
class RowScroll : public QScrollArea {
public:
    RowScroll(int limit, bool fixed)
        : m_limit(limit)
        , m_fixed(fixed)
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        auto* content = new QWidget;
        content->setObjectName(QStringLiteral("rowScrollContent"));
        content->setAutoFillBackground(false);
        content->setStyleSheet(QStringLiteral("#rowScrollContent { background: transparent; }"));
        rows = new QVBoxLayout(content);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(10);
        setWidget(content);
        viewport()->setAutoFillBackground(false);
        if (m_fixed)
            setFixedHeight(limit);
    }
    QSize sizeHint() const override
    {
        return {360, m_fixed ? m_limit : std::min(m_limit, widget()->sizeHint().height())};
    }
    QVBoxLayout* rows;

private:
    int m_limit;
    bool m_fixed;
};

// Wraps a row so a click on it runs `action`.
class ClickArea : public QWidget {
public:
    ClickArea(QWidget* content, std::function<void()> action)
        : m_action(std::move(action))
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (rect().contains(event->position().toPoint()) && m_action)
            m_action();
    }

private:
    std::function<void()> m_action;
};

QLabel* emptyText(const QString& text)
{
    auto* label = makeLabel(text, Typography::systemFont(14), TextRole::Secondary);
    label->setContentsMargins(8, 8, 8, 8);
    label->setWordWrap(true);
    return label;
}

} // namespace

// --- Rows

FeedActivityRow::FeedActivityRow(FeedActivityItem item, std::function<QString(const QDateTime&)> formatDate,
                                 QWidget* parent)
    : QWidget(parent)
    , m_item(std::move(item))
    , m_formatDate(std::move(formatDate))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

int FeedActivityRow::heightForWidth(int width) const
{
    const int textWidth = std::max(60, width - 28 - 36 - 12);
    const QFontMetrics title(Typography::systemFont(15, QFont::Bold));
    const QFontMetrics sub(Typography::systemFont(14));
    const QRect bounds = sub.boundingRect(QRect(0, 0, textWidth, 2 * sub.lineSpacing()), Qt::TextWordWrap,
                                          m_item.subtitle);
    const int subHeight = m_item.subtitle.isEmpty() ? 0 : std::min(bounds.height(), 2 * sub.lineSpacing());
    return std::max(36, title.height() + 4 + subHeight) + 28;
}

void FeedActivityRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath bg;
    bg.addRoundedRect(QRectF(rect()), 14, 14);
    p.fillPath(bg, secondaryGrouped());
    const QColor color = AppTheme::accent();
    const QRect disc(14, 14, 36, 36);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::withOpacity(color, 0.15));
    p.drawEllipse(disc);
    p.drawPixmap(QRect(disc.center().x() - 8, disc.center().y() - 8, 16, 16),
                 Icons::pixmap(m_item.icon, color, 16, devicePixelRatioF()));
    const int x = disc.right() + 13;
    const int right = width() - 14;
    const QFont timeFont = Typography::systemFont(11);
    const QString time = m_formatDate ? m_formatDate(m_item.date) : QString();
    const int timeWidth = QFontMetrics(timeFont).horizontalAdvance(time);
    const QFont titleFont = Typography::systemFont(15, QFont::Bold);
    const QFontMetrics tm(titleFont);
    p.setFont(titleFont);
    p.setPen(AppTheme::textDark());
    p.drawText(QRect(x, 14, right - x - timeWidth - 8, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               tm.elidedText(m_item.title, Qt::ElideRight, right - x - timeWidth - 8));
    p.setFont(timeFont);
    p.setPen(AppTheme::textSecondary());
    p.drawText(QRect(right - timeWidth, 14, timeWidth, tm.height()), Qt::AlignRight | Qt::AlignVCenter, time);
    const QFont subFont = Typography::systemFont(14);
    const QFontMetrics sm(subFont);
    p.setFont(subFont);
    const QRect subRect(x, 14 + tm.height() + 4, right - x, 2 * sm.lineSpacing());
    // Two lines at most; the second ends with an ellipsis when cut.
    QTextLayout layout(m_item.subtitle, subFont);
    layout.beginLayout();
    int y = subRect.top();
    for (int i = 0; i < 2; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(subRect.width());
        const QString part = m_item.subtitle.mid(line.textStart(), line.textLength());
        const bool last = i == 1 && line.textStart() + line.textLength() < m_item.subtitle.size();
        p.drawText(QRect(subRect.left(), y, subRect.width(), sm.lineSpacing()), Qt::AlignLeft,
                   last ? sm.elidedText(m_item.subtitle.mid(line.textStart()).simplified(), Qt::ElideRight,
                                        subRect.width())
                        : part.trimmed());
        y += sm.lineSpacing();
    }
    layout.endLayout();
}

FeedChatNotificationRow::FeedChatNotificationRow(FeedChatNotificationItem chat, QWidget* parent)
    : QWidget(parent)
    , m_chat(std::move(chat))
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(72);
}

QString FeedChatNotificationRow::formatDate(const QDateTime& date) const
{
    return NotificationsSheetState::formatDate(date, QDateTime::currentDateTime());
}

void FeedChatNotificationRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath bg;
    bg.addRoundedRect(QRectF(rect()), 12, 12);
    p.fillPath(bg, tertiaryGrouped());
    const QRect disc(14, 14, 36, 36);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::withOpacity(kGolden, 0.2));
    p.drawEllipse(disc);
    p.drawPixmap(QRect(disc.center().x() - 8, disc.center().y() - 8, 16, 16),
                 Icons::pixmap(m_chat.isGroup ? QStringLiteral("person.3.fill") : QStringLiteral("bubble.left.fill"),
                               kGolden, 16, devicePixelRatioF()));
    const int x = disc.right() + 13;
    const int right = width() - 14;
    const QFont timeFont = Typography::systemFont(11);
    const QString time = formatDate(m_chat.date);
    const int timeWidth = QFontMetrics(timeFont).horizontalAdvance(time);
    const QFont titleFont = Typography::systemFont(15, QFont::Bold);
    const QFontMetrics tm(titleFont);
    p.setFont(titleFont);
    p.setPen(AppTheme::textDark());
    p.drawText(QRect(x, 14, right - x - timeWidth - 8, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               tm.elidedText(m_chat.chatName, Qt::ElideRight, right - x - timeWidth - 8));
    p.setFont(timeFont);
    p.setPen(AppTheme::textSecondary());
    p.drawText(QRect(right - timeWidth, 14, timeWidth, tm.height()), Qt::AlignRight | Qt::AlignVCenter, time);
    const int y = 14 + tm.height() + 4;
    const QFont bold = Typography::systemFont(14, QFont::Bold);
    const QFont plain = Typography::systemFont(14);
    int cursor = x;
    if (m_chat.isGroup) {
        const QString sender = m_chat.senderName + QStringLiteral(": ");
        const int w = std::min(QFontMetrics(bold).horizontalAdvance(sender), (right - x) / 2);
        p.setFont(bold);
        p.setPen(AppTheme::textDark());
        p.drawText(QRect(cursor, y, w, QFontMetrics(bold).height()), Qt::AlignLeft,
                   QFontMetrics(bold).elidedText(sender, Qt::ElideRight, w));
        cursor += w;
    }
    p.setFont(plain);
    p.setPen(AppTheme::textSecondary());
    p.drawText(QRect(cursor, y, right - cursor, QFontMetrics(plain).height()), Qt::AlignLeft,
               QFontMetrics(plain).elidedText(m_chat.messagePreview.simplified(), Qt::ElideRight, right - cursor));
}

void FeedChatNotificationRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (rect().contains(event->position().toPoint()))
        emit clicked();
}

// --- Sheet

NotificationsSheet::NotificationsSheet(const QString& churchId, QWidget* parent)
    : QWidget(parent)
    , m_state(new NotificationsSheetState(
          churchId, [] { return DatabaseService::shared().currentUserId(); }, nullptr, nullptr, {}, this))
{
    build();
}

NotificationsSheet::NotificationsSheet(NotificationsSheetState* state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    m_state->setParent(this);
    build();
}

NotificationsSheet::~NotificationsSheet() { m_state->disappear(); }

void NotificationsSheet::build()
{
    setObjectName(QStringLiteral("notificationsSheet"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, groupedBackground());
    setPalette(pal);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 10, 12, 10);
    m_back = new QPushButton(QStringLiteral("‹ Zurück"));
    m_back->setFlat(true);
    m_back->setCursor(Qt::PointingHandCursor);
    m_back->setStyleSheet(QStringLiteral("color: %1; border: none; font-size: 15px;").arg(AppTheme::accent().name()));
    m_back->hide();
    m_title = makeLabel(QStringLiteral("Benachrichtigungen"), Typography::font(TextStyle::Headline));
    m_title->setAlignment(Qt::AlignCenter);
    auto* done = new QPushButton(QStringLiteral("Fertig"));
    done->setFlat(true);
    done->setCursor(Qt::PointingHandCursor);
    done->setStyleSheet(
        QStringLiteral("color: %1; border: none; font-size: 15px; font-weight: 600;").arg(AppTheme::accent().name()));
    bar->addWidget(m_back);
    bar->addWidget(m_title, 1);
    bar->addWidget(done);
    outer->addLayout(bar);
    connect(m_back, &QPushButton::clicked, this, &NotificationsSheet::goBack);
    connect(done, &QPushButton::clicked, this, [this] {
        emit doneRequested();
        if (QWidget* w = window(); w != this)
            w->close();
    });

    m_pages = new QStackedWidget;
    m_main = new QStackedWidget;
    auto* loading = new QWidget;
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addStretch();
    loadingLayout->addWidget(new AuthUi::ProgressSpinner(AppTheme::accent()), 0, Qt::AlignHCenter);
    loadingLayout->addStretch();
    m_main->addWidget(loading);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("notificationsPage"));
    page->setStyleSheet(QStringLiteral("#notificationsPage { background: %1; }").arg(groupedBackground().name()));
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 36);
    column->setSpacing(20);

    const auto makeCard = [](int padding, int spacing, QVBoxLayout** into) {
        auto* card = new Card(secondaryGrouped, 16);
        auto* layout = new QVBoxLayout(card);
        layout->setContentsMargins(padding, padding, padding, padding);
        layout->setSpacing(spacing);
        *into = layout;
        return card;
    };
    column->addWidget(section(QStringLiteral("Aktivitäten & Neuigkeiten"), makeCard(12, 10, &m_activities)));
    auto* requestsCard = makeCard(12, 10, &m_requests);
    column->addWidget(section(QStringLiteral("Kanal-Beitrittsanfragen"), requestsCard));
    m_decisionMessage = makeLabel(QString(), Typography::systemFont(13), TextRole::Primary);
    m_decisionMessage->setStyleSheet(QStringLiteral("color: #FF3B30;"));
    m_decisionMessage->setWordWrap(true);
    m_decisionMessage->hide();
    column->addWidget(m_decisionMessage);
    column->addWidget(section(QStringLiteral("Chats und Gruppen"), makeCard(12, 10, &m_chats)));
    column->addWidget(section(QStringLiteral("Dein Status & Berechtigungen"), makeCard(16, 8, &m_status)));
    column->addStretch();
    scroll->setWidget(page);
    m_main->addWidget(scroll);
    m_pages->addWidget(m_main);
    outer->addWidget(m_pages, 1);

    connect(m_state, &NotificationsSheetState::changed, this, &NotificationsSheet::refresh);
    connect(m_state, &NotificationsSheetState::decisionFailed, this,
            [this](const QString& requestId, const QString& message) {
                m_decisionMessage->setText(message);
                m_decisionMessage->show();
                for (auto* row : joinRows()) {
                    if (row->property("requestId").toString() == requestId)
                        row->finishProcessing();
                }
            });
    refresh();
}

QWidget* NotificationsSheet::section(const QString& heading, QWidget* card)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* label = makeLabel(heading, Typography::systemFont(14, QFont::DemiBold), TextRole::Secondary);
    label->setContentsMargins(4, 0, 4, 0);
    layout->addWidget(label);
    layout->addWidget(card);
    return box;
}

bool NotificationsSheet::isShowingSpinner() const { return m_main->currentIndex() == 0; }

void NotificationsSheet::refresh()
{
    m_main->setCurrentIndex(m_state->isLoading() ? 0 : 1);
    fillActivities();
    fillJoinRequests();
    fillChats();
    fillStatus();
    m_filledOnce = true;
}

void NotificationsSheet::fillActivities()
{
    QStringList ids;
    for (const auto& a : m_state->activities())
        ids << a.id;
    if (m_filledOnce && ids == m_shownActivities)
        return;
    m_shownActivities = ids;
    clearLayout(m_activities);
    if (m_state->activities().isEmpty()) {
        m_activities->addWidget(emptyText(QStringLiteral("Keine neuen Aktivitäten in den letzten 7 Tagen.")));
        return;
    }
    auto* scroll = new RowScroll(300, true);
    NotificationsSheetState* state = m_state;
    for (const auto& item : m_state->activities()) {
        if (item.post) {
            auto* preview = new NotificationPostPreview(*item.post);
            const FeedPost post = *item.post;
            scroll->rows->addWidget(new ClickArea(preview, [this, post] { openPost(post); }));
        } else {
            scroll->rows->addWidget(new FeedActivityRow(item, [state](const QDateTime& d) {
                return NotificationsSheetState::formatDate(d, state->now());
            }));
        }
    }
    scroll->rows->addStretch();
    m_activities->addWidget(scroll);
}

void NotificationsSheet::fillJoinRequests()
{
    QStringList ids;
    for (const auto& r : m_state->joinRequests())
        ids << r.id.value_or(QString());
    if (m_filledOnce && ids == m_shownRequests)
        return;
    m_shownRequests = ids;
    clearLayout(m_requests);
    if (m_state->joinRequests().isEmpty()) {
        m_requests->addWidget(emptyText(QStringLiteral("Keine offenen Anfragen.")));
        return;
    }
    auto* scroll = new RowScroll(280, false);
    for (const auto& request : m_state->joinRequests()) {
        auto* row = new ChannelJoinRequestRow(
            request, [this, request] { m_state->handleAccept(request); },
            [this, request] { m_state->handleReject(request); });
        row->setProperty("requestId", request.id.value_or(QString()));
        scroll->rows->addWidget(row);
    }
    m_requests->addWidget(scroll);
}

void NotificationsSheet::fillChats()
{
    QStringList ids;
    for (const auto& c : m_state->chatItems())
        ids << c.id + c.senderName + c.messagePreview;
    if (m_filledOnce && ids == m_shownChats)
        return;
    m_shownChats = ids;
    clearLayout(m_chats);
    if (m_state->chatItems().isEmpty()) {
        m_chats->addWidget(emptyText(QStringLiteral("Keine neuen Nachrichten.")));
        return;
    }
    auto* scroll = new RowScroll(260, false);
    for (const auto& chat : m_state->chatItems()) {
        auto* row = new FeedChatNotificationRow(chat);
        // A chat record without an id names no room to open.
        if (chat.chatGroup.id && !chat.chatGroup.id->isEmpty())
            connect(row, &FeedChatNotificationRow::clicked, this, [this, chat] { openChat(chat); });
        else
            row->setCursor(Qt::ArrowCursor);
        scroll->rows->addWidget(row);
    }
    m_chats->addWidget(scroll);
}

void NotificationsSheet::fillStatus()
{
    clearLayout(m_status);
    auto* roleRow = new QWidget;
    auto* roleLayout = new QHBoxLayout(roleRow);
    roleLayout->setContentsMargins(0, 0, 0, 0);
    roleLayout->setSpacing(8);
    auto* shield = new QLabel;
    shield->setPixmap(Icons::pixmap(QStringLiteral("shield.fill"), AppTheme::accent(), 16, devicePixelRatioF()));
    roleLayout->addWidget(shield);
    // The role is a member's text: shown in bold, never read as markup.
    auto* prefix = makeLabel(QStringLiteral("Aktuelle Rolle: "), Typography::systemFont(15));
    auto* role = makeLabel(NotificationsSheetState::roleText(m_state->userRole()), Typography::systemFont(15, QFont::Bold));
    role->setObjectName(QStringLiteral("roleText"));
    roleLayout->addWidget(prefix);
    roleLayout->addWidget(role);
    roleLayout->addStretch();
    m_status->addWidget(roleRow);
    if (m_state->permissionsValidUntil()) {
        auto* validRow = new QWidget;
        auto* validLayout = new QHBoxLayout(validRow);
        validLayout->setContentsMargins(0, 0, 0, 0);
        validLayout->setSpacing(8);
        auto* clock = new QLabel;
        clock->setPixmap(Icons::pixmap(QStringLiteral("clock.badge.checkmark"), AppTheme::textSecondary(), 14,
                                       devicePixelRatioF()));
        validLayout->addWidget(clock);
        validLayout->addWidget(makeLabel(m_state->validityText(), Typography::systemFont(13), TextRole::Secondary));
        validLayout->addStretch();
        m_status->addWidget(validRow);
    }
}

QStringList NotificationsSheet::sectionTexts() const
{
    QStringList out;
    for (auto* layout : {m_activities, m_requests, m_chats, m_status}) {
        for (int i = 0; i < layout->count(); ++i) {
            if (QWidget* w = layout->itemAt(i)->widget()) {
                if (auto* l = qobject_cast<QLabel*>(w))
                    out << l->text();
                for (auto* l : w->findChildren<QLabel*>())
                    out << l->text();
            }
        }
    }
    return out;
}

QList<ChannelJoinRequestRow*> NotificationsSheet::joinRows() const
{
    QList<ChannelJoinRequestRow*> rows;
    for (int i = 0; i < m_requests->count(); ++i) {
        if (QWidget* w = m_requests->itemAt(i)->widget())
            rows += w->findChildren<ChannelJoinRequestRow*>();
    }
    return rows;
}

QString NotificationsSheet::decisionMessage() const
{
    return m_decisionMessage->isHidden() ? QString() : m_decisionMessage->text();
}

void NotificationsSheet::push(QWidget* page, const QString& title)
{
    m_pages->addWidget(page);
    m_pages->setCurrentWidget(page);
    m_title->setText(title);
    m_back->show();
}

QWidget* NotificationsSheet::openPost(const FeedPost& post)
{
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(new InlinePostCard(post));
    layout->addStretch();
    scroll->setWidget(holder);
    scroll->setProperty("pageTitle", QStringLiteral("Beitrag"));
    push(scroll, QStringLiteral("Beitrag"));
    return scroll;
}

QWidget* NotificationsSheet::openChat(const FeedChatNotificationItem& chat)
{
    auto* room = new ChatRoomView(chat.chatGroup.id.value_or(QString()), chat.chatGroup.name, chat.chatGroup.isDirect);
    push(room, chat.chatGroup.name);
    return room;
}

QWidget* NotificationsSheet::currentPage() const { return m_pages->currentWidget(); }

void NotificationsSheet::goBack()
{
    if (m_pages->currentWidget() == m_main)
        return;
    QWidget* page = m_pages->currentWidget();
    m_pages->removeWidget(page);
    page->deleteLater();
    m_pages->setCurrentWidget(m_main);
    m_title->setText(QStringLiteral("Benachrichtigungen"));
    m_back->hide();
}

void NotificationsSheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_state->fetchNotificationsData();
}

void NotificationsSheet::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_state->disappear();
}
