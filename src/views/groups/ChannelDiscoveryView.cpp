/*
 * Lists channels in a dialog and lets the user join one or ask to. A click on a row's button goes
 * from the delegate to a ChannelDiscoveryState, whose changed signal leads to refresh. That picks
 * the stacked page, copies the channels into the model again and brings the join alert in line
 * with the state. The alert in turn only reports to the state, and it goes away when a later
 * refresh finds it no longer wanted. Channels are loaded on each show.
 */
#include "views/groups/ChannelDiscoveryView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Typography.h"
#include "viewmodels/conversations/ConversationRows.h"
#include "views/components/CachedAsyncImage.h"
#include "views/components/Controls.h"
#include "views/groups/GroupSheetParts.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

// --- List --------------------------------------------------------------------------

ChannelDiscoveryModel::ChannelDiscoveryModel(ChannelDiscoveryState& state, QObject* parent)
    : QAbstractListModel(parent)
    , m_state(state)
{
}

// The list is flat: a valid parent is itself a row, and rows have no children.
int ChannelDiscoveryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

// Gives only the name, as display and accessible text; the delegate takes the rest of a row from
// row().
QVariant ChannelDiscoveryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return m_rows[index.row()].channel.name;
    return {};
}

// Copies each channel with its membership and request flags, so painting works on one snapshot and
// a change in the state shows only after the next reload.
void ChannelDiscoveryModel::reload()
{
    beginResetModel();
    m_rows.clear();
    for (const Channel& channel : m_state.channels())
        m_rows.append({channel, m_state.isMember(channel), m_state.isRequested(channel)});
    endResetModel();
}

namespace {

class DiscoveryRowDelegate : public QStyledItemDelegate {
public:
    DiscoveryRowDelegate(ChannelDiscoveryModel& model, ChannelDiscoveryState& state, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_model(model)
        , m_state(state)
    {
    }

    // Shared by paint and editorEvent, so the button is hit where it is drawn. The + 1 terms make
    // up for right() being the last column inside and center() rounding down: in a row 400 by 52
    // from 0, a title 80 wide and 16 high gives a button 104 by 24 that spans 280 to 383 across
    // and 14 to 37 down, with 14 pixels above and below.
    static QRect buttonRect(const QRect& row, const QString& title)
    {
        const QFontMetrics metrics(Typography::font(TextStyle::Caption, QFont::Bold));
        const int width = metrics.horizontalAdvance(title) + 24;
        const int height = metrics.height() + 8;
        return {row.right() - 16 - width + 1, row.center().y() - height / 2 + 1, width, height};
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        // A description adds a second line of text and 16 pixels of height. paint makes the same
        // isEmpty test, so the height and the painted lines agree.
        return {300, m_model.row(index.row()).channel.description.isEmpty() ? 52 : 68};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const ChannelDiscoveryRow& row = m_model.row(index.row());
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect;
        const QRect disc(r.left() + 16, r.center().y() - 16 + 1, 32, 32);
        QPainterPath circle;
        circle.addEllipse(QRectF(disc));
        // There are three cases: a cached logo is drawn, a channel without a logo address gets its
        // initial on grey, and one whose logo is not in the cache gets the plain grey disc.
        std::optional<QImage> logo;
        if (const auto url = row.logoUrl())
            logo = RemoteImageSource::shared().cachedImage(*url);
        if (logo && !logo->isNull()) {
            // The inner save and restore confine the clip to the logo; without them the button and
            // texts would be cut to the disc as well.
            painter->save();
            painter->setClipPath(circle);
            painter->drawImage(disc, *logo);
            painter->restore();
        } else {
            painter->fillPath(circle, AppTheme::system(SystemColor::Gray5));
            if (!row.logoUrl()) {
                painter->setFont(Typography::systemFont(14, QFont::Bold));
                painter->setPen(AppTheme::system(SystemColor::Gray));
                painter->drawText(disc, Qt::AlignCenter, row.initial());
            }
        }

        const QRect button = buttonRect(r, row.buttonTitle());
        QPainterPath pill;
        pill.addRoundedRect(QRectF(button), 14, 14);
        painter->fillPath(pill, row.isActionable() ? AppTheme::accent() : AppTheme::system(SystemColor::Gray5));
        painter->setFont(Typography::font(TextStyle::Caption, QFont::Bold));
        painter->setPen(row.isActionable() ? QColor(Qt::white) : AppTheme::textSecondary());
        painter->drawText(button, Qt::AlignCenter, row.buttonTitle());

        // With the disc at 16 to 47 and the button at 280, the texts run from 60 up to but not
        // including 268, 12 pixels clear on both sides. The mode label takes its full width at the
        // right end, and the name is shortened to the rest: with a label 70 wide that is 268 - 70
        // - 8 - 60 = 130.
        const int left = disc.right() + 13;
        const int right = button.left() - 12;
        const QFont nameFont = Typography::font(TextStyle::Headline);
        const QFont captionFont = Typography::font(TextStyle::Caption);
        const QFontMetrics nameMetrics(nameFont);
        const QFontMetrics captionMetrics(captionFont);
        const bool hasDescription = !row.channel.description.isEmpty();
        // Name and description are centred as one block. With heights of 20 and 16 it is 40 high,
        // and in a row of 68 it starts at 33 - 20 + 1 = 14, leaving 14 pixels above and below.
        const int block = nameMetrics.height() + (hasDescription ? 4 + captionMetrics.height() : 0);
        const int top = r.center().y() - block / 2 + 1;
        const int modeWidth = captionMetrics.horizontalAdvance(row.modeLabel());
        painter->setFont(captionFont);
        painter->setPen(AppTheme::textSecondary());
        painter->drawText(QRect(right - modeWidth, top, modeWidth, nameMetrics.height()),
                          Qt::AlignRight | Qt::AlignVCenter, row.modeLabel());
        painter->setFont(nameFont);
        painter->setPen(AppTheme::textDark());
        const int nameWidth = std::max(0, right - modeWidth - 8 - left);
        painter->drawText(QRect(left, top, nameWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          nameMetrics.elidedText(row.channel.name, Qt::ElideRight, nameWidth));
        if (hasDescription) {
            painter->setFont(captionFont);
            painter->setPen(AppTheme::textSecondary());
            // simplified() turns line breaks and runs of spaces into single spaces, so a
            // description of several paragraphs still fits the one line.
            painter->drawText(QRect(left, top + nameMetrics.height() + 4, std::max(0, right - left),
                                    captionMetrics.height()),
                              Qt::AlignLeft | Qt::AlignVCenter,
                              captionMetrics.elidedText(row.channel.description.simplified(), Qt::ElideRight,
                                                        std::max(0, right - left)));
        }
        painter->restore();
    }

    // Handles only a release on the button of an actionable row; other rows show a grey button
    // that takes no click. Returning false leaves the event to the list.
    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override
    {
        if (event->type() != QEvent::MouseButtonRelease)
            return false;
        const ChannelDiscoveryRow& row = m_model.row(index.row());
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!row.isActionable() || !buttonRect(option.rect, row.buttonTitle()).contains(mouse->position().toPoint()))
            return false;
        m_state.handleJoinTapped(row.channel);
        return true;
    }

private:
    ChannelDiscoveryModel& m_model;
    ChannelDiscoveryState& m_state;
};

} // namespace

// --- Sheet -------------------------------------------------------------------------

ChannelDiscoveryView::ChannelDiscoveryView(ConversationEnvironment environment, QWidget* parent)
    : QDialog(parent)
    , m_state(new ChannelDiscoveryState(std::move(environment), this))
    , m_model(new ChannelDiscoveryModel(*m_state, this))
{
    m_stack = GroupSheetParts::loadingSheet(this, QStringLiteral("Alle Kanäle"), QSize(420, 480),
                                            QStringLiteral("Schließen"))
                  .stack;

    m_error = makeLabel(QString(), Typography::font(TextStyle::Body));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_error->setContentsMargins(16, 16, 16, 16);
    m_error->setStyleSheet(QStringLiteral("color: %1").arg(AppTheme::system(SystemColor::Red).name()));
    // The page indices in refresh follow the order of adding: 0 is the loading page of the sheet,
    // then 1 error, 2 list and 3 the empty text.
    m_stack->addWidget(m_error);

    m_list = new QListView;
    m_list->setModel(m_model);
    m_list->setItemDelegate(new DiscoveryRowDelegate(*m_model, *m_state, m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setMouseTracking(true);
    m_stack->addWidget(m_list);

    QLabel* empty = makeLabel(QStringLiteral("Keine Kanäle gefunden."), Typography::font(TextStyle::Body),
                              TextRole::Secondary);
    empty->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(empty);

    connect(m_state, &ChannelDiscoveryState::changed, this, &ChannelDiscoveryView::refresh);
    refresh();
}

void ChannelDiscoveryView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    m_state->loadChannels();
}

void ChannelDiscoveryView::refresh()
{
    if (m_state->isLoading())
        m_stack->setCurrentIndex(0);
    else if (m_state->errorMessage()) {
        m_error->setText(*m_state->errorMessage());
        m_stack->setCurrentIndex(1);
    } else if (!m_state->channels().isEmpty())
        m_stack->setCurrentIndex(2);
    else
        m_stack->setCurrentIndex(3);
    // The model is reloaded whichever page is shown, so the buttons also follow a change of
    // membership or request while the list stays open.
    m_model->reload();
    refreshAlert();
}

// Makes the dialog follow showJoinAlert(): it is removed when the state no longer wants it, built
// when it is wanted and missing, and otherwise left alone.
void ChannelDiscoveryView::refreshAlert()
{
    if (!m_state->showJoinAlert()) {
        // This can run from a click on one of the alert's own buttons, by way of the state's
        // changed signal, so the deletion waits for the event loop. Clearing m_alert at once lets
        // the next alert be built without waiting for that.
        if (m_alert)
            m_alert->deleteLater();
        m_alert = nullptr;
        return;
    }
    // An alert already there is kept, so a refresh that comes while a code is being typed does not
    // replace the field.
    if (m_alert)
        return;
    // With m_alertInline the dialog is built and kept in m_alert, but it gets no parent and is not
    // opened here.
    auto* alert = new QDialog(m_alertInline ? nullptr : this);
    alert->setWindowTitle(QStringLiteral("Kanal"));
    auto* layout = new QVBoxLayout(alert);
    layout->setContentsMargins(20, 18, 20, 14);
    layout->setSpacing(10);
    QLabel* title = makeLabel(QStringLiteral("Kanal"), Typography::font(TextStyle::Headline), TextRole::Primary, alert);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    if (const auto message = m_state->alertMessage()) {
        QLabel* text = makeLabel(*message, Typography::font(TextStyle::Footnote), TextRole::Primary, alert);
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        layout->addWidget(text);
    }
    // A failure's message closes with "OK" and asks for nothing.
    const bool failure = m_state->joinMessage().has_value();
    if (!failure && m_state->alertAsksForCode()) {
        auto* code = new QLineEdit(alert);
        code->setObjectName(QStringLiteral("inviteCode"));
        code->setPlaceholderText(QStringLiteral("Einladungscode"));
        // Filled in before the connection is made, so setting the text does not write back to the
        // state. From then on the state holds the code.
        code->setText(m_state->inviteCodeInput());
        connect(code, &QLineEdit::textChanged, m_state, &ChannelDiscoveryState::setInviteCodeInput);
        layout->addWidget(code);
    }
    auto* buttons = new QHBoxLayout;
    if (!failure) {
        // A question can be declined.
        auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), alert);
        cancel->setObjectName(QStringLiteral("joinCancel"));
        connect(cancel, &QPushButton::clicked, alert, [this] { m_state->dismissJoinAlert(); });
        buttons->addWidget(cancel);
    }
    auto* ok = new QPushButton(QStringLiteral("OK"), alert);
    ok->setDefault(true);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    // OK acknowledges a failure but carries out the join for a question. The flag is captured by
    // value, so the button keeps the meaning the alert had when it was built.
    connect(ok, &QPushButton::clicked, alert, [this, failure] {
        if (failure)
            m_state->dismissJoinAlert();
        else
            m_state->performJoin();
    });
    // Escape and closing the window reject the dialog, so they count as declining too.
    connect(alert, &QDialog::rejected, m_state, &ChannelDiscoveryState::dismissJoinAlert);
    m_alert = alert;
    if (m_alertInline)
        return;
    alert->setModal(true);
    // open() returns at once, so refresh is not held up; the answer arrives through the
    // connections above.
    alert->open();
}
