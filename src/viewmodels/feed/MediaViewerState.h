#pragma once

#include "core/AppError.h"
#include "viewmodels/feed/FileLoadState.h"

#include <QObject>
#include <QString>

#include <optional>

// The state of the PDF sheet: loading through the PDF cache, the error with
// its retry, the page bar of the book. A load whose sheet has closed, or
// that a retry replaced, leaves nothing behind.
class MediaViewerState : public FileLoadState {
    Q_OBJECT
public:
    MediaViewerState(QString urlString, QString fileName, bool bookStyle, QObject* parent = nullptr);

    QString title() const { return m_bookStyle ? QStringLiteral("Gemeindebrief") : m_fileName; }
    bool bookStyle() const { return m_bookStyle; }
    int pageIndex() const { return m_pageIndex; }
    int pageCount() const { return m_pageCount; }
    int retryAttempt() const { return m_retryAttempt; }

    QString pageText() const;
    bool canGoBack() const { return m_pageIndex > 0; }
    bool canGoForward() const { return m_pageIndex < m_pageCount - 1; }
    void setPageIndex(int index);
    void setPageCount(int count);
    void previousPage() { if (canGoBack()) setPageIndex(m_pageIndex - 1); }
    void nextPage() { if (canGoForward()) setPageIndex(m_pageIndex + 1); }

    // Starts the load (the sheet's appearance).
    void start();
    void retry();
    // The sheet closed: a running load is dropped.
    void cancel();
    // The German text of a failed load: of the newsletter (book style) or
    // of a PDF file.
    static QString errorText(const AppError& error, bool bookStyle = true);

private:
    void loadPDF();

    QString m_fileName;
    bool m_bookStyle;
    int m_pageIndex = 0;
    int m_pageCount = 0;
    int m_retryAttempt = 0;
    quint64 m_generation = 0;
};
