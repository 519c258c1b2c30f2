#pragma once

#include "views/feed/VideoPlayback.h"

#include <QImage>
#include <QList>
#include <QUrl>
#include <QWidget>

#include <optional>

class QDialog;
class QKeyEvent;
class QPushButton;

// The black bar of the full-screen viewers: "Fertig" on the left, share on
// the right.
class FullscreenBar : public QWidget {
    Q_OBJECT
public:
    explicit FullscreenBar(QWidget* parent = nullptr);
signals:
    void done();
    void share();
protected:
    void paintEvent(QPaintEvent* event) override;
};

// The stage of a full-screen viewer: black, with the bar over the top that
// a click anywhere shows or hides; "Fertig" asks to close, share offers the
// shown item. While the item loads a white spinner turns in the middle; a
// failure shows the warning sign over its message.
class FullscreenStage : public QWidget {
    Q_OBJECT
public:
    const QUrl& url() const { return m_url; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    bool showControls() const { return m_showControls; }
    void toggleControls();

signals:
    void doneRequested();

protected:
    // `controlsShown`: whether the bar shows at first; `sharesLocalFile`:
    // whether share offers the file of a file: address too.
    FullscreenStage(const QUrl& url, bool controlsShown, bool sharesLocalFile, QWidget* parent);

    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Paints the spinner while `loading`, else the failure if there is one.
    void paintLoadingOrFailure(QPainter& painter, bool loading);

    FullscreenBar* bar() const { return m_bar; }
    std::optional<QString> m_errorMessage;

private:
    QUrl m_url;
    bool m_showControls;
    FullscreenBar* m_bar;
};

// One picture on black, fitted, with the bar shown at first. A remote
// picture comes from the media cache (no download when cached); a local file
// is read directly. Loads when first shown and again after a failure.
class FullscreenImageView : public FullscreenStage {
    Q_OBJECT
public:
    explicit FullscreenImageView(const QUrl& url, QWidget* parent = nullptr);

    const QImage& image() const { return m_image; }
    bool isLoading() const { return m_loading; }
    void loadImage();

signals:
    void loadFinished();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QImage m_image;
    bool m_loading = true;
};

// One video on black, played with sound and looping, from the media cache's
// local file (downloaded whole first) or a local file. The bar starts
// hidden. A failed download shows "Fehler beim Laden des Videos.".
class FullscreenVideoView : public FullscreenStage {
    Q_OBJECT
public:
    explicit FullscreenVideoView(const QUrl& url, QWidget* parent = nullptr);

    VideoPlayback* player() const;
    void setupPlayer();

signals:
    void playerReady();
    void loadFailed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    LoopingVideoController* m_video;
};

// The round button of a full-screen pager: "Nächstes Bild" (forward) or
// "Vorheriges Bild", white on dark, never taking the focus.
QPushButton* fullscreenPageButton(bool forward, QWidget* parent);

// The pictures of one post full screen, one FullscreenImageView per page:
// the counter ("1/3") over the top, a row of dots at the bottom, and buttons
// and the arrow keys in place of swipes. "Fertig" on any page ends it.
class FullscreenImagePager : public QWidget {
    Q_OBJECT
public:
    FullscreenImagePager(QList<QUrl> urls, int startIndex, QWidget* parent = nullptr);

    int currentIndex() const { return m_index; }
    int count() const { return int(m_urls.size()); }
    void setCurrentIndex(int index);
    // "2/3"; empty for a single picture.
    QString counterText() const;
    FullscreenImageView* currentPage() const { return m_page; }

signals:
    void doneRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void placeControls();

    QList<QUrl> m_urls;
    int m_index = -1;
    FullscreenImageView* m_page = nullptr;
    QPushButton* m_previous = nullptr;
    QPushButton* m_next = nullptr;
    QWidget* m_overlay = nullptr;
};

// Opens a viewer in a sheet over `parent`.
void presentFullscreenImage(QWidget* parent, const QUrl& url);
// Opens the pager at `startIndex` of `urls` (a single picture: the viewer).
void presentFullscreenImages(QWidget* parent, const QList<QUrl>& urls, int startIndex);
QDialog* presentFullscreenVideo(QWidget* parent, const QUrl& url);
