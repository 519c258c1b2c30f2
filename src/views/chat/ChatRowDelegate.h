#pragma once

// A plain painted row of the message list: the day separator, the sender's
// name at the start of a run, the text in a rounded box (own messages on the
// right, in the accent) and the time. Heights are cached per message and
// width, and recomputed only when the row's revision changes.

#include "views/chat/ChatMessageSource.h"

#include <QFont>
#include <QHash>
#include <QSet>
#include <QPointer>
#include <QStyledItemDelegate>

#include <functional>

class ChatRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    ChatRowDelegate(const ChatMessageSource* source, QObject* parent = nullptr);

    void setCurrentUserId(const QString& uid) { m_uid = uid; }
    void setMemberNames(const QMap<QString, QString>& names) { m_names = names; }
    void setSelecting(bool selecting) { m_selecting = selecting; m_heights.clear(); }
    void setIsDirect(bool isDirect) { m_isDirect = isDirect; }
    // The width rows are laid out for (the list's viewport).
    void setWidthSource(QWidget* viewport) { m_viewport = viewport; }
    // Drops the cached heights (appearance or font changes).
    void clearCache() { m_heights.clear(); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static constexpr int columnWidth = 1100;

private:
    struct Layout {
        QRectF separator;
        QRectF name;
        QRectF bubble;
        QRectF text;
        QRectF time;
        QRectF check;
        int height = 0;
    };
    Layout layoutFor(const QRect& rect, const Message& message, const ChatRowFacts& facts) const;
    QString bodyText(const Message& message) const;
    bool isOwn(const Message& message) const { return !m_uid.isEmpty() && message.senderId == m_uid; }

    QFont m_bodyFont;
    QFont m_captionFont;
    QFont m_nameFont;
    QFont m_footerFont;
    const ChatMessageSource* m_source;
    QString m_uid;
    QMap<QString, QString> m_names;
    bool m_selecting = false;
    bool m_isDirect = false;
    QPointer<QWidget> m_viewport;
    struct Cached {
        quint64 revision;
        int width;
        int height;
    };
    mutable QHash<QString, Cached> m_heights;
};
