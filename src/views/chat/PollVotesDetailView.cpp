#include "views/chat/PollVotesDetailView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "services/DatabaseService.h"
#include "views/components/CachedAvatarViews.h"

#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Ids that name one document: no path separators, not blank.
bool isPlainId(const QString& id)
{
    return !id.trimmed().isEmpty() && !id.contains(QLatin1Char('/'));
}

} // namespace

PollVotesDetailState::PollVotesDetailState(QString groupId, QString messageId, std::optional<Poll> originalPoll,
                                           std::optional<QMap<QString, QString>> memberNames, QObject* parent)
    : QObject(parent)
    , m_groupId(std::move(groupId))
    , m_messageId(std::move(messageId))
    , m_original(std::move(originalPoll))
    , m_memberNames(std::move(memberNames))
{
    m_readMessage = [](const QString& g, const QString& m, auto completion) {
        DatabaseService::shared().db().document(QStringLiteral("groups/%1/messages/%2").arg(g, m))
            .getDocument([completion, m](const docdb::DocumentSnapshot& snap, const std::optional<docdb::Error>& error) {
                if (error) {
                    completion(std::nullopt, error->message);
                    return;
                }
                completion(snap.exists() ? Message::fromDocument(m, snap.data()) : std::nullopt, std::nullopt);
            });
    };
    m_readProfile = [](const QString& uid, auto completion) {
        DatabaseService::shared().db().document(QStringLiteral("profiles/") + uid)
            .getDocument([completion](const docdb::DocumentSnapshot& snap, const std::optional<docdb::Error>& error) {
                if (error || !snap.exists())
                    return;
                auto text = [&](const char* key) -> std::optional<QString> {
                    const docdb::Value* v = snap.get(QString::fromUtf8(key));
                    return v ? v->asString() : std::nullopt;
                };
                completion(text("fullName"), text("avatarUrl"));
            });
    };
    m_currentUserId = [] { return DatabaseService::shared().currentUserId(); };
}

void PollVotesDetailState::setReaders(MessageReader messages, ProfileReader profiles)
{
    m_readMessage = std::move(messages);
    m_readProfile = std::move(profiles);
}

void PollVotesDetailState::setCurrentUserIdProvider(std::function<QString()> provider)
{
    m_currentUserId = std::move(provider);
}

void PollVotesDetailState::load()
{
    m_loading = true;
    m_error.reset();
    emit changed();
    if (m_groupId.trimmed().isEmpty() || m_messageId.trimmed().isEmpty()) {
        m_loading = false;
        emit changed();
        return;
    }
    if (!isPlainId(m_groupId) || !isPlainId(m_messageId)) {
        qWarning().noquote() << QStringLiteral("⚠️ Umfrage nicht geladen: ungültige Kennung");
        m_loading = false;
        emit changed();
        return;
    }
    QPointer<PollVotesDetailState> self(this);
    m_readMessage(m_groupId, m_messageId,
                  [self](const std::optional<Message>& message, const std::optional<QString>& error) {
                      if (!self)
                          return;
                      if (error)
                          self->m_error = *error;
                      else if (message)
                          self->m_message = message;
                      self->m_loading = false;
                      emit self->changed();
                  });
}

Poll PollVotesDetailState::shownPoll() const
{
    if (m_message && m_message->poll)
        return *m_message->poll;
    return m_original.value_or(Poll {});
}

bool PollVotesDetailState::isCurrentUser(const QString& userId) const
{
    const QString me = m_currentUserId ? m_currentUserId() : QString();
    return !me.isEmpty() && userId == me;
}

QString PollVotesDetailState::displayName(const QString& userId) const
{
    if (isCurrentUser(userId))
        return QStringLiteral("Du");
    if (m_memberNames && !m_memberNames->value(userId).trimmed().isEmpty())
        return m_memberNames->value(userId);
    if (!m_names.value(userId).trimmed().isEmpty())
        return m_names.value(userId);
    return QStringLiteral("Mitglied ") + userId.left(4) + QChar(0x2026);
}

std::optional<QString> PollVotesDetailState::avatarUrl(const QString& userId) const
{
    if (m_avatars.contains(userId))
        return m_avatars.value(userId);
    return std::nullopt;
}

void PollVotesDetailState::resolveProfileIfNeeded(const QString& userId)
{
    if (isAnonymous() || !isPlainId(userId))
        return;
    const bool named = m_names.contains(userId)
        || (m_memberNames && !m_memberNames->value(userId).trimmed().isEmpty());
    if (m_avatars.contains(userId) && named)
        return;
    // Each profile is read once per sheet: one without a picture or name
    // (or that failed) is not asked again when the rows are rebuilt.
    if (m_profilesAsked.contains(userId))
        return;
    m_profilesAsked.insert(userId);
    QPointer<PollVotesDetailState> self(this);
    m_readProfile(userId, [self, userId](const std::optional<QString>& name, const std::optional<QString>& avatar) {
        if (!self)
            return;
        const bool newName = name && !name->trimmed().isEmpty() && self->m_names.value(userId) != *name;
        const bool newAvatar = avatar && !avatar->isEmpty() && self->m_avatars.value(userId) != *avatar;
        if (newName)
            self->m_names.insert(userId, *name);
        if (newAvatar)
            self->m_avatars.insert(userId, *avatar);
        if (newName || newAvatar)
            emit self->changed();
    });
}

QString PollVotesDetailState::countText(int count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" Stimme") : QStringLiteral(" Stimmen"));
}

// ---------------------------------------------------------------------------

PollVotesDetailView::PollVotesDetailView(QString groupId, QString messageId, std::optional<Poll> originalPoll,
                                         std::optional<QMap<QString, QString>> memberNames, QWidget* parent)
    : QWidget(parent)
    , m_state(std::move(groupId), std::move(messageId), std::move(originalPoll), std::move(memberNames))
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, AppTheme::background());
    setPalette(pal);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 10, 16, 6);
    auto* close = new QPushButton(Icons::icon(QStringLiteral("xmark.circle.fill"), AppTheme::textSecondary()), QString());
    close->setIconSize(QSize(22, 22));
    close->setFlat(true);
    close->setAccessibleName(QStringLiteral("Schließen"));
    connect(close, &QPushButton::clicked, this, &PollVotesDetailView::closeRequested);
    auto* title = new QLabel(QStringLiteral("Stimmabgaben"));
    title->setFont(Typography::font(TextStyle::Body, QFont::DemiBold));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::textDark().name()));
    bar->addWidget(close);
    bar->addStretch();
    bar->addWidget(title);
    bar->addStretch();
    bar->addSpacing(close->sizeHint().width());
    outer->addLayout(bar);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    m_content = new QVBoxLayout(content);
    m_content->setContentsMargins(16, 12, 16, 24);
    m_content->setSpacing(18);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    connect(&m_state, &PollVotesDetailState::changed, this, &PollVotesDetailView::rebuild);
    rebuild();
}

void PollVotesDetailView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_state.load();
}

void PollVotesDetailView::rebuild()
{
    while (QLayoutItem* item = m_content->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    const QString secondary = AppTheme::textSecondary().name();
    const QString dark = AppTheme::textDark().name();
    const QString cardBg = AppTheme::system(SystemColor::SecondaryGroupedBackground).name();
    auto label = [](const QString& text, const QFont& font, const QString& color) {
        auto* l = new QLabel(text);
        l->setWordWrap(true);
        l->setTextFormat(Qt::PlainText);
        l->setFont(font);
        l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color));
        return l;
    };
    if (!m_state.hasPoll()) {
        m_content->addWidget(label(QStringLiteral("Umfrage nicht verfügbar."), Typography::font(TextStyle::Body), dark));
        m_content->addStretch();
        return;
    }
    if (m_state.isLoading()) {
        m_content->addWidget(label(QStringLiteral("Wird geladen …"), Typography::font(TextStyle::Body), secondary), 0,
                             Qt::AlignCenter);
        return;
    }
    if (m_state.errorMessage()) {
        m_content->addWidget(label(*m_state.errorMessage(), Typography::font(TextStyle::Body),
                                   AppTheme::system(SystemColor::Red).name()));
        m_content->addStretch();
        return;
    }
    const Poll poll = m_state.shownPoll();
    auto* question = label(poll.question, Typography::font(TextStyle::Body), dark);
    question->setWordWrap(true);
    question->setObjectName(QStringLiteral("pollQuestion"));
    question->setStyleSheet(QStringLiteral("#pollQuestion { color: %1; background: %2; border-radius: 14px; padding: 12px; }")
                                .arg(dark, cardBg));
    m_content->addWidget(question, 0, Qt::AlignLeft);
    if (poll.hideVoters)
        m_content->addWidget(label(QStringLiteral("Die Stimmen dieser Umfrage sind anonym."),
                                   Typography::font(TextStyle::Footnote), secondary));
    for (int i = 0; i < poll.options.size(); ++i) {
        const PollOption& o = poll.options[i];
        auto* card = new QFrame;
        card->setObjectName(QStringLiteral("optionCard"));
        card->setStyleSheet(QStringLiteral("#optionCard { background: %1; border-radius: 16px; }").arg(cardBg));
        auto* col = new QVBoxLayout(card);
        col->setContentsMargins(12, 12, 12, 12);
        col->setSpacing(10);
        auto* head = new QHBoxLayout;
        head->addWidget(label(QStringLiteral("Option %1").arg(i + 1), Typography::font(TextStyle::Caption), secondary));
        head->addStretch();
        auto* people = new QLabel;
        people->setPixmap(Icons::pixmap(QStringLiteral("person.2.fill"), AppTheme::textSecondary(), 11,
                                        devicePixelRatioF()));
        head->addWidget(people);
        head->addWidget(label(PollVotesDetailState::countText(int(o.voterIds.size())),
                              Typography::font(TextStyle::Caption), secondary));
        col->addLayout(head);
        col->addWidget(label(o.text, Typography::font(TextStyle::Body, QFont::DemiBold), dark));
        auto* divider = new QFrame;
        divider->setFixedHeight(1);
        divider->setStyleSheet(QStringLiteral("background: %1;")
                                   .arg(AppTheme::withOpacity(AppTheme::textSecondary(), 0.15).name(QColor::HexArgb)));
        col->addWidget(divider);
        if (poll.hideVoters) {
            // Counts only: no names, no profile reads.
        } else if (o.voterIds.isEmpty()) {
            col->addWidget(label(QStringLiteral("Noch keine Stimmen für diese Option."),
                                 Typography::font(TextStyle::Caption), secondary));
        } else {
            for (const QString& uid : o.voterIds) {
                m_state.resolveProfileIfNeeded(uid);
                auto* row = new QHBoxLayout;
                row->setSpacing(10);
                row->addWidget(new CachedAvatarView(uid, m_state.avatarUrl(uid), m_state.displayName(uid), 34));
                auto* names = new QVBoxLayout;
                names->setSpacing(2);
                names->addWidget(label(m_state.displayName(uid), Typography::font(TextStyle::Body, QFont::DemiBold), dark));
                if (m_state.isCurrentUser(uid))
                    names->addWidget(label(QStringLiteral("Das bist du"), Typography::font(TextStyle::Caption), secondary));
                row->addLayout(names, 1);
                col->addLayout(row);
            }
        }
        m_content->addWidget(card);
    }
    m_content->addStretch();
}
