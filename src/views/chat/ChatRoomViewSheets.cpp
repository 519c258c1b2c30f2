/*
 * Opens the room's dialogs and hands their outcome to m_state. presentSheet turns a ChatRoomSheet
 * into an action list, a poll form, a picker, a delete question or a widget from ChatRoomSheets;
 * pickMedia and pickFiles gather the chosen files and pass them on in one call. The dialogs opened
 * here do not block and delete themselves when closed, so their results arrive later through
 * callbacks. m_presentsSheets turns sheets and message boxes off, and m_errorShown keeps error
 * boxes from piling up.
 */
#include "views/chat/ChatRoomView.h"

#include "core/theme/DesktopLayout.h"
#include "platform/os/DocumentPicker.h"
#include "platform/os/MediaPicker.h"
#include "views/chat/ChatRoomSheets.h"
#include "views/chat/ChatRoomViewParts.h"
#include "views/chat/CreatePollView.h"
#include "views/components/QuickActionSheet.h"

#include <QBuffer>
#include <QDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The switch has no default, so a compiler that checks enum switches can point out an action
// without a case. A value that matches none becomes PhotoVideo.
QuickActionType toSheetAction(ChatQuickAction action)
{
    switch (action) {
    case ChatQuickAction::photoVideo: return QuickActionType::PhotoVideo;
    case ChatQuickAction::document: return QuickActionType::Document;
    case ChatQuickAction::mentionUser: return QuickActionType::MentionUser;
    case ChatQuickAction::linkChannel: return QuickActionType::LinkChannel;
    case ChatQuickAction::poll: return QuickActionType::Poll;
    case ChatQuickAction::event: return QuickActionType::Event;
    case ChatQuickAction::location: return QuickActionType::Location;
    case ChatQuickAction::todo: return QuickActionType::Todo;
    }
    return QuickActionType::PhotoVideo;
}

// Reverses toSheetAction, so a tapped tile comes back as the action it was made from. Both
// switches must change together: a value without a case here turns into linkChannel.
ChatQuickAction fromSheetAction(QuickActionType action)
{
    switch (action) {
    case QuickActionType::PhotoVideo: return ChatQuickAction::photoVideo;
    case QuickActionType::Document: return ChatQuickAction::document;
    case QuickActionType::MentionUser: return ChatQuickAction::mentionUser;
    case QuickActionType::LinkChannel: return ChatQuickAction::linkChannel;
    case QuickActionType::Poll: return ChatQuickAction::poll;
    case QuickActionType::Event: return ChatQuickAction::event;
    case QuickActionType::Location: return ChatQuickAction::location;
    case QuickActionType::Todo: return ChatQuickAction::todo;
    }
    return ChatQuickAction::linkChannel;
}

// The upload tile's picture of a picked photo, decoded at tile size.
QImage previewOf(const QByteArray& jpeg)
{
    QBuffer buffer;
    buffer.setData(jpeg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size comes from the header without decoding, and the scaled size lets the decoder
    // produce a small image directly. The shorter side becomes 240, so a square tile is covered:
    // 4000 x 3000 gives 320 x 240. Data that cannot be decoded yields a null image.
    const QSize size = reader.size();
    if (size.isValid())
        reader.setScaledSize(size.scaled(240, 240, Qt::KeepAspectRatioByExpanding));
    return reader.read();
}

// At most this many photos and videos go into one pick.
constexpr int kChatMediaLimit = 10;

} // namespace

// --- Sheets and errors ----------------------------------------------------------------------------

void ChatRoomView::presentSheet(ChatRoomSheet sheet)
{
    // The request is dropped here, not kept for later.
    if (!m_presentsSheets)
        return;
    switch (sheet) {
    case ChatRoomSheet::quickActions: {
        QList<QuickActionType> actions;
        for (ChatQuickAction action : m_state->actionListForCurrentChat())
            actions << toSheetAction(action);
        auto* dialog = new QuickActionSheet(
            actions, [this](QuickActionType type) { m_state->handleQuickAction(fromSheetAction(type)); }, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
        return;
    }
    case ChatRoomSheet::poll: {
        auto* dialog = new CreatePollView([this](const Poll& poll) { m_state->sendPoll(poll); }, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
        return;
    }
    case ChatRoomSheet::photoPicker:
        pickMedia();
        return;
    case ChatRoomSheet::filePicker:
        pickFiles();
        return;
    case ChatRoomSheet::deleteForMe: {
        auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Für mich löschen?"),
                                    m_state->deleteForMeMessage(), QMessageBox::NoButton, this);
        QPushButton* cancel = box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
        QPushButton* confirm = box->addButton(QStringLiteral("Für mich löschen"), QMessageBox::DestructiveRole);
        // Enter falls on the cancel button, so deleting takes a deliberate choice.
        box->setDefaultButton(cancel);
        box->setAttribute(Qt::WA_DeleteOnClose);
        connect(box, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* button) {
            if (button == confirm)
                m_state->confirmDeleteForMe();
            else
                m_state->cancelDeleteForMe();
        });
        // Closing the window by its frame clicks no button and so skips buttonClicked; rejected
        // covers that case.
        connect(box, &QMessageBox::rejected, m_state, &ChatRoomState::cancelDeleteForMe);
        box->open();
        return;
    }
    case ChatRoomSheet::details:
    case ChatRoomSheet::todoList:
        if (!m_state->currentGroup())
            return;
        break;
    case ChatRoomSheet::eventCard:
        if (!m_state->currentGroup())
            return;
        break;
    default:
        break;
    }
    // Kinds without a case of their own arrive here as well. A result that is already a dialog is
    // opened as it is; a plain widget gets the dialog built below.
    QWidget* content = ChatRoomSheets::build(sheet, *m_state, this);
    if (auto* dialog = qobject_cast<QDialog*>(content)) {
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
        return;
    }
    auto* dialog = new QDialog(this);
    dialog->setWindowTitle(ChatRoomSheets::title(sheet));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    applyDesktopSheetSize(dialog, 720, 720);
    auto* layout = new QVBoxLayout(dialog);
    // The dialog takes ownership of the content, so both are deleted together on closing.
    content->setParent(dialog);
    layout->addWidget(content, 1);
    endsSheet(content, dialog);
    auto* close = new QPushButton(QStringLiteral("Schließen"), dialog);
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    layout->addWidget(close, 0, Qt::AlignRight);
    dialog->open();
}

void ChatRoomView::pickMedia()
{
    // The desktop's photo and video picker: photos come back as JPEG without
    // their metadata, videos by their files, judged off the main thread. The
    // pick is handed on once every file has loaded, in the order chosen.
    const QStringList paths = MediaPicker::shared().choose(this, kChatMediaLimit);
    if (paths.isEmpty())
        return;
    // Shared by the callbacks of one pick and freed with the last of them; a second pick gets its
    // own, so the two do not mix.
    struct Pick {
        QList<std::optional<PickedMedia>> items;
        QStringList refused;
        int open = 0;
    };
    auto pick = std::make_shared<Pick>();
    // One slot per path, filled by index, keeps the chosen order whichever file finishes first.
    // The count is complete before the first load starts, so a callback that runs at once cannot
    // take itself for the last.
    pick->items.resize(paths.size());
    pick->open = int(paths.size());
    for (int i = 0; i < paths.size(); ++i) {
        const QString path = paths[i];
        MediaPicker::shared().load(path, this, [this, pick, i, path](std::optional<PickedMediaData> loaded) {
            if (loaded)
                pick->items[i] = PickedMedia {loaded->data, loaded->isMovie,
                                              loaded->isMovie ? QImage() : previewOf(loaded->data), loaded->path};
            else
                pick->refused << MediaPicker::failureText(path);
            // Each file counts down once, loaded or not, and the callback that reaches zero goes
            // on. The plain int needs these callbacks to run on one thread.
            if (--pick->open > 0)
                return;
            if (!pick->refused.isEmpty()) {
                qCWarning(lcChatRoomView) << "picked files left out:" << pick->refused;
                if (m_presentsSheets) {
                    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Chat"),
                                                pick->refused.join(QLatin1Char('\n')), QMessageBox::Ok, this);
                    box->setAttribute(Qt::WA_DeleteOnClose);
                    box->open();
                }
            }
            // Slots of refused files are still empty and are skipped: of three picks with the
            // second refused, the first and third are uploaded.
            QList<PickedMedia> items;
            for (const auto& item : std::as_const(pick->items))
                if (item)
                    items << *item;
            if (!items.isEmpty())
                m_state->startUploadForSelectedMedia(items);
        });
    }
}

void ChatRoomView::pickFiles()
{
    const QStringList paths = DocumentPicker::shared().chooseSeveral(this);
    if (paths.isEmpty())
        return;
    // Files larger than the storage takes are refused at once; the others
    // are uploaded one after another straight from their files, a chunk at
    // a time, so no picked file is ever held in memory whole.
    QList<PickedFile> files;
    QStringList refused;
    for (const QString& path : paths) {
        const QString name = QFileInfo(path).fileName();
        // A refused file stays in the list by name, without its path, so the state gets an entry
        // for every picked file in the chosen order.
        if (const std::optional<QString> why = DocumentPicker::sizeRefusal(path)) {
            refused << *why;
            files << PickedFile{name, std::nullopt, {}};
        } else {
            files << PickedFile{name, std::nullopt, {}, path};
        }
    }
    if (!refused.isEmpty() && m_presentsSheets) {
        auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Chat"), refused.join(QLatin1Char('\n')),
                                    QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
    m_state->handleFileImport(files);
}

// Shows the state's error in one box at a time. When sheets are not allowed the message stays in
// the state uncleared.
void ChatRoomView::showError()
{
    const QString text = m_state->errorMessage();
    if (text.isEmpty() || m_errorShown || !m_presentsSheets)
        return;
    m_errorShown = true;
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Chat"), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this] {
        // The flag falls before clearError runs, so a showError call made from within it is not
        // held back by the box just closed.
        m_errorShown = false;
        m_state->clearError();
    });
    box->open();
}
