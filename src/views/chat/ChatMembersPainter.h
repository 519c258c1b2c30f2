#pragma once

// Painting of member rows in painted lists: a round avatar from the avatar
// cache (fetched once per member when missing, the list repainted when it
// arrives), else the first letter of the name on the accent colour; and the
// name with an optional second line.

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>

#include <optional>

class QPainter;
class QWidget;

class MemberAvatarPainter : public QObject {
    Q_OBJECT
public:
    // `view` is repainted when a fetched avatar arrives.
    explicit MemberAvatarPainter(QWidget* view);

    void paint(QPainter& painter, const QRectF& disc, const QString& userId, const std::optional<QString>& avatarUrl,
               const QString& name);
    // Paints a name (bold) and, when not empty, a second line in the
    // secondary colour, vertically centred in `rect`.
    static void paintNameLines(QPainter& painter, const QRect& rect, const QString& name, const QString& secondLine,
                               bool dimmed = false);

private:
    QPointer<QWidget> m_view;
    QHash<QString, QImage> m_images;
    QSet<QString> m_requested;
};
