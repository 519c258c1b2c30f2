#pragma once

// The two-pane conversation screen of the window: the member's direct chats
// (kind direct) or groups and joined channels (kind communities) in a
// painted list with a search field, beside the selected conversation.

#include "viewmodels/conversations/MacConversationsState.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QWidget>

class AuthService;
class PermissionManager;
class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;
class QToolButton;

// The rows of the list: section headers ("Gruppen", "Kanäle") and
// conversations, each conversation under its selection id.
class MacConversationListModel : public QAbstractListModel {
    Q_OBJECT
public:
    struct Row {
        enum class Type { header, group, channel, direct } type = Type::group;
        QString id; // selection id; the title for headers
        ConversationRowContent content;
        std::optional<QString> partnerId; // direct rows
    };

    explicit MacConversationListModel(MacConversationsState& state, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    const Row& row(int index) const { return m_rows[index]; }
    int rowOf(const QString& id) const;
    // Rebuilds the rows from the state; starts the name task of each direct row.
    void reload();
    // The picture of a row: from the caches; a missing one is fetched once.
    QImage image(const Row& row);

private:
    MacConversationsState& m_state;
    QList<Row> m_rows;
    QSet<QString> m_requested;
};

class MacConversationsView : public QWidget {
    Q_OBJECT
public:
    using Kind = MacConversationsState::Kind;
    MacConversationsView(Kind kind, ConversationEnvironment environment, QWidget* parent = nullptr);
    // The screen of the app: follows the account service and the rights.
    MacConversationsView(Kind kind, AuthService& auth, PermissionManager& permissions, QWidget* parent = nullptr);
    ~MacConversationsView() override;

    MacConversationsState& state() { return *m_state; }
    MacConversationListModel& model() { return *m_model; }
    QListView* list() const { return m_list; }
    QLineEdit* searchField() const { return m_search; }
    // The widget of the detail pane (placeholder, room or channel).
    QWidget* detail() const { return m_detailWidget; }
    // The open sheet; null when none.
    QWidget* sheet() const { return m_sheet; }
    // Sheets open as windows unless turned off (pictures of the screen).
    void setPresentsSheets(bool presents) { m_presentsSheets = presents; }
    // Whether the header's menu offers "Kanal erstellen".
    QStringList addMenuEntries() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    void refresh();
    void refreshDetail();
    void refreshColors();
    void openSheet();
    QWidget* buildSheet(MacConversationsState::Composer composer);

    MacConversationsState* m_state;
    MacConversationListModel* m_model;
    QWidget* m_column = nullptr;
    QLabel* m_title = nullptr;
    QToolButton* m_action = nullptr;
    QWidget* m_searchRow = nullptr;
    QLineEdit* m_search = nullptr;
    QToolButton* m_clear = nullptr;
    QStackedWidget* m_area = nullptr;
    QListView* m_list = nullptr;
    QWidget* m_emptyHost = nullptr;
    QWidget* m_empty = nullptr;
    QStackedWidget* m_detailHost = nullptr;
    QWidget* m_detailWidget = nullptr;
    QString m_detailIdentity;
    QPointer<QWidget> m_sheet;
    bool m_presentsSheets = true;
    bool m_started = false;
    QList<QWidget*> m_dividers;
};
