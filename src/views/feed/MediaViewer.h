#pragma once

#include "core/AppError.h"
#include "views/feed/FileSheet.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QPdfDocument;
class QVariantAnimation;

// The pages of a local PDF as a book: the page shown, the page count and
// the rules of turning. A turn asked for while one runs, to the page shown,
// or out of range changes nothing; a file that does not open has 0 pages.
class NewsletterBookState : public QObject {
    Q_OBJECT
public:
    explicit NewsletterBookState(const QString& filePath, QObject* parent = nullptr);

    int pageCount() const { return m_pageCount; }
    int shownIndex() const { return m_shownIndex; }
    bool isTransitioning() const { return m_transitioning; }
    const QString& filePath() const { return m_filePath; }

    // The screen's page index changed: turns there unless the rules say no.
    // Returns whether a turn started.
    bool requestPage(int index);
    // A turn by gesture or arrow key, one page; false at the ends.
    bool turn(bool forward);
    // The turn's animation ended.
    void finishTransition();

signals:
    // `forward` false turns back.
    void turnStarted(int from, int to, bool forward);
    // The page now shown, after every finished turn.
    void pageIndexChanged(int index);

private:
    QString m_filePath;
    int m_pageCount = 0;
    int m_shownIndex = 0;
    int m_target = 0;
    bool m_transitioning = false;
};

// The book: one page at a time on the secondary background, inset by 12,
// turning with a painted page curl (a slide under Reduce Motion). Pages are
// rendered off the main thread.
class NewsletterBookView : public QWidget {
    Q_OBJECT
public:
    explicit NewsletterBookView(const QString& filePath, QWidget* parent = nullptr);
    NewsletterBookState& state() { return m_state; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void renderPage(int index);
    QImage pageImage(int index) const;
    QRect pageRect() const;

    NewsletterBookState m_state;
    QHash<int, QImage> m_rendered;
    QSet<int> m_rendering;
    int m_from = 0;
    int m_to = 0;
    bool m_forward = true;
    qreal m_progress = 1.0;
    bool m_byGesture = false;
    QVariantAnimation* m_animation;
};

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

// The PDF sheet: "Fertig", the title and, once loaded, the share button;
// loading, error with "Erneut versuchen", the continuous PDF or the book
// with its page bar.
class MediaViewer : public FileSheet {
    Q_OBJECT
public:
    MediaViewer(const QString& urlString, const QString& fileName, bool bookStyle = false, QWidget* parent = nullptr);
    ~MediaViewer() override;
    MediaViewerState& state() { return m_state; }

protected:
    QWidget* makeContent(const QString& path) override;
    bool refreshContent() override;
    void startLoading() override { m_state.start(); }
    void retryLoading() override { m_state.retry(); }

private:
    MediaViewerState m_state;
    QPointer<NewsletterBookView> m_book;
};

// Opens the PDF sheet over `parent`.
void presentMediaViewer(QWidget* parent, const QString& urlString, const QString& fileName, bool bookStyle = false);
