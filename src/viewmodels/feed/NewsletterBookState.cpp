/*
 * Runs page turns in two steps: requestPage fixes the target and announces the turn, while the
 * shown index stays the old one until finishTransition. Until that call, further turns are
 * refused.
 */
#include "viewmodels/feed/NewsletterBookState.h"

#include <QPdfDocument>

NewsletterBookState::NewsletterBookState(const QString& filePath, QObject* parent)
    : QObject(parent)
    , m_filePath(filePath)
{
    QPdfDocument document;
    if (document.load(filePath) == QPdfDocument::Error::None)
        m_pageCount = document.pageCount();
}

bool NewsletterBookState::requestPage(int index)
{
    if (m_transitioning || m_pageCount == 0 || index == m_shownIndex || index < 0 || index >= m_pageCount)
        return false;
    const int from = m_shownIndex;
    // Set before the signal, so a receiver asking for another page is already refused.
    m_transitioning = true;
    m_target = index;
    emit turnStarted(from, index, index > from);
    return true;
}

bool NewsletterBookState::turn(bool forward) { return requestPage(m_shownIndex + (forward ? 1 : -1)); }

void NewsletterBookState::finishTransition()
{
    if (!m_transitioning)
        return;
    m_transitioning = false;
    m_shownIndex = m_target;
    emit pageIndexChanged(m_shownIndex);
}
