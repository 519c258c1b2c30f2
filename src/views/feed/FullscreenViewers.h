#pragma once

#include <QImage>
#include <QList>
#include <QUrl>
#include <QWidget>

#include <optional>

class QKeyEvent;
class QPushButton;
class VideoPlayback;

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

// One picture on black, fitted, with the bar shown at first; a click
// anywhere shows or hides the bar. A remote picture comes from the media
// cache (no download when cached); a local file is read directly. Loads when
// first shown and again after a failure.
class FullscreenImageView : public QWidget {
    Q_OBJECT
public:
    explicit FullscreenImageView(const QUrl& url, QWidget* parent = nullptr);

    const QUrl& url() const { return m_url; }
    const QImage& image() const { return m_image; }
    bool isLoading() const { return m_loading; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    bool showControls() const { return m_showControls; }
    void toggleControls();
    void loadImage();

signals:
    void doneRequested();
    void loadFinished();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QUrl m_url;
    QImage m_image;
    bool m_loading = true;
    std::optional<QString> m_errorMessage;
    bool m_showControls = true;
    FullscreenBar* m_bar;
};

// One video on black, played with sound and looping, from the media cache's
// local file (downloaded whole first). The bar starts hidden; a click shows
// it. A failed download shows "Fehler beim Laden des Videos.".
class FullscreenVideoView : public QWidget {
    Q_OBJECT
public:
    explicit FullscreenVideoView(const QUrl& url, QWidget* parent = nullptr);

    const QUrl& url() const { return m_url; }
    VideoPlayback* player() const { return m_player; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    bool showControls() const { return m_showControls; }
    void toggleControls();
    void setupPlayer();

signals:
    void doneRequested();
    void playerReady();
    void loadFailed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QUrl m_url;
    VideoPlayback* m_player = nullptr;
    QWidget* m_frameView = nullptr;
    std::optional<QString> m_errorMessage;
    bool m_showControls = false;
    bool m_settingUp = false;
    FullscreenBar* m_bar;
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
void presentFullscreenVideo(QWidget* parent, const QUrl& url);

// Whether a cached video file can be opened: an MP4/QuickTime or a
// Matroska/WebM container. A file that cannot is deleted so that the next try fetches it
// again.
bool keepUsableVideoFile(const QString& path);
