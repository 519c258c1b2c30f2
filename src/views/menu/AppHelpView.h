#pragma once

#include <QWidget>

class QToolButton;
class QLabel;

// The screen "Hilfe & Support": a static page of questions and answers and a
// hint on how to report a problem. Its only interaction is opening and
// closing the answers; every presentation starts with all of them closed.
class AppHelpView : public QWidget {
    Q_OBJECT
public:
    struct Entry {
        QString question;
        QString answer;
    };
    static const QList<Entry>& entries();

    explicit AppHelpView(QWidget* parent = nullptr);

    int entryCount() const { return int(m_questions.size()); }
    bool isExpanded(int index) const;
    void setExpanded(int index, bool expanded);
    QToolButton* questionButton(int index) const { return m_questions.value(index); }

private:
    void help(const Entry& entry, QLayout* section);

    QList<QToolButton*> m_questions;
    QList<QLabel*> m_answers;
};
