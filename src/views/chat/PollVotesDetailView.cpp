/*
 * Draws a poll's options with their voters from PollVotesDetailState. Showing the widget starts
 * the load, and the state's changed signal runs rebuild, which throws the whole column away and
 * builds it anew for the current condition: no poll, loading, error or the votes. While voter rows
 * are built, rebuild also asks the state for their profiles. The widget keeps nothing of its own
 * but the column, so whatever is shown must come from the state.
 */
#include "views/chat/PollVotesDetailView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "views/chat/ChatSheetChrome.h"
#include "views/components/CachedAvatarViews.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// ---------------------------------------------------------------------------

PollVotesDetailView::PollVotesDetailView(QString groupId, QString messageId, std::optional<Poll> originalPoll,
                                         std::optional<QMap<QString, QString>> memberNames, QWidget* parent)
    : QWidget(parent)
    , m_state(std::move(groupId), std::move(messageId), std::move(originalPoll), std::move(memberNames))
{
    auto* outer = ChatSheetChrome::column(this);
    auto* close = new QPushButton(Icons::icon(QStringLiteral("xmark.circle.fill"), AppTheme::textSecondary()), QString());
    close->setIconSize(QSize(22, 22));
    close->setFlat(true);
    close->setAccessibleName(QStringLiteral("Schließen"));
    // The widget does not close itself; whoever hosts it has to react to closeRequested.
    connect(close, &QPushButton::clicked, this, &PollVotesDetailView::closeRequested);
    auto* title = new QLabel(QStringLiteral("Stimmabgaben"));
    title->setFont(Typography::font(TextStyle::Body, QFont::DemiBold));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::textDark().name()));
    ChatSheetChrome::addTitleBar(outer, close, title);
    // rebuild fills this column, so it must be set before the first call below.
    m_content = ChatSheetChrome::addScrollColumn(outer, QMargins(16, 12, 16, 24), 18);
    connect(&m_state, &PollVotesDetailState::changed, this, &PollVotesDetailView::rebuild);
    rebuild();
}

void PollVotesDetailView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Runs at each showing. The changed signal is already connected by then, so the result reaches
    // rebuild.
    m_state.load();
}

void PollVotesDetailView::rebuild()
{
    // Empties the column from the front until takeAt returns null. It holds only widgets and
    // stretches, and a card's inner layouts go with the card, so no nested layout needs clearing.
    // The widgets are deleted later, from the event loop, so one whose code is still running is
    // not destroyed under it; the layout items belong to nobody after takeAt and are deleted at
    // once.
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
        // Questions, options and names are text from members; plain format keeps a QLabel from
        // rendering markup typed into them.
        l->setTextFormat(Qt::PlainText);
        l->setFont(font);
        l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color));
        return l;
    };
    // The order of the checks decides what is seen: a missing poll wins over a running load, and a
    // running load hides an error. Each case returns, so below this point there is a poll to show.
    if (!m_state.hasPoll()) {
        m_content->addWidget(label(QStringLiteral("Umfrage nicht verfügbar."), Typography::font(TextStyle::Body), dark));
        m_content->addStretch();
        return;
    }
    if (m_state.isLoading()) {
        // No stretch follows, unlike in the other cases, so the centred text has the whole column
        // to sit in.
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
    // A copy, so the references to options taken in the loop stay valid even if the state's poll
    // changes meanwhile.
    const Poll poll = m_state.shownPoll();
    auto* question = label(poll.question, Typography::font(TextStyle::Body), dark);
    question->setWordWrap(true);
    question->setObjectName(QStringLiteral("pollQuestion"));
    // Replaces the style set by label(). The name selector limits background and padding to this
    // one widget.
    question->setStyleSheet(QStringLiteral("#pollQuestion { color: %1; background: %2; border-radius: 14px; padding: 12px; }")
                                .arg(dark, cardBg));
    m_content->addWidget(question);
    if (poll.hideVoters)
        m_content->addWidget(label(QStringLiteral("Die Stimmen dieser Umfrage sind anonym."),
                                   Typography::font(TextStyle::Footnote), secondary));
    for (int i = 0; i < poll.options.size(); ++i) {
        const PollOption& o = poll.options[i];
        auto* card = new QFrame;
        card->setObjectName(QStringLiteral("optionCard"));
        // Without the selector the labels and the divider inside would inherit the background and
        // rounded corners. The cards share one name, which is fine as each carries its own style
        // sheet.
        card->setStyleSheet(QStringLiteral("#optionCard { background: %1; border-radius: 16px; }").arg(cardBg));
        auto* col = new QVBoxLayout(card);
        col->setContentsMargins(12, 12, 12, 12);
        col->setSpacing(10);
        auto* head = new QHBoxLayout;
        head->addWidget(label(QStringLiteral("Option %1").arg(i + 1), Typography::font(TextStyle::Caption), secondary));
        head->addStretch();
        auto* people = new QLabel;
        // The pixmap is drawn for this screen's pixel ratio, so it stays sharp on scaled displays.
        people->setPixmap(Icons::pixmap(QStringLiteral("person.2.fill"), AppTheme::textSecondary(), 11,
                                        devicePixelRatioF()));
        head->addWidget(people);
        // Counted from the voter ids for anonymous polls too, so the number shows even where the
        // rows below are left out.
        head->addWidget(label(PollVotesDetailState::countText(int(o.voterIds.size())),
                              Typography::font(TextStyle::Caption), secondary));
        col->addLayout(head);
        col->addWidget(label(o.text, Typography::font(TextStyle::Body, QFont::DemiBold), dark));
        auto* divider = new QFrame;
        divider->setFixedHeight(1);
        // HexArgb keeps the 15 % opacity in the colour's name; the default form drops alpha and
        // would give a solid line.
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
                // Called for each voter at each rebuild, so repeated calls for one id must be
                // cheap. A changed signal emitted from inside this call would re-enter rebuild,
                // and the outer loop would then go on adding cards to the new column.
                m_state.resolveProfileIfNeeded(uid);
                auto* row = new QHBoxLayout;
                row->setSpacing(10);
                // Picture and name are whatever the state knows now; a later changed signal
                // rebuilds the row with newer ones.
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
    // Takes the spare height, so few cards stay at the top instead of spreading out.
    m_content->addStretch();
}
