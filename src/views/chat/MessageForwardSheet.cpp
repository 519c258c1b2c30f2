/*
 * Shows a dialog for choosing the chat or person that receives forwarded messages, with its rows
 * drawn from a MessageForwardState it does not own. Each changed signal from that state runs a
 * refresh, which rebuilds the flat row list and brings the cancel button, overlay and error box
 * into line. Input travels the other way: search text and clicks on group or contact rows call
 * into the state, and its finished signal closes the dialog. The state must outlive both the
 * dialog and the list model, since each keeps a reference to it.
 */
#include "views/chat/MessageForwardSheet.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "views/chat/PickerSheet.h"
#include "views/components/Controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

// --- List model ------------------------------------------------------------------------------------

ForwardListModel::ForwardListModel(MessageForwardState& state, QObject* parent)
    : QAbstractListModel(parent)
    , m_state(state)
{
    reload();
}

// Rebuilds the rows inside a model reset, so the view drops its old indexes and selection. The
// order is fixed: preview, loading note, groups, contacts, empty note. Only Group rows carry a
// groupId and only Contact rows a contact, which the click handler relies on.
void ForwardListModel::reload()
{
    beginResetModel();
    m_rows.clear();
    m_rows.append({Kind::Section, m_state.previewHeader(), {}, {}, {}});
    for (const QString& text : m_state.previewRows())
        m_rows.append({Kind::Preview, text, {}, {}, {}});
    if (const auto more = m_state.moreRow())
        m_rows.append({Kind::More, *more, {}, {}, {}});
    if (m_state.isLoading())
        m_rows.append({Kind::Loading, QStringLiteral("Chats laden …"), {}, {}, {}});
    // The heading depends on groups() but the rows on matchingGroups(), so the heading can stand
    // with no rows beneath it.
    if (!m_state.groups().isEmpty()) {
        m_rows.append({Kind::Section, QStringLiteral("Chats und Gruppen"), {}, {}, {}});
        for (const ChatGroup& g : m_state.matchingGroups())
            m_rows.append({Kind::Group, m_state.title(g),
                           g.isDirect ? QStringLiteral("person.crop.circle") : QStringLiteral("person.2.fill"), g.id, {}});
    }
    // Held in a local because the same list decides on the heading and then supplies the rows.
    const QList<UserProfile> contacts = m_state.contacts();
    if (!contacts.isEmpty()) {
        m_rows.append({Kind::Section, QStringLiteral("Neuen Chat starten"), {}, {}, {}});
        for (const UserProfile& p : contacts)
            m_rows.append({Kind::Contact, p.fullName, {}, {}, p});
    }
    if (m_state.showsNoRecipients())
        m_rows.append({Kind::Empty, QStringLiteral("Keine passenden Empfänger gefunden."), {}, {}, {}});
    endResetModel();
}

int ForwardListModel::rowCount(const QModelIndex& parent) const
{
    // The model is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ForwardListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    return m_rows[index.row()].text;
}

Qt::ItemFlags ForwardListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Kind kind = m_rows[index.row()].kind;
    // Headings, previews and notes stay enabled but cannot be selected. An enabled row still emits
    // clicked, so the click handler has to check the kind again.
    return kind == Kind::Group || kind == Kind::Contact ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
}

namespace {

// Measures and paints rows by kind, reading them through row() instead of through item roles. The
// index must therefore come straight from this model; a sorting or filtering proxy in between
// would pair a position with the wrong row.
class ForwardRowDelegate : public QStyledItemDelegate {
public:
    ForwardRowDelegate(ForwardListModel& model, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_model(model)
    {
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        switch (m_model.row(index.row()).kind) {
        case ForwardListModel::Kind::Section:
            return {0, 34};
        case ForwardListModel::Kind::Preview:
            // Two text lines plus the 6 pixels that paint() leaves free above and below. A line
            // height of 18 gives 2 * 18 + 12 = 48.
            return {0, 2 * QFontMetrics(Typography::font(TextStyle::Subheadline)).height() + 12};
        case ForwardListModel::Kind::Contact:
            return {0, 52};
        default:
            return {0, 44};
        }
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto& row = m_model.row(index.row());
        const QRect r = option.rect.adjusted(16, 0, -16, 0);
        // The view passes the same painter from row to row, so the font, pen, brush and render
        // hint set here must be undone at the end.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const bool hovered = option.state & QStyle::State_MouseOver;
        // Headings let the list's own background show. Only groups and contacts react to the
        // mouse, the same kinds that flags() makes selectable.
        if (row.kind != ForwardListModel::Kind::Section)
            p->fillRect(option.rect, hovered && (row.kind == ForwardListModel::Kind::Group
                                                 || row.kind == ForwardListModel::Kind::Contact)
                            ? AppTheme::surface()
                            : AppTheme::elevatedSurface());
        switch (row.kind) {
        case ForwardListModel::Kind::Section:
            p->setFont(Typography::font(TextStyle::Footnote, QFont::DemiBold));
            p->setPen(AppTheme::textSecondary());
            p->drawText(r.adjusted(0, 0, 0, -4), Qt::AlignLeft | Qt::AlignBottom, row.text.toUpper());
            break;
        case ForwardListModel::Kind::Preview:
            p->setFont(Typography::font(TextStyle::Subheadline));
            p->setPen(AppTheme::textSecondary());
            p->drawText(r.adjusted(0, 6, 0, -6), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                        elidedTwoLines(row.text, r.width()));
            break;
        case ForwardListModel::Kind::More:
        case ForwardListModel::Kind::Loading:
        case ForwardListModel::Kind::Empty:
            p->setFont(Typography::font(row.kind == ForwardListModel::Kind::More ? TextStyle::Caption : TextStyle::Body));
            p->setPen(AppTheme::textSecondary());
            p->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, row.text);
            break;
        case ForwardListModel::Kind::Group: {
            // The text starts 34 pixels in, 22 for the icon and 12 for the gap. The elision width
            // shrinks by the same 34, so the three values change together.
            const QRect icon(r.left(), r.center().y() - 11, 22, 22);
            p->drawPixmap(icon, Icons::pixmap(row.symbol, AppTheme::textDark(), 22, p->device()->devicePixelRatioF()));
            p->setFont(Typography::font(TextStyle::Body));
            p->setPen(AppTheme::textDark());
            p->drawText(r.adjusted(34, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                        QFontMetrics(p->font()).elidedText(row.text, Qt::ElideRight, r.width() - 34));
            break;
        }
        case ForwardListModel::Kind::Contact: {
            // As with groups, the text offset follows from the picture: 36 for the disc plus a gap
            // of 12 makes 48.
            const QRectF disc(r.left(), r.center().y() - 18, 36, 36);
            p->setPen(Qt::NoPen);
            p->setBrush(AppTheme::withOpacity(AppTheme::accent(), 0.2));
            p->drawEllipse(disc);
            p->setPen(AppTheme::accent());
            p->setFont(Typography::font(TextStyle::Headline));
            // Trimming keeps a leading space from becoming the initial; a blank name falls back to
            // the letter U.
            const QString trimmed = row.text.trimmed();
            p->drawText(disc, Qt::AlignCenter, trimmed.isEmpty() ? QStringLiteral("U") : trimmed.left(1).toUpper());
            p->setFont(Typography::font(TextStyle::Body));
            p->setPen(AppTheme::textDark());
            p->drawText(r.adjusted(48, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                        QFontMetrics(p->font()).elidedText(row.text, Qt::ElideRight, r.width() - 48));
            break;
        }
        }
        p->restore();
    }

private:
    // Cuts the text to roughly what two wrapped lines hold, because Qt elides by a single width
    // and not by line count. Word wrap leaves unused space at the end of the first line, so four
    // average characters are held back: a width of 300 with 7 pixel characters allows 2 * 300 - 28
    // = 572. Line breaks become spaces first, or each would use up a line of its own.
    static QString elidedTwoLines(const QString& text, int width)
    {
        const QFontMetrics fm(Typography::font(TextStyle::Subheadline));
        QString flat = text;
        flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return fm.elidedText(flat, Qt::ElideRight, 2 * width - fm.averageCharWidth() * 4);
    }
    ForwardListModel& m_model;
};

} // namespace

// --- Sheet -------------------------------------------------------------------------------------------

MessageForwardSheet::MessageForwardSheet(MessageForwardState& state, QWidget* parent)
    : QDialog(parent)
    , m_state(state)
{
    const PickerSheet::Frame frame = PickerSheet::frame(this, QStringLiteral("Weiterleiten"), QSize(420, 520));
    auto* layout = frame.layout;
    m_cancel = frame.cancel;
    m_search = PickerSheet::addSearchField(this, layout, QStringLiteral("Person oder Gruppe suchen"),
                                           [this](const QString& t) { m_state.setSearch(t); });

    m_error = makeLabel(QString(), Typography::font(TextStyle::Footnote), TextRole::Primary, this);
    m_error->setWordWrap(true);
    m_error->setContentsMargins(16, 0, 16, 0);
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::system(SystemColor::Red).name()));
    layout->addWidget(m_error);

    // The model is created first, since both the list and the delegate take it. The sheet owns the
    // model, and the list owns the delegate.
    m_model = new ForwardListModel(m_state, this);
    m_list = PickerSheet::list(this, m_model);
    m_list->setItemDelegate(new ForwardRowDelegate(*m_model, m_list));
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        // A click while a message is on its way must not start a second forward or chat.
        if (m_state.isSending())
            return;
        const auto& row = m_model->row(index.row());
        if (row.kind == ForwardListModel::Kind::Group && row.groupId)
            m_state.forward(*row.groupId);
        else if (row.kind == ForwardListModel::Kind::Contact && row.contact)
            m_state.startChat(*row.contact);
    });
    layout->addWidget(m_list, 1);

    // The overlay is in no layout, so it can float above the list; refresh() gives it its size and
    // place.
    m_overlay = makeLabel(QStringLiteral("Wird weitergeleitet …"), Typography::font(TextStyle::Body), TextRole::Primary,
                          this);
    m_overlay->setAlignment(Qt::AlignCenter);
    m_overlay->setStyleSheet(QStringLiteral("background: %1; border-radius: 18px; padding: 24px;")
                                 .arg(AppTheme::surface().name()));
    m_overlay->hide();

    // These steps come last because refresh() uses the model, list, cancel button, overlay and
    // error label, which must all exist by then.
    connect(&m_state, &MessageForwardState::changed, this, &MessageForwardSheet::refresh);
    connect(&m_state, &MessageForwardState::finished, this, &QDialog::accept);
    refresh();
}

// Loads the recipients on the first show only. A dialog can be shown again after being hidden, and
// m_started keeps that from loading a second time.
void MessageForwardSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_started) {
        m_started = true;
        m_state.loadRecipients();
    }
}

// QDialog sends Escape and the window's close button through here as well, so the sheet stays open
// while sending. Success is not held up by this, because the finished signal goes to accept().
void MessageForwardSheet::reject()
{
    if (!m_state.isSending())
        QDialog::reject();
}

// Brings the whole sheet in line with the state and can run any number of times, since it derives
// each value afresh.
void MessageForwardSheet::refresh()
{
    m_model->reload();
    const bool sending = m_state.isSending();
    m_cancel->setEnabled(!sending);
    m_list->setEnabled(!sending);
    m_overlay->setVisible(sending);
    if (sending) {
        // The size is settled before the position is worked out from it. In a sheet 420 wide, an
        // overlay of 200 lands at (420 - 200) / 2 = 110.
        m_overlay->adjustSize();
        m_overlay->move((width() - m_overlay->width()) / 2, (height() - m_overlay->height()) / 2);
        m_overlay->raise();
    }
    m_error->hide();
    // m_alert marks a box that is already open, so further refreshes with the same error do not
    // stack up more of them.
    if (m_state.errorText() && !m_alert) {
        m_alert = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Weiterleiten nicht möglich"),
                                  *m_state.errorText(), QMessageBox::Ok, this);
        m_alert->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_alert, &QMessageBox::finished, this, [this] {
            // The pointer is reset first, because the box deletes itself on close and a refresh
            // set off by clearError() has to find no open alert.
            m_alert = nullptr;
            m_state.clearError();
        });
        m_alert->open();
    }
}
