#include "views/admin/EditChurchView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "views/admin/PermissionEditSheet.h"
#include "views/components/Controls.h"
#include "views/profile/ProfileView.h"
#include "views/profile/ProfileWidgets.h"

#include <QMessageBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

// --- Member row --------------------------------------------------------------

namespace {

constexpr int kPadX = 14;
constexpr int kPadY = 10;

QFont nameFont() { return Typography::systemFont(15, QFont::Bold); }
QFont captionFont() { return Typography::font(TextStyle::Caption); }
QFont caption2Font() { return Typography::font(TextStyle::Caption2); }
QFont buttonFont() { return Typography::font(TextStyle::Caption, QFont::Bold); }

QString buttonText(const ChurchMember& member)
{
    return member.hasRights() ? QStringLiteral("Rechte ändern") : QStringLiteral("Ernennen");
}

QString buttonSymbol(const ChurchMember& member)
{
    return member.hasRights() ? QStringLiteral("slider.horizontal.3") : QStringLiteral("shield");
}

} // namespace

ChurchMemberRow::ChurchMemberRow(const EditChurchState& state, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_state(state)
{
}

QString ChurchMemberRow::secondLine(const ChurchMember& member, const QDateTime& now)
{
    if (member.permissionsValidUntil && *member.permissionsValidUntil > now) {
        const QLocale german(QLocale::German, QLocale::Germany);
        return QStringLiteral("Rechte bis: ")
            + german.toString(member.permissionsValidUntil->toLocalTime(), QStringLiteral("d. MMM yyyy, HH:mm"));
    }
    return QStringLiteral("@") + member.username;
}

QRect ChurchMemberRow::buttonRect(const QRect& row, const ChurchMember& member)
{
    const QFontMetrics metrics(buttonFont());
    const int width = 10 + 12 + 4 + metrics.horizontalAdvance(buttonText(member)) + 10;
    const int height = metrics.height() + 12;
    return QRect(row.right() - kPadX - width + 1, row.center().y() - height / 2, width, height);
}

QSize ChurchMemberRow::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    const int height = 2 * kPadY + 8 + QFontMetrics(nameFont()).height() + 2 + QFontMetrics(captionFont()).height();
    return QSize(std::max(240, option.rect.width()), height);
}

void ChurchMemberRow::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ChurchMember member = index.data(ChurchMemberModel::MemberRole).value<ChurchMember>();
    const QDateTime now = QDateTime::currentDateTime();
    const bool mayManage = m_state.mayManageMembers();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect;
    if (index.row() > 0)
        painter->fillRect(QRect(row.left() + kPadX, row.top(), row.width() - kPadX, 1),
                          AppTheme::withOpacity(AppTheme::separator(), 0.6));

    const bool founder = m_state.isFounderRow(member);
    QRect trailing;
    if (founder) {
        const QFontMetrics metrics(buttonFont());
        const QString badge = QStringLiteral("Gründer");
        trailing = QRect(0, 0, metrics.horizontalAdvance(badge) + 16, metrics.height() + 8);
        trailing.moveCenter(QPoint(row.right() - kPadX - trailing.width() / 2, row.center().y()));
        QPainterPath path;
        path.addRoundedRect(QRectF(trailing), 6, 6);
        painter->fillPath(path, AppTheme::withOpacity(AppTheme::accent(), 0.15));
        painter->setFont(buttonFont());
        painter->setPen(AppTheme::accent());
        painter->drawText(trailing, Qt::AlignCenter, badge);
    } else {
        trailing = buttonRect(row, member);
        const bool filled = member.hasRights() && mayManage;
        QPainterPath path;
        path.addRoundedRect(QRectF(trailing).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        if (filled)
            painter->fillPath(path, AppTheme::accent());
        if (!member.hasRights()) {
            painter->setPen(QPen(mayManage ? AppTheme::accent() : AppTheme::system(SystemColor::Gray), 1));
            painter->drawPath(path);
        }
        const QColor color = !mayManage ? AppTheme::system(SystemColor::Gray)
            : member.hasRights()        ? QColor(Qt::white)
                                        : AppTheme::accent();
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(QRect(trailing.left() + 10, trailing.center().y() - 6, 12, 12),
                            Icons::pixmap(buttonSymbol(member), color, 12, ratio));
        painter->setFont(buttonFont());
        painter->setPen(color);
        painter->drawText(trailing.adjusted(10 + 12 + 4, 0, -10, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          buttonText(member));
    }

    const int textRight = trailing.left() - 10;
    const QRect text(row.left() + kPadX, row.top() + kPadY + 4, textRight - row.left() - kPadX,
                     row.height() - 2 * kPadY - 8);
    const int nameHeight = QFontMetrics(nameFont()).height();
    painter->setFont(nameFont());
    painter->setPen(AppTheme::textDark());
    painter->drawText(QRect(text.left(), text.top(), text.width(), nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(nameFont()).elidedText(member.fullName, Qt::ElideRight, text.width()));
    const bool limited = member.permissionsValidUntil && *member.permissionsValidUntil > now;
    const QFont second = limited ? caption2Font() : captionFont();
    painter->setFont(second);
    painter->setPen(limited ? AppTheme::accent() : AppTheme::textSecondary());
    painter->drawText(QRect(text.left(), text.top() + nameHeight + 2, text.width(), QFontMetrics(captionFont()).height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(second).elidedText(secondLine(member, now), Qt::ElideRight, text.width()));
    painter->restore();
}

bool ChurchMemberRow::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                  const QModelIndex& index)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const ChurchMember member = index.data(ChurchMemberModel::MemberRole).value<ChurchMember>();
        if (mouse->button() == Qt::LeftButton && !m_state.isFounderRow(member)
            && buttonRect(option.rect, member).contains(mouse->position().toPoint())) {
            emit rightsRequested(member);
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// --- Feed tiles hook ---------------------------------------------------------

namespace {

EditChurchView::FeedExtrasBuilder& feedExtrasBuilder()
{
    static EditChurchView::FeedExtrasBuilder builder;
    return builder;
}

} // namespace

void EditChurchView::setFeedExtrasBuilder(FeedExtrasBuilder builder)
{
    feedExtrasBuilder() = std::move(builder);
}

QWidget* EditChurchView::buildFeedExtras(const QString& churchId, bool newsletter, QWidget* parent)
{
    if (feedExtrasBuilder())
        return feedExtrasBuilder()(churchId, newsletter, parent);
    auto* placeholder = new QWidget(parent);
    placeholder->setWindowTitle(QStringLiteral("Feed-Kacheln"));
    auto* layout = new QVBoxLayout(placeholder);
    auto* label = makeLabel(QStringLiteral("Feed-Kacheln"), Typography::font(TextStyle::Title3), TextRole::Secondary);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return placeholder;
}

// --- Screen ------------------------------------------------------------------

EditChurchView::EditChurchView(const QString& churchId, bool permissionsOnly, AuthService& auth,
                               PermissionManager& permissions, EditChurchState::Services services, QWidget* parent)
    : QWidget(parent)
    , m_state(new EditChurchState(churchId, permissionsOnly, auth, permissions, services, this))
    , m_services(services)
{
    const QString title = permissionsOnly ? QStringLiteral("Rechteverwaltung") : QStringLiteral("Gemeinde verwalten");
    setWindowTitle(title);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* back = ProfileUi::textButton(QStringLiteral("Zurück"), Typography::font(TextStyle::Body),
                                       [] { return AppTheme::accent(); });
    back->setIcon(Icons::icon(QStringLiteral("chevron.left"), AppTheme::accent()));
    connect(back, &QPushButton::clicked, this, &EditChurchView::closeRequested);
    QWidget* trailing = nullptr;
    if (!permissionsOnly) {
        trailing = new QWidget;
        auto* trailingLayout = new QHBoxLayout(trailing);
        trailingLayout->setContentsMargins(0, 0, 0, 0);
        m_save = ProfileUi::textButton(QStringLiteral("Speichern"), Typography::font(TextStyle::Headline),
                                       [] { return AppTheme::accent(); });
        connect(m_save, &QPushButton::clicked, m_state, &EditChurchState::saveChurchDetails);
        m_saving = makeLabel(QStringLiteral("…"), Typography::font(TextStyle::Headline), TextRole::Secondary);
        trailingLayout->addWidget(m_save);
        trailingLayout->addWidget(m_saving);
    }
    outer->addWidget(ProfileUi::navigationBar(title, back, trailing));
    outer->addWidget(permissionsOnly ? buildRightsMode() : buildDataMode(), 1);

    connect(m_state, &EditChurchState::changed, this, &EditChurchView::refresh);
    connect(m_state, &EditChurchState::finished, this, &EditChurchView::closeRequested);
    connect(m_state, &EditChurchState::permissionSheetRequested, this, &EditChurchView::openSheet);
    refresh();
}

QWidget* EditChurchView::buildDataMode()
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 12, 0, 20);
    column->setSpacing(20);

    QVBoxLayout* body = nullptr;
    m_logoSection = ProfileUi::formSection(QStringLiteral("Gemeinde-Logo"), &body);
    auto* logoRow = new QHBoxLayout;
    logoRow->setContentsMargins(0, 4, 0, 4);
    logoRow->setSpacing(16);
    m_logo = new RoundPicture(70, [](QPainter& painter, const QRect& rect) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppTheme::system(SystemColor::Gray5));
        painter.drawEllipse(rect);
        const int size = 34;
        painter.drawPixmap(QRect(rect.center().x() - size / 2 + 1, rect.center().y() - size / 2 + 1, size, size),
                           Icons::pixmap(QStringLiteral("building.2.crop.badge.plus"),
                                         AppTheme::system(SystemColor::Gray), size,
                                         painter.device() ? painter.device()->devicePixelRatioF() : 1.0));
    });
    logoRow->addWidget(m_logo);
    m_changeLogo = ProfileUi::textButton(QStringLiteral("Bild ändern"), Typography::font(TextStyle::Subheadline),
                                         [this] {
                                             return m_state->mayEditData() ? AppTheme::accent()
                                                                           : AppTheme::system(SystemColor::Gray);
                                         });
    connect(m_changeLogo, &QPushButton::clicked, this, &EditChurchView::pickLogo);
    logoRow->addWidget(m_changeLogo);
    m_uploading = makeLabel(QStringLiteral("Wird hochgeladen..."), Typography::font(TextStyle::Subheadline),
                            TextRole::Secondary);
    logoRow->addWidget(m_uploading);
    logoRow->addStretch();
    body->addLayout(logoRow);
    column->addWidget(m_logoSection);

    m_fieldsSection = ProfileUi::formSection(QStringLiteral("Stammdaten"), &body);
    const QList<std::pair<QString, void (EditChurchState::*)(const QString&)>> fields{
        {QStringLiteral("Name der Gemeinde"), &EditChurchState::setChurchName},
        {QStringLiteral("Stadt"), &EditChurchState::setCity},
        {QStringLiteral("Adresse"), &EditChurchState::setAddress},
        {QStringLiteral("Website"), &EditChurchState::setWebsite},
        {QStringLiteral("Telefonnummer"), &EditChurchState::setPhoneNumber},
    };
    // A filled field shows no placeholder: the name beside it keeps telling
    // what the field holds.
    const QFont captionFont = Typography::font(TextStyle::Subheadline);
    int captionWidth = 0;
    for (const auto& entry : fields)
        captionWidth = std::max(captionWidth, QFontMetrics(captionFont).horizontalAdvance(entry.first));
    for (const auto& [placeholder, setter] : fields) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        QLabel* caption = makeLabel(placeholder, captionFont, TextRole::Secondary);
        caption->setFixedWidth(captionWidth + 2);
        row->addWidget(caption);
        auto* field = new QLineEdit;
        field->setPlaceholderText(placeholder);
        field->setAccessibleName(placeholder);
        field->setFrame(false);
        field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
        caption->setBuddy(field);
        row->addWidget(field, 1);
        body->addLayout(row);
        m_fields << field;
        connect(field, &QLineEdit::textEdited, m_state, [this, setter = setter](const QString& text) {
            (m_state->*setter)(text);
        });
    }
    column->addWidget(m_fieldsSection);

    m_feedSection = ProfileUi::formSection(QStringLiteral("Inhalte im Feed"), &body);
    for (const bool newsletter : {false, true}) {
        auto* row = new QPushButton;
        row->setFlat(true);
        row->setCursor(Qt::PointingHandCursor);
        row->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; text-align: left; }"));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 4, 0, 4);
        auto* symbol = new QLabel;
        symbol->setPixmap(Icons::pixmap(newsletter ? QStringLiteral("newspaper") : QStringLiteral("book.closed"),
                                        AppTheme::accent(), 18, symbol->devicePixelRatioF()));
        rowLayout->addWidget(symbol);
        rowLayout->addWidget(makeLabel(newsletter ? QStringLiteral("Gemeindebrief") : QStringLiteral("Tageslosung"),
                                       Typography::font(TextStyle::Body)));
        rowLayout->addStretch();
        auto* chevron = new QLabel;
        chevron->setPixmap(Icons::pixmap(QStringLiteral("chevron.right"), AppTheme::textSecondary(), 12,
                                         chevron->devicePixelRatioF()));
        rowLayout->addWidget(chevron);
        row->setMinimumHeight(36);
        row->setAccessibleName(newsletter ? QStringLiteral("Gemeindebrief") : QStringLiteral("Tageslosung"));
        connect(row, &QPushButton::clicked, this, [this, newsletter] {
            emit pushRequested(buildFeedExtras(m_state->churchId(), newsletter, nullptr));
        });
        body->addWidget(row);
    }
    column->addWidget(m_feedSection);
    column->addStretch(1);
    return ProfileUi::scrollPage(content);
}

QWidget* EditChurchView::buildRightsMode()
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 12, 0, 20);
    QVBoxLayout* body = nullptr;
    m_membersSection = ProfileUi::formSection(QStringLiteral("Mitglieder & Rechte verwalten"), &body);
    body->setContentsMargins(0, 4, 0, 4);
    m_membersStack = new QStackedWidget;
    m_empty = makeLabel(QStringLiteral("Keine Mitglieder in dieser Gemeinde gefunden."),
                        Typography::font(TextStyle::Footnote), TextRole::Secondary);
    m_empty->setContentsMargins(16, 8, 16, 8);
    m_empty->setWordWrap(true);
    m_membersStack->addWidget(m_empty);
    m_list = new QListView;
    m_list->setModel(&m_state->members());
    auto* row = new ChurchMemberRow(*m_state, m_list);
    m_list->setItemDelegate(row);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setMouseTracking(true);
    m_membersStack->addWidget(m_list);
    body->addWidget(m_membersStack, 1);
    column->addWidget(m_membersSection, 1);
    connect(row, &ChurchMemberRow::rightsRequested, m_state, &EditChurchState::openPermissions);
    connect(&m_state->members(), &QAbstractItemModel::modelReset, this, &EditChurchView::refresh);

    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    return ProfileUi::scrollPage(page);
}

void EditChurchView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_state->appeared();
}

void EditChurchView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_state->disappeared();
}

void EditChurchView::refresh()
{
    const bool mayEdit = m_state->mayEditData();
    if (m_save) {
        m_save->setVisible(mayEdit && !m_state->isSaving());
        m_saving->setVisible(mayEdit && m_state->isSaving());
    }
    if (m_logoSection) {
        m_logo->setAddress(m_state->logoUrl());
        m_changeLogo->setVisible(!m_state->isUploadingLogo());
        m_uploading->setVisible(m_state->isUploadingLogo());
        m_logoSection->setEnabled(mayEdit);
        m_fieldsSection->setEnabled(mayEdit);
        m_feedSection->setEnabled(mayEdit);
        ProfileUi::setOpacity(m_logoSection, mayEdit ? 1 : 0.5);
        ProfileUi::setOpacity(m_fieldsSection, mayEdit ? 1 : 0.6);
        const QStringList values{m_state->churchName(), m_state->city(), m_state->address(), m_state->website(),
                                 m_state->phoneNumber()};
        for (int i = 0; i < m_fields.size(); ++i) {
            if (m_fields[i]->text() != values[i])
                m_fields[i]->setText(values[i]);
        }
        // The picker label's colour follows the right.
        m_changeLogo->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }")
                                        .arg((mayEdit ? AppTheme::accent() : AppTheme::system(SystemColor::Gray)).name()));
    }
    if (m_membersSection) {
        m_membersStack->setCurrentIndex(m_state->members().members().isEmpty() ? 0 : 1);
        ProfileUi::setOpacity(m_membersSection, m_state->mayManageMembers() ? 1 : 0.6);
        const int rows = m_state->members().rowCount();
        int height = 0;
        for (int i = 0; i < rows; ++i)
            height += m_list->sizeHintForRow(i);
        m_membersStack->setMinimumHeight(rows ? height + 4 : 0);
        m_list->viewport()->update();
    }
}

void EditChurchView::pickLogo()
{
    if (!m_state->mayEditData() || m_state->isUploadingLogo())
        return;
    const PicturePicker::Picked picked = PicturePicker::choose(this, QStringLiteral("Logo auswählen"), m_chooser);
    if (!picked.chosen)
        return;
    // A file that cannot be read goes on as no picture data.
    m_state->uploadLogo(picked.bytes.value_or(QByteArray()));
    if (const std::optional<QString>& error = m_state->logoError())
        QMessageBox::warning(this, QStringLiteral("Logo"), *error);
}

void EditChurchView::openSheet(const ChurchMember& member)
{
    QPointer<EditChurchState> state(m_state);
    auto* sheet = new PermissionEditSheet(member, m_state->churchId(),
                                          [state](const ChurchMember& updated) {
                                              if (state)
                                                  state->onSave(updated);
                                          },
                                          m_services.db, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    if (m_presentSheet) {
        m_presentSheet(sheet);
        return;
    }
    sheet->open();
}
