#pragma once

// The link and document tabs of the conversation details as painted lists:
// a link row is its text in the accent colour on one line; a document row is
// a card with the file's symbol, its name and "Zum Öffnen klicken" (PDFs with
// a "PDF" badge). Rows are identified by their text; repeats stay.

#include <QAbstractListModel>
#include <QListView>
#include <QStringList>
#include <QStyledItemDelegate>

class ChatDetailRowsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Kind { links, documents };
    enum Role { TextRole = Qt::UserRole + 1, FileNameRole, IsPdfRole };

    explicit ChatDetailRowsModel(Kind kind, QObject* parent = nullptr);

    Kind kind() const { return m_kind; }
    void setEntries(const QStringList& entries);
    const QStringList& entries() const { return m_entries; }
    // The file name a document row shows ("Datei" when the entry names none).
    QString fileName(int row) const { return m_names.value(row); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    Kind m_kind;
    QStringList m_entries;
    QStringList m_names;
};

class ChatDetailRowsDelegate : public QStyledItemDelegate {
public:
    static constexpr int linkRowHeight = 30;
    static constexpr int documentRowHeight = 58;
    static constexpr int documentGap = 10;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// As tall as its rows (the details screen scrolls as a whole); a click or
// Return on a row emits itemActivated with its row.
class ChatDetailRowsView : public QListView {
    Q_OBJECT
public:
    explicit ChatDetailRowsView(QWidget* parent = nullptr);
    static int rowHeight(ChatDetailRowsModel::Kind kind);
    void relayout();

signals:
    void itemActivated(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void reset() override;
};
