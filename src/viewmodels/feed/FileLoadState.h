#pragma once

#include <QObject>
#include <QString>

#include <optional>

// What a sheet that fetches a file before showing it knows of the fetch:
// the address, the local copy once it is there, whether a fetch runs and
// why the last one failed.
class FileLoadState : public QObject {
    Q_OBJECT
public:
    const QString& urlString() const { return m_urlString; }
    const std::optional<QString>& localPath() const { return m_localPath; }
    bool isDownloading() const { return m_downloading; }
    const std::optional<QString>& downloadError() const { return m_downloadError; }

signals:
    void changed();

protected:
    FileLoadState(QString urlString, QObject* parent)
        : QObject(parent)
        , m_urlString(std::move(urlString))
    {
    }

    QString m_urlString;
    std::optional<QString> m_localPath;
    bool m_downloading = false;
    std::optional<QString> m_downloadError;
};
