#pragma once

// The sheets a bubble opens: message info, the edit sheet, and the full
// screen photo gallery. Each shows values handed in and reports through
// signals; the bubble state keeps what they edit.

#include "viewmodels/chat/MessageBubbleRules.h"

#include <QUrl>
#include <QSet>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

// "Nachrichteninfo": sender, times, reactions and, for own messages, the
// delivery per recipient.
class MessageInfoSheet : public QWidget {
    Q_OBJECT
public:
    MessageInfoSheet(const Message& message, const MessageBubbleFacts& facts, QWidget* parent = nullptr);
    // Follows the message as the list delivers it.
    void setMessage(const Message& message);

signals:
    void done();

private:
    void rebuild();
    Message m_message;
    MessageBubbleFacts m_facts;
    QVBoxLayout* m_sections = nullptr;
};

// "Nachricht bearbeiten".
class MessageEditSheet : public QWidget {
    Q_OBJECT
public:
    explicit MessageEditSheet(const QString& text, QWidget* parent = nullptr);
    QString text() const;
    void setError(const std::optional<QString>& error);
    void setBusy(bool busy);
    bool canSave() const;

signals:
    void saveRequested(const QString& text);
    void cancelRequested();

private:
    void refresh();
    QPlainTextEdit* m_edit = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_cancel = nullptr;
    bool m_busy = false;
};

// The photos of one message, one page each, on black, with a counter and
// buttons for the previous and next page (and the arrow keys). A picture not
// in the cache yet is loaded (from the app's storage only); one that cannot
// load says so.
class ChatImageGalleryView : public QWidget {
    Q_OBJECT
public:
    ChatImageGalleryView(QList<QUrl> urls, int startIndex, QWidget* parent = nullptr);
    int currentIndex() const { return m_index; }
    bool showsControls() const { return m_showControls; }
    void setCurrentIndex(int index);
    // "2/3"; empty for fewer than two pictures.
    QString counterText() const;
    // Whether the current picture failed to load.
    bool currentFailed() const { return m_failed.contains(m_urls.value(m_index)); }
    // The top margin of the bar: the window's top inset, at least 8.
    static qreal topSafeAreaPadding(std::optional<qreal> windowTopInset);

signals:
    void done();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void loadCurrent();
    void placeButtons();

    QList<QUrl> m_urls;
    int m_start = 0;
    int m_index = 0;
    bool m_showControls = true;
    QRectF m_doneRect;
    QSet<QUrl> m_loading;
    QSet<QUrl> m_failed;
    QPushButton* m_previous = nullptr;
    QPushButton* m_next = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
};
