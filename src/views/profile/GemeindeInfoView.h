#pragma once

#include "platform/docdb/Client.h"
#include "viewmodels/profile/GemeindeInfoState.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

// "Gemeinde Info": name and "Über deine Gemeinde", then the sections
// "Adresse", "Kontakt", "Website" and "Allgemeine Infos" where there is
// something to show. "Schließen" asks the opener to close it.
class GemeindeInfoView : public QWidget {
    Q_OBJECT
public:
    explicit GemeindeInfoView(const QString& churchId, docdb::Database* db = nullptr, QWidget* parent = nullptr);

    GemeindeInfoState& state() { return *m_state; }
    // The titles of the sections shown, in order.
    QStringList sectionTitles() const;

signals:
    void closeRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    GemeindeInfoState* m_state;
    QLabel* m_name;
    QVBoxLayout* m_sections;
    QList<QWidget*> m_shown;
    QStringList m_titles;
};
