#pragma once

#include "viewmodels/admin/EditChurchState.h"
#include "viewmodels/admin/ManagementRow.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

#include <functional>

class QDialog;
class QStackedWidget;
class QVBoxLayout;

// One card of the administration menu: symbol and chevron over title and
// subtitle.
class ManagementCard : public QAbstractButton {
    Q_OBJECT
public:
    ManagementCard(const ManagementRow& row, QWidget* parent = nullptr);
    const ManagementRow& row() const { return m_row; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {200, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ManagementRow m_row;
};

// "Gemeinde": the administration menu of the congregation with its own
// stack; its rows follow the member's rights while it is shown. The data
// editor and the rights list are pushed on the stack, room management opens
// as a sheet. "Schließen" asks the opener to close it.
class GemeindeManagementView : public QWidget {
    Q_OBJECT
public:
    GemeindeManagementView(const QString& churchId, AuthService& auth, PermissionManager& permissions,
                           EditChurchState::Services services = {}, QWidget* parent = nullptr);

    const QList<ManagementCard*>& cards() const { return m_cards; }
    // Opens a row's screen.
    void open(ManagementRow::Target target);
    // Pushes a screen on the menu's own stack; its closeRequested pops it.
    void push(QWidget* screen);
    // Pops the top screen; false on the menu itself.
    bool goBack();
    int depth() const;
    QWidget* topScreen() const;
    // Replaces showing room management (tests, gallery).
    void setSheetPresenter(std::function<void(QDialog*)> present) { m_presentSheet = std::move(present); }

signals:
    // "Schließen".
    void closeRequested();

private:
    void rebuildRows();

    QString m_churchId;
    AuthService& m_auth;
    PermissionManager& m_permissions;
    EditChurchState::Services m_services;
    QStackedWidget* m_stack;
    QVBoxLayout* m_rows;
    QList<ManagementCard*> m_cards;
    QList<ManagementRow> m_shown;
    std::function<void(QDialog*)> m_presentSheet;
};
