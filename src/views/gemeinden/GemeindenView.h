#pragma once

#include "viewmodels/gemeinden/GemeindenState.h"

#include <QStyledItemDelegate>
#include <QWidget>

class QLineEdit;
class QListView;

// One congregation of the directory, painted: name over city on a rounded
// card, the badge "Aktiv" or the button "Beitreten" at its end.
class GemeindeRow : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // Where the marker ("Aktiv" or "Beitreten") lies in a row rectangle.
    static QRect markerRect(const QRect& row, bool active);

signals:
    void joinRequested(const QString& churchId);
};

// "Gemeinden": the search field over the list of congregations.
class GemeindenView : public QWidget {
    Q_OBJECT
public:
    explicit GemeindenView(AuthService& auth, DatabaseService* database = nullptr, QWidget* parent = nullptr);

    GemeindenState& state() { return *m_state; }
    QLineEdit* searchField() const { return m_search; }
    QListView* list() const { return m_list; }

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    GemeindenState* m_state;
    QLineEdit* m_search;
    QListView* m_list;
};
