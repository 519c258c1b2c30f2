/*
 * Builds the widgets that the sheets have in common and hands back raw pointers, keeping no state
 * of its own. loadingSheet places a titleBar above a page stack and wires its cancel button, while
 * the confirm button stays unconnected for the caller to handle. sectionHeader and sectionCard
 * take no parent, so the caller puts their result into a layout that adopts it. showAlert returns
 * at once and its box deletes itself after closing.
 */
#include "views/groups/GroupSheetParts.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Typography.h"
#include "views/components/Controls.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace GroupSheetParts {

TitleBar titleBar(const QString& title, const QString& cancelText, const QString& confirmText, QWidget* parent)
{
    TitleBar result;
    result.bar = new QWidget(parent);
    auto* layout = new QHBoxLayout(result.bar);
    layout->setContentsMargins(12, 10, 12, 6);
    result.cancel = new QPushButton(cancelText, result.bar);
    result.cancel->setFlat(true);
    result.cancel->setCursor(Qt::PointingHandCursor);
    result.cancel->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 4px 8px; }")
                                     .arg(AppTheme::textDark().name()));
    layout->addWidget(result.cancel);
    layout->addStretch();
    layout->addWidget(makeLabel(title, Typography::font(TextStyle::Headline), TextRole::Primary, result.bar));
    layout->addStretch();
    if (confirmText.isEmpty()) {
        // A gap as wide as the cancel button takes the place of the absent confirm button, so the
        // two equal stretches still centre the title. result.confirm stays null on this path.
        layout->addSpacing(result.cancel->sizeHint().width());
        return result;
    }
    result.confirm = new QPushButton(confirmText, result.bar);
    result.confirm->setFlat(true);
    result.confirm->setCursor(Qt::PointingHandCursor);
    result.confirm->setFont(Typography::font(TextStyle::Body, QFont::Bold));
    // The disabled colour is written as HexArgb because plain name() leaves out the alpha and
    // would lose the opacity.
    result.confirm->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 4px 8px; }"
                       " QPushButton:disabled { color: %2; background: transparent; }")
            .arg(AppTheme::accent().name(), AppTheme::withOpacity(AppTheme::textSecondary(), 0.6).name(QColor::HexArgb)));
    layout->addWidget(result.confirm);
    return result;
}

// `sheet` must not have a layout yet, as a widget accepts just one. The spinner is page 0, so the
// caller's own pages start at index 1, and the caller must switch to them once loading ends.
LoadingSheet loadingSheet(QDialog* sheet, const QString& title, QSize minimumSize, const QString& cancelText,
                          const QString& confirmText)
{
    sheet->setWindowTitle(title);
    sheet->setMinimumSize(minimumSize);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    LoadingSheet result;
    result.bar = titleBar(title, cancelText, confirmText, sheet);
    QObject::connect(result.bar.cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    layout->addWidget(result.bar.bar);

    result.stack = new QStackedWidget(sheet);
    auto* spinnerPage = new QWidget;
    auto* spinnerLayout = new QVBoxLayout(spinnerPage);
    auto* spinner = new QProgressBar;
    // A range from 0 to 0 turns the bar into a busy animation without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(120, 6);
    spinnerLayout->addWidget(spinner, 0, Qt::AlignCenter);
    result.stack->addWidget(spinnerPage);
    layout->addWidget(result.stack, 1);
    return result;
}

QLabel* sectionHeader(const QString& text)
{
    QLabel* label = makeLabel(text.toUpper(), Typography::font(TextStyle::Footnote), TextRole::Secondary);
    label->setContentsMargins(16, 14, 16, 4);
    return label;
}

// `layout` must not be null: it receives the card's inner layout, to which the caller adds the
// rows.
QWidget* sectionCard(QBoxLayout** layout)
{
    auto* card = new AppCard;
    card->setCornerRadius(10);
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(14, 8, 14, 8);
    inner->setSpacing(6);
    *layout = inner;
    return card;
}

void showAlert(QWidget* parent, const QString& title, const QString& message, std::function<void()> done)
{
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, message, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // finished comes however the box is dismissed, by button or by Escape. The lambda holds its
    // own copy of `done`, since this call has returned long before.
    QObject::connect(box, &QMessageBox::finished, box, [done](int) {
        if (done)
            done();
    });
    box->open();
}

} // namespace GroupSheetParts
