/*
 * Drives one PDF load at a time for the viewer and holds its page position. start and retry both
 * run loadPDF, which clears the last outcome and awaits LocalPDFLoader; the result is stored only
 * if the generation number is still the one the load began with.
 */
#include "viewmodels/feed/MediaViewerState.h"

#include "viewmodels/feed/LocalPDFLoader.h"

#include <QPointer>

#include <QCoroTask>

MediaViewerState::MediaViewerState(QString urlString, QString fileName, bool bookStyle, QObject* parent)
    : FileLoadState(std::move(urlString), parent)
    , m_fileName(std::move(fileName))
    , m_bookStyle(bookStyle)
{
}

QString MediaViewerState::pageText() const
{
    // The index counts from 0: index 0 of 12 pages reads "Seite 1 von 12".
    return QStringLiteral("Seite %1 von %2").arg(m_pageIndex + 1).arg(m_pageCount);
}

void MediaViewerState::setPageIndex(int index)
{
    if (index == m_pageIndex)
        return;
    m_pageIndex = index;
    emit changed();
}

void MediaViewerState::setPageCount(int count)
{
    if (count == m_pageCount)
        return;
    m_pageCount = count;
    emit changed();
}

QString MediaViewerState::errorText(const AppError& error, bool bookStyle)
{
    if (error.domain == QLatin1String("URLError") && error.code == LocalPDFLoader::TimedOut)
        return QStringLiteral("Das Laden dauert zu lange. Bitte prüfe deine Verbindung und versuche es erneut.");
    return (bookStyle ? QStringLiteral("Der Gemeindebrief konnte nicht geladen werden. ")
                      : QStringLiteral("Die PDF-Datei konnte nicht geladen werden. "))
        + error.localizedDescription();
}

void MediaViewerState::start() { loadPDF(); }

void MediaViewerState::retry()
{
    ++m_retryAttempt;
    loadPDF();
}

// The new generation makes a running load discard its result; the transfer itself is not stopped.
void MediaViewerState::cancel()
{
    ++m_generation;
    if (m_downloading) {
        m_downloading = false;
        emit changed();
    }
}

void MediaViewerState::loadPDF()
{
    // The state is reset before the task starts, because a cached file can complete it before this
    // method returns.
    const quint64 generation = ++m_generation;
    m_downloading = true;
    m_downloadError.reset();
    m_localPath.reset();
    m_pageIndex = 0;
    emit changed();
    // The values are passed as parameters, not captured: captures would die with the lambda object
    // while the coroutine is still suspended.
    auto task = [](QPointer<MediaViewerState> self, QString url, quint64 generation) -> QCoro::Task<void> {
        const LocalPDFLoader::Result result = co_await LocalPDFLoader::load(url);
        if (!self || self->m_generation != generation)
            co_return;
        if (result.path)
            self->m_localPath = result.path;
        else if (result.error)
            self->m_downloadError = errorText(*result.error, self->m_bookStyle);
        self->m_downloading = false;
        emit self->changed();
    };
    task(QPointer<MediaViewerState>(this), m_urlString, generation);
}
