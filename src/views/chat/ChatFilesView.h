#pragma once

// The shared file area of a conversation: breadcrumb, paste bar, the painted
// list of the open folder (drag a row onto a folder to move it), the action
// bar, the upload line and the error line; the no-access notice for those
// who may not read. Prompts, the move sheet and the viewers open without
// blocking. Everything it does goes through ChatFilesState.

#include "viewmodels/chat/ChatFilesState.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QWidget>

class QDialog;
class QHBoxLayout;
class QLabel;
class QListView;
class QStackedWidget;
class AppButton;

class ChatFilesListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr const char* mimeType = "text/plain";
    explicit ChatFilesListModel(ChatFilesState& state, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction | Qt::CopyAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction | Qt::CopyAction; }
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    const SharedFileItem& item(int row) const { return m_rows[row]; }
    void reload();

private:
    ChatFilesState& m_state;
    QList<SharedFileItem> m_rows;
};

class ChatFilesView : public QWidget {
    Q_OBJECT
public:
    explicit ChatFilesView(ChatFilesState& state, QWidget* parent = nullptr);
    ~ChatFilesView() override;

    ChatFilesState& state() { return m_state; }
    ChatFilesListModel* model() const { return m_model; }
    // The sheet that is open for a moved entry; null when none.
    QDialog* moveSheet() const { return m_moveSheet; }

    // Prompts and sheets (also called by the row menu).
    void showCreateFolder();
    void showRename(const SharedFileItem& item);
    void showDelete(const SharedFileItem& item);
    void showMoveSheet(const SharedFileItem& item);
    void showFileImporter();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void rebuildBreadcrumb();
    void showMenu(const QPoint& position);
    void activate(const QModelIndex& index);
    void openPreview();
    void closeEverything();

    ChatFilesState& m_state;
    ChatFilesListModel* m_model = nullptr;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_crumbs = nullptr;
    QHBoxLayout* m_crumbRow = nullptr;
    QWidget* m_pasteBar = nullptr;
    QLabel* m_pasteName = nullptr;
    QStackedWidget* m_content = nullptr;
    QListView* m_list = nullptr;
    QLabel* m_emptyHint = nullptr;
    QWidget* m_actionBar = nullptr;
    AppButton* m_uploadButton = nullptr;
    QWidget* m_uploadLine = nullptr;
    QLabel* m_error = nullptr;
    QList<FolderCrumb> m_shownPath;
    bool m_shownPathValid = false;
    QPointer<QDialog> m_moveSheet;
    QList<QPointer<QWidget>> m_openDialogs;
};
