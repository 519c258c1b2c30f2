/*
 * Holds the one copied file entry of the application and applies each change in a queued call, so
 * a copy followed by a clear takes effect in that order.
 */
#include "services/FileClipboardManager.h"

#include <QCoreApplication>

FileClipboardManager& FileClipboardManager::shared()
{
    // Owned by qApp, so the first call has to come after the application object is created.
    static FileClipboardManager* instance = new FileClipboardManager(qApp);
    return *instance;
}

FileClipboardManager::FileClipboardManager(QObject* parent)
    : QObject(parent)
{
}

void FileClipboardManager::copy(const SharedFileItem& item)
{
    QMetaObject::invokeMethod(this, [this, item] {
        m_copiedItem = item;
        emit copiedItemChanged();
        emit copySucceeded();
    }, Qt::QueuedConnection);
}

void FileClipboardManager::clear()
{
    QMetaObject::invokeMethod(this, [this] {
        // Clearing an empty clipboard sends no signal.
        if (!m_copiedItem)
            return;
        m_copiedItem.reset();
        emit copiedItemChanged();
    }, Qt::QueuedConnection);
}
