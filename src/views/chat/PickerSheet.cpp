/*
 * Builds the parts that picking sheets share, as free functions that keep no state. A sheet calls
 * frame first, since that installs the layout the search field and the list are then added to. The
 * widgets belong to the sheet or parent passed in, so the returned pointers are for use and must
 * not be deleted.
 */
#include "views/chat/PickerSheet.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Typography.h"
#include "views/components/Controls.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

namespace PickerSheet {

QString buttonStyle()
{
    return QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 8px; }").arg(AppTheme::accent().name());
}

Frame frame(QDialog* sheet, const QString& title, QSize minimumSize, const QString& style, const QString& confirmText)
{
    sheet->setWindowTitle(title);
    sheet->setMinimumSize(minimumSize);
    Frame result;
    // Installs itself as the sheet's layout, so the sheet must not have one yet.
    result.layout = new QVBoxLayout(sheet);
    result.layout->setContentsMargins(0, 10, 0, 0);
    result.layout->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 0, 12, 0);
    result.cancel = new QPushButton(QStringLiteral("Abbrechen"), sheet);
    result.cancel->setFlat(true);
    result.cancel->setStyleSheet(style);
    QObject::connect(result.cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    if (!confirmText.isEmpty()) {
        // Gets its look here but no click handler; what confirming does is for the sheet to
        // connect.
        result.confirm = new QPushButton(confirmText, sheet);
        result.confirm->setFlat(true);
        result.confirm->setStyleSheet(style);
        QFont bold = result.confirm->font();
        bold.setBold(true);
        result.confirm->setFont(bold);
    }
    header->addWidget(result.cancel);
    header->addStretch();
    header->addWidget(makeLabel(title, Typography::font(TextStyle::Headline)));
    header->addStretch();
    // The room on the right equals the cancel button's width, so the stretches on both sides of
    // the title come out equal and it stays centred.
    if (result.confirm)
        header->addWidget(result.confirm);
    else
        header->addSpacing(result.cancel->sizeHint().width());
    result.layout->addLayout(header);
    return result;
}

QLineEdit* addSearchField(QDialog* sheet, QVBoxLayout* layout, const QString& placeholder,
                          std::function<void(const QString&)> edited)
{
    auto* field = new QLineEdit(sheet);
    field->setPlaceholderText(placeholder);
    field->setClearButtonEnabled(true);
    // textEdited fires for the user's edits and not for setText, so a sheet can set the text
    // itself without calling `edited`. The sheet as context ends the connection when it is
    // destroyed.
    QObject::connect(field, &QLineEdit::textEdited, sheet, std::move(edited));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(16, 0, 16, 0);
    row->addWidget(field);
    layout->addLayout(row);
    return field;
}

QListView* list(QWidget* parent, QAbstractItemModel* model)
{
    auto* view = new QListView(parent);
    // The view does not take ownership of the model; the caller keeps it alive.
    view->setModel(model);
    view->setFrameShape(QFrame::NoFrame);
    // Without tracking, mouse moves are reported only while a button is held, and rows could not
    // show hover.
    view->setMouseTracking(true);
    // Rows ask for no width of their own: the list gives each the width
    // beside its vertical scroll bar, and never scrolls sideways.
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return view;
}

} // namespace PickerSheet
