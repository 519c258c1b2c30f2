#include "views/groups/CreateChannelView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "platform/os/DocumentPicker.h"
#include "services/DatabaseService.h"
#include "services/StorageService.h"
#include "viewmodels/profile/AvatarPipeline.h"
#include "views/components/Controls.h"
#include "views/groups/GroupSheetParts.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QUuid>
#include <QVBoxLayout>

namespace {

DatabaseService& serviceOf(const ConversationEnvironment& env)
{
    return env.dbService ? *env.dbService : DatabaseService::shared();
}

docdb::Database& dbOf(const ConversationEnvironment& env)
{
    return env.db ? *env.db : serviceOf(env).db();
}

std::shared_ptr<StorageBackend> storageOf(const ConversationEnvironment& env)
{
    return env.storage ? env.storage : StorageService::shared().backend();
}

void onMain(std::function<void()> work)
{
    QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
}

} // namespace

CreateChannelState::CreateChannelState(QString churchId, QString creatorId, ConversationEnvironment environment,
                                       QObject* parent)
    : QObject(parent)
    , m_churchId(std::move(churchId))
    , m_creatorId(std::move(creatorId))
    , m_env(std::move(environment))
{
}

QString CreateChannelState::modeTitle(ChannelJoinMode mode)
{
    switch (mode) {
    case ChannelJoinMode::publicAccess: return QStringLiteral("Öffentlich");
    case ChannelJoinMode::inviteCode: return QStringLiteral("Mit Einladungscode");
    case ChannelJoinMode::requestApproval: return QStringLiteral("Mit Anfrage");
    }
    return {};
}

QString CreateChannelState::modeCaption(ChannelJoinMode mode)
{
    switch (mode) {
    case ChannelJoinMode::publicAccess: return QStringLiteral("Jeder in der Gemeinde kann beitreten");
    case ChannelJoinMode::inviteCode: return QStringLiteral("Beitritt nur mit Code");
    case ChannelJoinMode::requestApproval: return QStringLiteral("Besitzer oder Admin muss annehmen");
    }
    return {};
}

void CreateChannelState::setName(const QString& name)
{
    if (m_name != name) {
        m_name = name;
        emit changed();
    }
}

void CreateChannelState::setDescriptionText(const QString& text)
{
    if (m_description != text) {
        m_description = text;
        emit changed();
    }
}

void CreateChannelState::setJoinMode(ChannelJoinMode mode)
{
    if (m_joinMode != mode) {
        m_joinMode = mode;
        emit changed();
    }
}

void CreateChannelState::setInviteCode(const QString& code)
{
    if (m_inviteCode != code) {
        m_inviteCode = code;
        emit changed();
    }
}

void CreateChannelState::setLogoFromData(const QByteArray& data)
{
    const QImage decoded = QImage::fromData(data);
    if (decoded.isNull())
        return;
    const QImage scaled = AvatarPipeline::scaled(decoded);
    const auto jpeg = AvatarPipeline::jpeg(scaled);
    if (!jpeg)
        return;
    m_logoData = *jpeg;
    m_logoImage = scaled;
    emit changed();
}

bool CreateChannelState::canSave() const
{
    return !m_name.trimmed().isEmpty() && !m_saving;
}

Channel CreateChannelState::channelRecord(const QString& channelId, const std::optional<QString>& logoUrl) const
{
    Channel channel;
    channel.id = channelId;
    channel.churchId = m_churchId;
    channel.name = m_name.trimmed();
    channel.description = m_description;
    channel.isPublic = m_joinMode == ChannelJoinMode::publicAccess;
    if (m_joinMode == ChannelJoinMode::inviteCode)
        channel.inviteCode = m_inviteCode.trimmed();
    channel.memberIds = {m_creatorId};
    channel.createdBy = m_creatorId;
    channel.createdAt = docdb::Timestamp::fromDateTime(serviceOf(m_env).now());
    channel.logoUrl = logoUrl;
    channel.joinMode = rawValue(m_joinMode);
    channel.filesEnabled = true;
    return channel;
}

ChatGroup CreateChannelState::chatGroupRecord(const Channel& channel, const docdb::Timestamp& now)
{
    ChatGroup group;
    group.churchId = channel.churchId;
    group.name = channel.name;
    group.memberIds = channel.memberIds;
    group.isDirect = false;
    group.lastMessageAt = now;
    group.lastMessageText = QStringLiteral("Kanal ") + channel.name + QStringLiteral(" wurde erstellt.");
    group.lastMessageSenderName = QString();
    group.lastMessageSenderId = QString();
    group.lastMessageReadBy = channel.memberIds;
    group.adminIds = QStringList{channel.createdBy};
    group.description = channel.description;
    group.groupImageUrl = channel.logoUrl;
    group.isReadOnlyForMembers = true;
    group.isChannel = true;
    group.channelId = channel.id;
    group.filesEnabled = channel.filesEnabled.value_or(true);
    return group;
}

void CreateChannelState::fail(const QString& prefix, const AppError& error)
{
    m_saving = false;
    m_error = prefix + error.localizedDescription();
    emit changed();
}

void CreateChannelState::createChannel()
{
    if (m_name.trimmed().isEmpty() || m_saving)
        return;
    m_saving = true;
    m_error.reset();
    emit changed();

    if (!m_logoData) {
        commit(std::nullopt);
        return;
    }
    if (m_uploadedLogoUrl && m_uploadedLogo == *m_logoData) {
        commit(m_uploadedLogoUrl);
        return;
    }
    const QString path = QStringLiteral("channel_logos/") + m_churchId + QLatin1Char('_')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".jpg");
    const QByteArray bytes = *m_logoData;
    std::shared_ptr<StorageBackend> storage = storageOf(m_env);
    QPointer<CreateChannelState> self(this);
    storage->putData(path, bytes, {QStringLiteral("image/jpeg"), {}}, {},
                     [self, storage, path, bytes](const std::optional<AppError>& error) {
                         if (error) {
                             onMain([self, error] {
                                 if (self)
                                     self->fail(QStringLiteral("Logo-Upload fehlgeschlagen: "), *error);
                             });
                             return;
                         }
                         storage->downloadUrl(path, [self, bytes](const std::optional<QString>& url,
                                                                  const std::optional<AppError>& urlError) {
                             onMain([self, bytes, url, urlError] {
                                 if (!self)
                                     return;
                                 if (urlError) {
                                     self->fail(QStringLiteral("Logo-URL konnte nicht geladen werden: "), *urlError);
                                     return;
                                 }
                                 self->m_uploadedLogo = bytes;
                                 self->m_uploadedLogoUrl = url;
                                 self->commit(url);
                             });
                         });
                     });
}

void CreateChannelState::commit(const std::optional<QString>& logoUrl)
{
    docdb::Database& db = dbOf(m_env);
    if (m_channelId.isEmpty())
        m_channelId = db.collection(QStringLiteral("channels")).document().id();
    if (m_groupId.isEmpty())
        m_groupId = db.collection(QStringLiteral("groups")).document().id();
    const Channel channel = channelRecord(m_channelId, logoUrl);
    const ChatGroup group = chatGroupRecord(channel, docdb::Timestamp::fromDateTime(serviceOf(m_env).now()));

    docdb::WriteBatch batch = db.batch();
    batch.setData(db.document(QStringLiteral("channels/") + m_channelId), channel.toDocument());
    batch.setData(db.document(QStringLiteral("groups/") + m_groupId), group.toDocument());
    batch.updateData(db.document(QStringLiteral("profiles/") + m_creatorId),
                     {{QStringLiteral("joinedChannelIds"), docdb::Value::arrayUnion({m_channelId})}});
    QPointer<CreateChannelState> self(this);
    batch.commit([self](const std::optional<docdb::Error>& error) {
        onMain([self, error] {
            if (!self)
                return;
            if (error) {
                self->fail(QStringLiteral("Fehler beim Speichern: "), DatabaseService::databaseError(*error));
                return;
            }
            self->m_saving = false;
            self->m_finished = true;
            emit self->changed();
            emit self->finished();
        });
    });
}

// --- Sheet -------------------------------------------------------------------------

CreateChannelView::CreateChannelView(const QString& churchId, const QString& creatorId,
                                     ConversationEnvironment environment, QWidget* parent)
    : QDialog(parent)
    , m_state(new CreateChannelState(churchId, creatorId, std::move(environment), this))
{
    setWindowTitle(QStringLiteral("Neuer Kanal"));
    setMinimumSize(420, 560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const auto bar = GroupSheetParts::titleBar(QStringLiteral("Neuer Kanal"), QStringLiteral("Abbrechen"),
                                               QStringLiteral("Erstellen"), this);
    m_create = bar.confirm;
    connect(bar.cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_create, &QPushButton::clicked, m_state, &CreateChannelState::createChannel);
    layout->addWidget(bar.bar);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget;
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(16, 0, 16, 16);
    formLayout->setSpacing(0);

    formLayout->addWidget(GroupSheetParts::sectionHeader(QStringLiteral("Kanal-Details")));
    QBoxLayout* details = nullptr;
    formLayout->addWidget(GroupSheetParts::sectionCard(&details));
    const QString fieldStyle = QStringLiteral("background: transparent; border: none; padding: 6px 0;");
    m_name = new QLineEdit;
    m_name->setPlaceholderText(QStringLiteral("Name des Kanals"));
    m_name->setFrame(false);
    m_name->setStyleSheet(QStringLiteral("QLineEdit { %1 }").arg(fieldStyle));
    details->addWidget(m_name);
    m_description = new QPlainTextEdit;
    m_description->setPlaceholderText(QStringLiteral("Beschreibung (optional)"));
    m_description->setFrameShape(QFrame::NoFrame);
    m_description->document()->setDocumentMargin(0);
    m_description->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; }"));
    m_description->setFixedHeight(QFontMetrics(m_description->font()).lineSpacing() * 3 + 14);
    details->addWidget(m_description);
    connect(m_name, &QLineEdit::textChanged, m_state, &CreateChannelState::setName);
    connect(m_description, &QPlainTextEdit::textChanged, this,
            [this] { m_state->setDescriptionText(m_description->toPlainText()); });

    formLayout->addWidget(GroupSheetParts::sectionHeader(QStringLiteral("Beitritt")));
    QBoxLayout* join = nullptr;
    formLayout->addWidget(GroupSheetParts::sectionCard(&join));
    join->addWidget(makeLabel(QStringLiteral("Modus"), Typography::font(TextStyle::Body, QFont::DemiBold)));
    m_modes = new QButtonGroup(this);
    for (ChannelJoinMode mode : allChannelJoinModes) {
        auto* option = new QRadioButton(CreateChannelState::modeTitle(mode));
        m_modes->addButton(option, int(mode));
        join->addWidget(option);
    }
    connect(m_modes, &QButtonGroup::idClicked, this,
            [this](int id) { m_state->setJoinMode(static_cast<ChannelJoinMode>(id)); });
    m_caption = makeLabel(QString(), Typography::font(TextStyle::Caption), TextRole::Secondary);
    join->addWidget(m_caption);
    m_invite = new QLineEdit;
    m_invite->setPlaceholderText(QStringLiteral("Einladungscode"));
    m_invite->setFrame(false);
    m_invite->setStyleSheet(QStringLiteral("QLineEdit { %1 }").arg(fieldStyle));
    join->addWidget(m_invite);
    connect(m_invite, &QLineEdit::textChanged, m_state, &CreateChannelState::setInviteCode);

    formLayout->addWidget(GroupSheetParts::sectionHeader(QStringLiteral("Kanal-Logo (optional)")));
    QBoxLayout* logo = nullptr;
    formLayout->addWidget(GroupSheetParts::sectionCard(&logo));
    auto* logoRow = new QHBoxLayout;
    logoRow->setSpacing(16);
    m_logo = new QLabel;
    m_logo->setFixedSize(64, 64);
    logoRow->addWidget(m_logo);
    m_pick = new QPushButton;
    m_pick->setFlat(true);
    m_pick->setCursor(Qt::PointingHandCursor);
    m_pick->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; text-align: left; }")
                              .arg(AppTheme::accent().name()));
    connect(m_pick, &QPushButton::clicked, this, &CreateChannelView::pickLogo);
    logoRow->addWidget(m_pick);
    logoRow->addStretch();
    logo->addLayout(logoRow);

    m_error = makeLabel(QString(), Typography::font(TextStyle::Caption));
    m_error->setWordWrap(true);
    m_error->setContentsMargins(4, 12, 4, 0);
    m_error->setStyleSheet(QStringLiteral("color: %1").arg(AppTheme::system(SystemColor::Red).name()));
    formLayout->addWidget(m_error);
    formLayout->addStretch();
    scroll->setWidget(form);
    layout->addWidget(scroll, 1);

    connect(m_state, &CreateChannelState::changed, this, &CreateChannelView::refresh);
    connect(m_state, &CreateChannelState::finished, this, &QDialog::accept);
    refresh();
}

void CreateChannelView::pickLogo()
{
    auto* dialog = new QFileDialog(this, QStringLiteral("Logo auswählen"), QString(),
                                   QStringLiteral("Bilder (*.png *.jpg *.jpeg *.heic *.webp *.gif *.bmp)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        // Read on a worker thread; a file larger than the storage takes is
        // refused before it is read.
        DocumentPicker::read({path}, this, [this](const QList<DocumentPicker::ReadResult>& results) {
            const DocumentPicker::ReadResult& result = results.first();
            if (result.data)
                m_state->setLogoFromData(*result.data);
            else
                QMessageBox::warning(this, QStringLiteral("Fehler"), result.error);
        });
    });
    dialog->open();
}

void CreateChannelView::refresh()
{
    const ChannelJoinMode mode = m_state->joinMode();
    if (QAbstractButton* button = m_modes->button(int(mode)); button && !button->isChecked())
        button->setChecked(true);
    m_caption->setText(CreateChannelState::modeCaption(mode));
    m_invite->setVisible(mode == ChannelJoinMode::inviteCode);
    if (m_name->text() != m_state->name())
        m_name->setText(m_state->name());
    if (m_invite->text() != m_state->inviteCode())
        m_invite->setText(m_state->inviteCode());

    const qreal dpr = devicePixelRatioF();
    QPixmap preview(QSize(64, 64) * dpr);
    preview.setDevicePixelRatio(dpr);
    preview.fill(Qt::transparent);
    {
        QPainter p(&preview);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath circle;
        circle.addEllipse(QRectF(0, 0, 64, 64));
        if (!m_state->logoImage().isNull()) {
            p.setClipPath(circle);
            const QImage image = m_state->logoImage();
            const QSize size = image.size().scaled(64, 64, Qt::KeepAspectRatioByExpanding);
            p.drawImage(QRect((64 - size.width()) / 2, (64 - size.height()) / 2, size.width(), size.height()), image);
        } else {
            p.fillPath(circle, AppTheme::system(SystemColor::Gray5));
            p.drawPixmap(QRect(20, 20, 24, 24),
                         Icons::pixmap(QStringLiteral("photo"), AppTheme::textSecondary(), 24, dpr));
        }
    }
    m_logo->setPixmap(preview);
    m_pick->setText(m_state->logoImage().isNull() ? QStringLiteral("Logo auswählen") : QStringLiteral("Logo ändern"));

    m_error->setVisible(m_state->errorMessage().has_value());
    m_error->setText(m_state->errorMessage().value_or(QString()));
    m_create->setEnabled(m_state->canSave());
    m_create->setText(m_state->isSaving() ? QStringLiteral("…") : QStringLiteral("Erstellen"));
    m_name->setEnabled(!m_state->isSaving());
}
