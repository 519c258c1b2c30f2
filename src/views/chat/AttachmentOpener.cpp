/*
 * Picks the in-app viewer for a chat attachment and shows it. openChatAttachment gets the choice
 * from chatAttachmentViewer, works out the display name and passes both to the presenter, or to
 * presentDefault while no presenter is set. A refusal takes the same path as a viewer and ends in
 * a notice. The presenter is one process-wide value that setChatAttachmentPresenter replaces.
 * makeChatFileViewer is the separate way in for callers that already have a dialog and need its
 * content.
 */
#include "views/chat/AttachmentOpener.h"

#include "viewmodels/chat/MessageBubbleRules.h"
#include "views/feed/DocumentViewer.h"
#include "views/feed/FullscreenViewers.h"
#include "views/feed/MediaViewer.h"

#include <QDialog>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QWidget>

Q_LOGGING_CATEGORY(lcAttachmentOpener, "brisvaner.chat.attachments")

namespace {

// Hands out a reference to a function-local static, so the setter can assign through it and the
// hook exists from its first use, whatever the order of static initialisation.
ChatAttachmentPresenter& presenterHook()
{
    static ChatAttachmentPresenter hook;
    return hook;
}

void presentDefault(QWidget* parent, ChatAttachmentViewer viewer, const QUrl& url, const QString& fileName)
{
    switch (viewer) {
    case ChatAttachmentViewer::Image:
        presentFullscreenImage(parent, url);
        break;
    case ChatAttachmentViewer::Video:
        presentFullscreenVideo(parent, url);
        break;
    case ChatAttachmentViewer::Pdf:
        presentMediaViewer(parent, url.toString(QUrl::FullyEncoded), fileName, false);
        break;
    case ChatAttachmentViewer::Document:
        presentDocumentViewer(parent, url.toString(QUrl::FullyEncoded), fileName);
        break;
    case ChatAttachmentViewer::Refused: {
        // open() returns at once, so the box has to live on the heap; WA_DeleteOnClose frees it
        // once it is dismissed.
        auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Datei nicht verfügbar"),
                                    chatAttachmentRefusedText(), QMessageBox::Ok, parent);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        break;
    }
    }
}

} // namespace

QString chatAttachmentRefusedText()
{
    return QStringLiteral("Diese Datei liegt nicht im Speicher der Gemeinde und kann nicht geöffnet werden.");
}

QString chatAttachmentDisplayName(const QUrl& url, const QString& fileName)
{
    return fileName.isEmpty() ? MessageBubbleRules::attachmentFileName(url.toString(QUrl::FullyEncoded)) : fileName;
}

ChatAttachmentViewer chatAttachmentViewer(const QUrl& url, const QString& fileName, ChatMediaKind kind,
                                          const QUrl& storageBase)
{
    if (!url.isValid())
        return ChatAttachmentViewer::Refused;
    // Pictures and videos load only from our storage. A file is fetched only
    // when the member taps it, so its viewer opens for any web address; the
    // tile itself shows the failure state for addresses outside the storage.
    const bool isFile = kind == ChatMediaKind::Pdf || kind == ChatMediaKind::File;
    const bool web = url.scheme() == u"https" || url.scheme() == u"http";
    // A PDF on a foreign https host passes this test while a photo on the same host is refused. A
    // file address with another scheme, or without a host, is refused too.
    if (isFile ? !(web && !url.host().isEmpty())
               : !MessageBubbleRules::mayLoadMedia(url.toString(QUrl::FullyEncoded), storageBase))
        return ChatAttachmentViewer::Refused;
    switch (kind) {
    case ChatMediaKind::Photo:
        return ChatAttachmentViewer::Image;
    case ChatMediaKind::Video:
        return ChatAttachmentViewer::Video;
    case ChatMediaKind::Pdf:
    case ChatMediaKind::File:
        break;
    }
    // Both file kinds end up here and the name alone decides: a File called "plan.pdf" gets the
    // PDF sheet, a Pdf called "plan.docx" the document sheet.
    return MessageBubbleRules::isPdfName(chatAttachmentDisplayName(url, fileName)) ? ChatAttachmentViewer::Pdf
                                                                                   : ChatAttachmentViewer::Document;
}

bool openChatAttachment(QWidget* parent, const QUrl& url, const QString& fileName, ChatMediaKind kind)
{
    const ChatAttachmentViewer viewer
        = chatAttachmentViewer(url, fileName, kind, MessageBubbleRules::storageBaseUrl());
    const QString name = chatAttachmentDisplayName(url, fileName);
    // The query and the user info are cut from the logged address because they can carry tokens or
    // passwords.
    if (viewer == ChatAttachmentViewer::Refused)
        qCWarning(lcAttachmentOpener) << "attachment not opened, address outside the storage service:"
                                      << url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
    if (presenterHook())
        presenterHook()(parent, viewer, url, name);
    else
        presentDefault(parent, viewer, url, name);
    // The result follows from the choice alone, so a replaced presenter does not change it.
    return viewer != ChatAttachmentViewer::Refused;
}

QString chatFileAddress(const QString& stored)
{
    // Older records hold addresses with spaces and umlauts as typed; the
    // tolerant reading encodes them, an encoded one stays as it is.
    const QUrl url(stored.trimmed(), QUrl::TolerantMode);
    // " a b.pdf" is trimmed and comes back as "a%20b.pdf". Text that does not parse as an address
    // is returned exactly as stored, untrimmed.
    return url.isValid() ? url.toString(QUrl::FullyEncoded) : stored;
}

QWidget* makeChatFileViewer(QDialog* sheet, const QString& urlString, const QString& fileName, bool isPdf)
{
    const QString address = chatFileAddress(urlString);
    if (isPdf) {
        // The sheet is the viewer's parent and frees it.
        auto* viewer = new MediaViewer(address, fileName, false, sheet);
        QObject::connect(viewer, &MediaViewer::doneRequested, sheet, &QDialog::accept);
        return viewer;
    }
    auto* viewer = new DocumentViewer(address, fileName, sheet);
    QObject::connect(viewer, &DocumentViewer::doneRequested, sheet, &QDialog::accept);
    return viewer;
}

void setChatAttachmentPresenter(ChatAttachmentPresenter presenter)
{
    presenterHook() = std::move(presenter);
}
