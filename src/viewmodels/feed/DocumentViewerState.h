#pragma once

#include "viewmodels/feed/FileLoadState.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The state of the document sheet: the document at an http(s) address is
// fetched once into the app's cache folder "Documents/<SHA-256 of the
// address>/<name>", keeping its sanitised display name, and reused from
// there. Only a 2xx answer is stored, written aside and moved into place.
// PDFs, pictures and plain text are previewed in the app; any other type is
// offered for saving, and handed to the desktop's default program only when
// the member confirms.
class DocumentViewerState : public FileLoadState {
    Q_OBJECT
public:
    enum class Kind { Pdf, Image, Text, Other };
    using ExternalOpener = std::function<bool(const QUrl& fileUrl)>;

    DocumentViewerState(QString urlString, QString fileName, QObject* parent = nullptr);

    const QString& fileName() const { return m_fileName; }
    Kind kind() const;

    // The folder that holds the copies (tests point it elsewhere).
    static QString cacheFolder();
    static void setCacheFolder(const QString& folder);
    // The name the copy is stored under: the last part of the display name
    // without control characters or leading dots, else the address's last
    // path part, else "Dokument".
    static QString sanitisedName(const QString& fileName, const QUrl& url);
    static Kind kindOf(const QString& path);

    // Uses the stored copy or fetches it; also the retry.
    void startDownload();
    // Hands an unknown type to the desktop's default program; only with
    // `confirmed`. Returns whether it was handed on.
    bool openExternally(bool confirmed);
    void setExternalOpener(ExternalOpener opener) { m_opener = std::move(opener); }
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

private:
    QString m_fileName;
    ExternalOpener m_opener;
    int m_timeoutMs = 120'000;
    QObject* m_request = nullptr;
};
