#pragma once

#include "core/utilities/LinkPreview.h"
#include "viewmodels/components/LinkPreviewStore.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <optional>

// One preview card: the page's title, summary and host once its metadata is
// known (from the cache at once, else fetched when the card is shown), the
// plain link before. A click opens the link outside the app.
class LinkPreviewCard : public QWidget {
    Q_OBJECT
public:
    explicit LinkPreviewCard(const QUrl& url, QWidget* parent = nullptr);

    const QUrl& url() const { return m_url; }
    const std::optional<LinkMetadata>& metadata() const { return m_metadata; }
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return false; }
    static constexpr int maxWidth = 360;
    // The card's height with what is known of its page.
    static int heightFor(const std::optional<LinkMetadata>& metadata);
    // The card as painted into `rect`.
    static void paintCard(QPainter& painter, const QRect& rect, const QUrl& url,
                          const std::optional<LinkMetadata>& metadata, bool focused);

signals:
    void metadataLoaded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setMetadata(const LinkMetadata& metadata);
    void updateAccessibleName();

    QUrl m_url;
    std::optional<LinkMetadata> m_metadata;
    QPointer<QObject> m_fetch; // alive while a fetch runs; deleting it cancels
};

// The preview cards for the web links of a text: the first three distinct
// http(s) links, in text order, one under the other.
class LinkPreviewCards : public QWidget {
    Q_OBJECT
public:
    explicit LinkPreviewCards(const QString& text, QWidget* parent = nullptr);
    QList<LinkPreviewCard*> cards() const;
};

