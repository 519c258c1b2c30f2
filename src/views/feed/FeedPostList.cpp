#include "views/feed/FeedPostList.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "views/feed/InlinePostCard.h"

#include <QPainter>
#include <QScrollBar>
#include <QSet>

namespace {

QString keyOf(const FeedPost& post, int row)
{
    return post.id ? *post.id : QStringLiteral("#row-%1").arg(row);
}

} // namespace

void FeedPostListModel::update(const QList<FeedPost>& posts, FeedViewState::Footer footer)
{
    bool appended = posts.size() >= m_posts.size();
    for (int i = 0; appended && i < m_posts.size(); ++i)
        appended = posts[i].id == m_posts[i].id && posts[i].id.has_value();
    if (!appended) {
        beginResetModel();
        m_posts = posts;
        m_footer = footer;
        endResetModel();
        return;
    }
    const bool hadFooter = m_footer != FeedViewState::Footer::None;
    if (hadFooter) {
        beginRemoveRows({}, int(m_posts.size()), int(m_posts.size()));
        m_footer = FeedViewState::Footer::None;
        endRemoveRows();
    }
    const int oldCount = int(m_posts.size());
    for (int i = 0; i < oldCount; ++i)
        m_posts[i] = posts[i];
    if (oldCount > 0)
        emit dataChanged(index(0), index(oldCount - 1));
    if (posts.size() > oldCount) {
        beginInsertRows({}, oldCount, int(posts.size()) - 1);
        m_posts = posts;
        endInsertRows();
    }
    if (footer != FeedViewState::Footer::None && !posts.isEmpty()) {
        beginInsertRows({}, int(m_posts.size()), int(m_posts.size()));
        m_footer = footer;
        endInsertRows();
    }
}

int FeedPostListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return int(m_posts.size()) + (m_footer != FeedViewState::Footer::None && !m_posts.isEmpty() ? 1 : 0);
}

QVariant FeedPostListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const bool footer = index.row() >= m_posts.size();
    switch (role) {
    case IsFooterRole: return footer;
    case FooterRole: return int(m_footer);
    case PostIdRole: return footer ? QVariant() : QVariant(keyOf(m_posts[index.row()], index.row()));
    default: return {};
    }
}

FeedPostDelegate::FeedPostDelegate(QListView* view, DatabaseService* service)
    : QStyledItemDelegate(view)
    , m_view(view)
    , m_service(service)
{
}

FeedPostDelegate::~FeedPostDelegate()
{
    for (const auto& card : std::as_const(m_cards))
        delete card.data();
}

int FeedPostDelegate::cardWidth() const
{
    return std::max(240, std::min(maxCardWidth, m_view->viewport()->width() - 2 * spacing));
}

QRect FeedPostDelegate::cardRect(const QRect& row)
{
    const int width = std::max(240, std::min(maxCardWidth, row.width() - 2 * spacing));
    return {row.left() + (row.width() - width) / 2, row.top() + spacing / 2, width, row.height() - spacing};
}

InlinePostCard* FeedPostDelegate::card(const QModelIndex& index) const
{
    const auto* model = qobject_cast<const FeedPostListModel*>(index.model());
    if (!model || index.row() >= model->posts().size())
        return nullptr;
    const QString key = index.data(FeedPostListModel::PostIdRole).toString();
    const FeedPost& post = model->posts()[index.row()];
    if (InlinePostCard* existing = m_cards.value(key)) {
        // A post that changed on the server gets a fresh card, unless the
        // member is using the live one right now.
        if (existing->isVisible() || existing->state().post().toDocument() == post.toDocument())
            return existing;
        existing->deleteLater();
        m_cards.remove(key);
    }
    auto* card = m_service ? new InlinePostCard(post, m_service, {}) : new InlinePostCard(post);
    card->setAttribute(Qt::WA_DontShowOnScreen, false);
    m_cards.insert(key, card);
    auto* self = const_cast<FeedPostDelegate*>(this);
    connect(card, &InlinePostCard::contentChanged, self, [self, key] {
        const auto* m = qobject_cast<const FeedPostListModel*>(self->m_view->model());
        if (!m)
            return;
        for (int row = 0; row < m->posts().size(); ++row) {
            if (m->index(row).data(FeedPostListModel::PostIdRole).toString() == key) {
                emit self->sizeHintChanged(m->index(row));
                self->m_view->viewport()->update();
                return;
            }
        }
    });
    return card;
}

void FeedPostDelegate::prune(const QList<FeedPost>& posts)
{
    QSet<QString> keep;
    for (int i = 0; i < posts.size(); ++i)
        keep.insert(keyOf(posts[i], i));
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (!it.value()) {
            it = m_cards.erase(it);
        } else if (!keep.contains(it.key()) && !it.value()->isVisible()) {
            it.value()->deleteLater();
            it = m_cards.erase(it);
        } else {
            ++it;
        }
    }
}

void FeedPostDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (index.data(FeedPostListModel::IsFooterRole).toBool()) {
        const auto footer = FeedViewState::Footer(index.data(FeedPostListModel::FooterRole).toInt());
        painter->save();
        if (footer == FeedViewState::Footer::LoadingMore) {
            painter->setPen(QPen(AppTheme::accent(), 2.5, Qt::SolidLine, Qt::RoundCap));
            const QRectF ring(option.rect.center().x() - 9, option.rect.center().y() - 9, 18, 18);
            painter->setRenderHint(QPainter::Antialiasing);
            painter->drawArc(ring, 90 * 16, 270 * 16);
        } else if (footer == FeedViewState::Footer::MoreHint) {
            const QString text = QStringLiteral("Weitere Beiträge, wenn du weiter scrollst …");
            const QFont font = Typography::systemFont(12);
            const int textWidth = QFontMetrics(font).horizontalAdvance(text);
            const int total = 14 + 6 + textWidth;
            int x = option.rect.center().x() - total / 2;
            const QPixmap gear = Icons::pixmap(QStringLiteral("gearshape"), AppTheme::accent(), 14,
                                               painter->device()->devicePixelRatioF());
            painter->drawPixmap(QRect(x, option.rect.center().y() - 7, 14, 14), gear);
            painter->setFont(font);
            painter->setPen(AppTheme::textSecondary());
            painter->drawText(QRect(x + 20, option.rect.top(), textWidth + 2, option.rect.height()),
                              Qt::AlignVCenter | Qt::AlignLeft, text);
        }
        painter->restore();
        return;
    }
    InlinePostCard* c = card(index);
    if (!c || c->isVisible())
        return; // the live card draws itself
    c->appear(); // its reads start once it is on screen
    const QRect rect = cardRect(option.rect);
    painter->drawPixmap(rect.topLeft(), c->snapshot(rect.width()));
}

QSize FeedPostDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int width = m_view->viewport()->width();
    if (index.data(FeedPostListModel::IsFooterRole).toBool()) {
        const auto footer = FeedViewState::Footer(index.data(FeedPostListModel::FooterRole).toInt());
        return {width, footer == FeedViewState::Footer::LoadingMore ? 24 + 24 : 16 + 18};
    }
    Q_UNUSED(option);
    InlinePostCard* c = card(index);
    return {width, (c ? c->heightForWidth(cardWidth()) : 200) + spacing};
}

QWidget* FeedPostDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    InlinePostCard* c = card(index);
    if (!c)
        return nullptr;
    c->setParent(parent);
    return c;
}

void FeedPostDelegate::destroyEditor(QWidget* editor, const QModelIndex&) const
{
    // The card stays with the delegate; it only leaves the viewport.
    editor->hide();
    editor->setParent(nullptr);
}

void FeedPostDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex&) const
{
    editor->setGeometry(cardRect(option.rect));
}
