#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QWidget;

// The desktop's document importer: a file dialog for one file of any type,
// and the content type and size text of an imported document.
class DocumentPicker {
public:
    virtual ~DocumentPicker() = default;

    static DocumentPicker& shared();
    static void setShared(std::shared_ptr<DocumentPicker> picker);

    // The chosen file's path; nothing when the dialog was cancelled.
    virtual std::optional<QString> choose(QWidget* parent);
    // Several files of any type at once (the chat's importer); empty when
    // the dialog was cancelled.
    virtual QStringList chooseSeveral(QWidget* parent);

    // The content type of a file name by its extension (lower-cased): the
    // type database's preferred type, and where it knows none, the short
    // table of office types; "application/octet-stream" otherwise.
    static QString mimeTypeForFileName(const QString& fileName);
    // A byte count as the file manager writes it, in decimal units:
    // "0 Byte", "512 Byte", "12 KB", "1,2 MB", "3,45 GB".
    static QString byteCountText(qint64 bytes);
};
