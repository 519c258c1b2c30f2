#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

// The state of the document sheet: the document at an http(s) address is
// fetched once into the app's cache folder "Documents/<SHA-256 of the
// address>/<name>", keeping its sanitised display name, and reused from
// there. Only a 2xx answer is stored, written aside and moved into place.
// PDFs, pictures and plain text are previewed in the app; any other type is
// offered for saving, and handed to the desktop's default program only when
// the member confirms.
class DocumentViewerState : public QObject {
    Q_OBJECT
public:
    enum class Kind { Pdf, Image, Text, Other };
    using ExternalOpener = std::function<bool(const QUrl& fileUrl)>;

    DocumentViewerState(QString urlString, QString fileName, QObject* parent = nullptr);

    const QString& urlString() const { return m_urlString; }
    const QString& fileName() const { return m_fileName; }
    const std::optional<QString>& localPath() const { return m_localPath; }
    bool isDownloading() const { return m_downloading; }
    const std::optional<QString>& downloadError() const { return m_downloadError; }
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

signals:
    void changed();

private:
    QString m_urlString;
    QString m_fileName;
    std::optional<QString> m_localPath;
    bool m_downloading = false;
    std::optional<QString> m_downloadError;
    ExternalOpener m_opener;
    int m_timeoutMs = 120'000;
    QObject* m_request = nullptr;
};

// The document sheet: "Fertig", the name, the share button once the copy is
// there; the spinner with "Dokument wird geladen...", the error with
// "Erneut versuchen", or the preview.
class DocumentViewer : public QWidget {
    Q_OBJECT
public:
    DocumentViewer(const QString& urlString, const QString& fileName, QWidget* parent = nullptr);
    DocumentViewerState& state() { return m_state; }

signals:
    void doneRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    DocumentViewerState m_state;
    QWidget* m_shareButton;
    QWidget* m_content = nullptr;
    class QVBoxLayout* m_body;
    bool m_started = false;
};

void presentDocumentViewer(QWidget* parent, const QString& urlString, const QString& fileName);
