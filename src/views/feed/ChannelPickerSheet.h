#pragma once

// The sheet "Kanal wählen" in which the author of a post picks the channel
// the post is tagged with: every channel of the congregation, sorted by
// name. It opens at a compact height that grows with the number of
// channels; a control expands it to the full height, where the search
// shows. Choosing a row hands the channel over and closes the sheet;
// "Abbrechen" closes it without a change.

#include "viewmodels/feed/ChannelPickerState.h"

#include <QAbstractListModel>
#include <QDialog>
#include <QStyledItemDelegate>

class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;
class QToolButton;

// The filtered, sorted channels as rows.
class ChannelPickerListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { DescriptionRole = Qt::UserRole + 1, SelectedRole, InitialRole };
    explicit ChannelPickerListModel(ChannelPickerState* state, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const Channel& channelAt(int row) const { return m_rows[row]; }
    void reload();

private:
    ChannelPickerState* m_state;
    QList<Channel> m_rows;
};

class ChannelPickerDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class ChannelPickerSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int fullHeight = 640;

    // Without a service, the shared one.
    ChannelPickerSheet(const QString& churchId, const std::optional<Channel>& selectedChannel,
                       DatabaseService* service = nullptr, QWidget* parent = nullptr);

    ChannelPickerState& state() { return m_state; }
    ChannelPickerListModel* model() const { return m_model; }
    // Loads (cache, then the database).
    void load();
    void setExpanded(bool expanded);
    // A row, as a click on it.
    void chooseRow(int row);
    bool searchVisible() const;

signals:
    void channelChosen(const Channel& channel);

private:
    void refresh();
    void applyHeight();

    ChannelPickerState m_state;
    ChannelPickerListModel* m_model;
    QWidget* m_searchBar;
    QLineEdit* m_search;
    QToolButton* m_clear;
    QToolButton* m_expand;
    QStackedWidget* m_stack;
    QWidget* m_spinnerPage;
    QLabel* m_emptyText;
    QWidget* m_emptyPage;
    QLabel* m_noMatch;
    QListView* m_list;
};
