#include "platform/os/DocumentPicker.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>

namespace {

std::shared_ptr<DocumentPicker>& sharedPicker()
{
    static std::shared_ptr<DocumentPicker> picker = std::make_shared<DocumentPicker>();
    return picker;
}

const QString kOctetStream = QStringLiteral("application/octet-stream");

} // namespace

DocumentPicker& DocumentPicker::shared()
{
    return *sharedPicker();
}

void DocumentPicker::setShared(std::shared_ptr<DocumentPicker> picker)
{
    sharedPicker() = picker ? std::move(picker) : std::make_shared<DocumentPicker>();
}

std::optional<QString> DocumentPicker::choose(QWidget* parent)
{
    const QString path = QFileDialog::getOpenFileName(parent, QStringLiteral("Dokument auswählen"));
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

QStringList DocumentPicker::chooseSeveral(QWidget* parent)
{
    return QFileDialog::getOpenFileNames(parent, QStringLiteral("Dateien auswählen"));
}

QString DocumentPicker::mimeTypeForFileName(const QString& fileName)
{
    const QString extension = QFileInfo(fileName).suffix().toLower();
    QString type = kOctetStream;
    if (!extension.isEmpty()) {
        const QMimeType known =
            QMimeDatabase().mimeTypeForFile(QStringLiteral("datei.") + extension, QMimeDatabase::MatchExtension);
        if (known.isValid() && !known.isDefault())
            type = known.name();
    }
    if (type == kOctetStream) {
        static const QHash<QString, QString> fallback{
            {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
            {QStringLiteral("doc"), QStringLiteral("application/msword")},
            {QStringLiteral("docx"), QStringLiteral("application/msword")},
            {QStringLiteral("txt"), QStringLiteral("text/plain")},
            {QStringLiteral("xls"), QStringLiteral("application/vnd.ms-excel")},
            {QStringLiteral("xlsx"), QStringLiteral("application/vnd.ms-excel")},
        };
        type = fallback.value(extension, kOctetStream);
    }
    return type;
}

QString DocumentPicker::byteCountText(qint64 bytes)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    if (bytes < 1000)
        return german.toString(bytes) + QStringLiteral(" Byte");
    if (bytes < 1000 * 1000)
        return german.toString(qRound64(bytes / 1000.0)) + QStringLiteral(" KB");
    if (bytes < qint64(1000) * 1000 * 1000)
        return german.toString(bytes / 1e6, 'f', 1) + QStringLiteral(" MB");
    return german.toString(bytes / 1e9, 'f', 2) + QStringLiteral(" GB");
}
