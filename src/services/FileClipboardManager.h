#pragma once

#include "models/SharedFileItem.h"

#include <QObject>

#include <optional>

// The one shared-file entry the member copied, held in memory so it can be
// pasted into the file area of another conversation or folder. Changes are
// queued onto the main thread, so they show on the next turn of the event
// loop. Belongs to the main thread.
class FileClipboardManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasCopiedItem READ hasCopiedItem NOTIFY copiedItemChanged)
public:
    static FileClipboardManager& shared();
    explicit FileClipboardManager(QObject* parent = nullptr);

    // Holds a copy of `item`, replacing any earlier one, then emits
    // copySucceeded (the success feedback).
    void copy(const SharedFileItem& item);
    void clear();

    const std::optional<SharedFileItem>& copiedItem() const { return m_copiedItem; }
    bool hasCopiedItem() const { return m_copiedItem.has_value(); }

signals:
    void copiedItemChanged();
    void copySucceeded();

private:
    std::optional<SharedFileItem> m_copiedItem;
};
