#pragma once

#include "viewmodels/feed/FileLoadState.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;

// The sheet around a fetched file: "Fertig", the title and the share button
// (once the copy is there) over a body that shows the spinner with its text
// while the fetch runs, the failure with "Erneut versuchen", or the preview
// the subclass makes of the copy. The fetch starts when the sheet first shows.
class FileSheet : public QWidget {
    Q_OBJECT
public:
    // How the fetch looks while it runs.
    struct LoadingLook {
        QString text;
        QString hint; // a smaller note under the text; none when empty
        int spinnerSide = 40;
        int spinnerRadius = 15;
    };

signals:
    void doneRequested();

protected:
    FileSheet(LoadingLook look, QWidget* parent);

    // Follows `state` from now on (call at the end of the subclass's
    // constructor, once the state is built) and shows `title`.
    void follow(FileLoadState& state, const QString& title);
    // The preview of the local copy at `path`.
    virtual QWidget* makeContent(const QString& path) = 0;
    // Brings a preview up to date in place; false to have it made anew.
    virtual bool refreshContent() { return false; }
    virtual void startLoading() = 0;
    virtual void retryLoading() = 0;
    QWidget* content() const { return m_content; }

    // A column of `items`, centred, with room above and below.
    static QWidget* centeredColumn(QWidget* parent, const QList<QWidget*>& items);

    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    LoadingLook m_look;
    FileLoadState* m_state = nullptr;
    QLabel* m_title;
    QWidget* m_shareButton;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_body;
    bool m_started = false;
};

// Opens `sheet` over `parent` under `title`; "Fertig" closes it.
void presentFileSheet(QWidget* parent, FileSheet* sheet, const QString& title);
