#pragma once

// The channel directory: every channel of the member's congregation with a
// button to join it by its join mode (at once, with an invite code, or by a
// request the owner and admins review).

#include "models/Channel.h"
#include "viewmodels/conversations/MacConversationsState.h"
#include "viewmodels/groups/ChannelDiscoveryState.h"

#include <QAbstractListModel>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QSet>

class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;

class ChannelDiscoveryModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ChannelDiscoveryModel(ChannelDiscoveryState& state, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const ChannelDiscoveryRow& row(int index) const { return m_rows[index]; }
    void reload();

private:
    ChannelDiscoveryState& m_state;
    QList<ChannelDiscoveryRow> m_rows;
};

class ChannelDiscoveryView : public QDialog {
    Q_OBJECT
public:
    explicit ChannelDiscoveryView(ConversationEnvironment environment = {}, QWidget* parent = nullptr);

    ChannelDiscoveryState& state() { return *m_state; }
    QListView* list() const { return m_list; }
    // The join alert while it shows; null otherwise.
    QDialog* joinAlert() const { return m_alert; }
    // The alert as a panel inside the sheet instead of a window (pictures).
    void setAlertInline(bool inline_) { m_alertInline = inline_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void refreshAlert();

    ChannelDiscoveryState* m_state;
    ChannelDiscoveryModel* m_model;
    QStackedWidget* m_stack = nullptr;
    QLabel* m_error = nullptr;
    QListView* m_list = nullptr;
    QPointer<QDialog> m_alert;
    bool m_alertInline = false;
};
