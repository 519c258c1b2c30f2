/*
 * Shows one join request as a card with an icon, the names, two buttons and the age of the
 * request. Both buttons lead to handle(), which locks the row before it runs the caller's action.
 * The row does not unlock itself: the caller either removes it or calls finishProcessing() to
 * allow another decision.
 */
#include "views/components/ChannelJoinRequestRow.h"

#include "core/theme/AppTheme.h"
#include "views/components/Controls.h"
#include "views/components/Motion.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>

// The buttons are created without a parent and get one when their layout becomes part of the row's
// layout. Their colours are passed as functions, which PillButton calls at each paint.
ChannelJoinRequestRow::ChannelJoinRequestRow(const ChannelJoinRequest& request, std::function<void()> onAccept,
                                             std::function<void()> onReject, QWidget* parent)
    : QFrame(parent)
    , m_accept(new PillButton(QStringLiteral("Annehmen"), [] { return QColor(Qt::white); },
                              [] { return AppTheme::system(SystemColor::Green); }))
    , m_reject(new PillButton(QStringLiteral("Ablehnen"), [] { return AppTheme::system(SystemColor::Red); },
                              [] { return AppTheme::withOpacity(AppTheme::system(SystemColor::Red), 0.12); }))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    row->addWidget(new SymbolCircle(QStringLiteral("person.badge.plus"), [] { return AppTheme::accent(); }, 0.15, 40, 22),
                   0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    // makeLabel shows plain text, so markup in a user or channel name appears as typed.
    column->addWidget(makeLabel(request.userName, Typography::systemFont(15, QFont::Bold)));
    QLabel* what = makeLabel(QStringLiteral("Möchte „%1“ beitreten").arg(request.channelName),
                             Typography::systemFont(14), TextRole::Secondary);
    what->setWordWrap(true);
    column->addWidget(what);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    for (QPushButton* button : {m_accept, m_reject}) {
        BouncyButtonStyle::apply(button);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    row->addLayout(column, 1);

    // A request without a creation time is treated as made now and reads "Gerade eben". The text
    // is set once and does not age while the row stays open.
    const QDateTime created = request.createdAt ? request.createdAt->toDateTime() : QDateTime::currentDateTime();
    row->addWidget(makeLabel(formatDate(created), Typography::systemFont(11), TextRole::Secondary), 0, Qt::AlignTop);

    connect(m_accept, &QPushButton::clicked, this, [this, onAccept] { handle(onAccept); });
    connect(m_reject, &QPushButton::clicked, this, [this, onReject] { handle(onReject); });
    FadeSlideInModifier::apply(this, 0);
}

void ChannelJoinRequestRow::handle(const std::function<void()>& action)
{
    if (m_processing)
        return;
    // Set before the action runs, so that an action which fails at once and calls
    // finishProcessing() leaves the buttons enabled.
    m_processing = true;
    m_accept->setEnabled(false);
    m_reject->setEnabled(false);
    // Calling an empty std::function would throw, so a missing action is skipped.
    if (action)
        action();
}

void ChannelJoinRequestRow::finishProcessing()
{
    m_processing = false;
    m_accept->setEnabled(true);
    m_reject->setEnabled(true);
}

QString ChannelJoinRequestRow::formatDate(const QDateTime& date, const QDateTime& now)
{
    // The division drops the rest: 119 seconds give 1 and "vor 1 Min.", 3599 give 59, and 3600
    // give 60 and so the date. A date ahead of now gives zero or a negative number and falls under
    // the first case.
    const qint64 minutes = date.secsTo(now) / 60;
    if (minutes < 1)
        return QStringLiteral("Gerade eben");
    if (minutes < 60)
        return QStringLiteral("vor %1 Min.").arg(minutes);
    return QLocale().toString(date.toLocalTime(), QStringLiteral("dd.MM., HH:mm"));
}

void ChannelJoinRequestRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::system(SystemColor::TertiaryGroupedBackground));
    p.drawRoundedRect(QRectF(rect()), 12, 12);
}
