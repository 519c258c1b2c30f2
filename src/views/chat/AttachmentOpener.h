#pragma once

// Opens what a chat message carries inside the app: pictures in the
// full-screen picture viewer, videos in the full-screen player, files whose
// name ends in ".pdf" in the PDF sheet (never as a book) and any other file
// in the document sheet. Pictures and videos open only from addresses message
// media may load from (http(s) on the storage service's own address); a file,
// fetched only on the member's tap, opens from any web address. Anything else
// is refused with a German notice and nothing is fetched.

#include "views/chat/MessageBubbleController.h"

#include <QString>
#include <QUrl>

#include <functional>

class QDialog;
class QWidget;

enum class ChatAttachmentViewer { Refused, Image, Video, Pdf, Document };

// The viewer for an attachment. Pictures and videos go by `kind`; files
// (kinds Pdf and File) by their display name, lower-cased, ending in ".pdf"
// (the name from the address when `fileName` is empty). `storageBase` is the
// storage service's address.
ChatAttachmentViewer chatAttachmentViewer(const QUrl& url, const QString& fileName, ChatMediaKind kind,
                                          const QUrl& storageBase);

// The display name a viewer is given: `fileName`, else the address's.
QString chatAttachmentDisplayName(const QUrl& url, const QString& fileName);

// Opens the attachment over `parent`; returns whether a viewer opened.
bool openChatAttachment(QWidget* parent, const QUrl& url, const QString& fileName, ChatMediaKind kind);

// Replaces the presentation (tests); an empty function restores the sheets.
// A refusal is presented too, with ChatAttachmentViewer::Refused.
using ChatAttachmentPresenter
    = std::function<void(QWidget* parent, ChatAttachmentViewer viewer, const QUrl& url, const QString& fileName)>;
void setChatAttachmentPresenter(ChatAttachmentPresenter presenter);

// A stored file address as the viewers load it: fully encoded (older
// records hold spaces unencoded).
QString chatFileAddress(const QString& stored);

// A file's viewer (the PDF sheet or the document sheet) as the content of
// `sheet`: its "Fertig" closes the sheet.
QWidget* makeChatFileViewer(QDialog* sheet, const QString& urlString, const QString& fileName, bool isPdf);

// The notice a refused attachment shows.
QString chatAttachmentRefusedText();
