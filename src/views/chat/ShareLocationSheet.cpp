/*
 * Builds a plain dialog with a centred notice and a single button; the constructor stores the
 * group id, the callback and the shared manager but uses none of them.
 */
#include "views/chat/ShareLocationSheet.h"

#include "core/theme/Typography.h"
#include "services/LocationShareManager.h"
#include "views/components/Controls.h"

#include <QPushButton>
#include <QVBoxLayout>

ShareLocationSheet::ShareLocationSheet(QString groupId, std::function<void()> onSent, QWidget* parent)
    : QDialog(parent)
    , m_groupId(std::move(groupId))
    , m_onSent(std::move(onSent))
    , m_locationManager(&LocationShareManager::shared())
{
    setWindowTitle(QStringLiteral("Standort teilen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    // This stretch and the one after the button share the spare height, so the notice and button
    // stay vertically centred.
    layout->addStretch();
    auto* notice = makeLabel(QStringLiteral("Standort-Feature ist derzeit deaktiviert"), Typography::font(TextStyle::Body),
                             TextRole::Secondary, this);
    notice->setAlignment(Qt::AlignCenter);
    layout->addWidget(notice);
    auto* close = new QPushButton(QStringLiteral("Schließen"), this);
    // Being the default button, it also answers Enter.
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(close, 0, Qt::AlignHCenter);
    layout->addStretch();
}
