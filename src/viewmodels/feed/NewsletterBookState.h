#pragma once

#include <QObject>
#include <QString>

// The pages of a local PDF as a book: the page shown, the page count and
// the rules of turning. A turn asked for while one runs, to the page shown,
// or out of range changes nothing; a file that does not open has 0 pages.
class NewsletterBookState : public QObject {
    Q_OBJECT
public:
    explicit NewsletterBookState(const QString& filePath, QObject* parent = nullptr);

    int pageCount() const { return m_pageCount; }
    int shownIndex() const { return m_shownIndex; }
    bool isTransitioning() const { return m_transitioning; }
    const QString& filePath() const { return m_filePath; }

    // The screen's page index changed: turns there unless the rules say no.
    // Returns whether a turn started.
    bool requestPage(int index);
    // A turn by gesture or arrow key, one page; false at the ends.
    bool turn(bool forward);
    // The turn's animation ended.
    void finishTransition();

signals:
    // `forward` false turns back.
    void turnStarted(int from, int to, bool forward);
    // The page now shown, after every finished turn.
    void pageIndexChanged(int index);

private:
    QString m_filePath;
    int m_pageCount = 0;
    int m_shownIndex = 0;
    int m_target = 0;
    bool m_transitioning = false;
};
