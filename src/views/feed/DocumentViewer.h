#pragma once

#include "viewmodels/feed/DocumentViewerState.h"
#include "views/feed/FileSheet.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The document sheet: "Fertig", the name, the share button once the copy is
// there; the spinner with "Dokument wird geladen...", the error with
// "Erneut versuchen", or the preview.
class DocumentViewer : public FileSheet {
    Q_OBJECT
public:
    DocumentViewer(const QString& urlString, const QString& fileName, QWidget* parent = nullptr);
    DocumentViewerState& state() { return m_state; }

protected:
    QWidget* makeContent(const QString& path) override;
    void startLoading() override { m_state.startDownload(); }
    void retryLoading() override { m_state.startDownload(); }

private:
    DocumentViewerState m_state;
};

void presentDocumentViewer(QWidget* parent, const QString& urlString, const QString& fileName);
