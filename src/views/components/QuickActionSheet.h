#pragma once

#include <QColor>
#include <QDialog>
#include <QList>
#include <QString>

#include <functional>

// The attachments and special messages the composers offer.
enum class QuickActionType { PhotoVideo, Document, MentionUser, LinkChannel, Poll, Event, Location, Todo };

struct QuickActionInfo {
    QString id;     // the case name, e.g. "photoVideo"
    QString title;  // e.g. "Foto/Video"
    QString symbol; // e.g. "photo.on.rectangle"
    QColor color;   // for the current appearance
};

QuickActionInfo quickActionInfo(QuickActionType type);
QList<QuickActionType> allQuickActions();

// Consecutive rows of `size` elements, the last one shorter; none for a size
// of 0 or less.
template <typename T>
QList<QList<T>> chunked(const QList<T>& items, int size)
{
    QList<QList<T>> rows;
    if (size <= 0)
        return rows;
    QList<T> row;
    for (const T& item : items) {
        row << item;
        if (row.size() == size) {
            rows << row;
            row.clear();
        }
    }
    if (!row.isEmpty())
        rows << row;
    return rows;
}

// The sheet "Aktion auswählen": one round tile per action, four to a row, in
// the caller's order. Choosing a tile calls `onSelect` once and closes the
// sheet; closing it otherwise calls nothing.
class QuickActionSheet : public QDialog {
    Q_OBJECT
public:
    QuickActionSheet(const QList<QuickActionType>& actions, std::function<void(QuickActionType)> onSelect,
                     QWidget* parent = nullptr);

private:
    std::function<void(QuickActionType)> m_onSelect;
    bool m_chosen = false;
};
