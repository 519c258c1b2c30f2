#pragma once

#include "core/AppError.h"
#include "viewmodels/feed/MediaViewerState.h"
#include "viewmodels/feed/NewsletterBookState.h"
#include "views/feed/FileSheet.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QPdfDocument;
class QVariantAnimation;

// The book: one page at a time on the secondary background, inset by 12,
// turning with a painted page curl (a slide under Reduce Motion). Pages are
// rendered off the main thread, on white, for the size the book has; the
// pages around the shown one are kept.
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
    // The page area in device pixels.
    QSize targetSize() const;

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
