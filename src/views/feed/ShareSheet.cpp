#include "views/feed/ShareSheet.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Typography.h"
#include "views/components/Controls.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageWriter>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVBoxLayout>

ShareSheet::ShareSheet(Item item, QWidget* parent)
    : QDialog(parent)
    , m_item(std::move(item))
{
    setWindowTitle(QStringLiteral("Teilen"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);
    layout->addWidget(makeLabel(QStringLiteral("Teilen"), Typography::font(TextStyle::Headline)));

    auto addAction = [&](const QString& text, std::function<void()> action) {
        auto* button = new AppButton(text, false, this);
        connect(button, &QPushButton::clicked, this, action);
        layout->addWidget(button);
    };
    if (!m_item.filePath.isEmpty() || !m_item.image.isNull()) {
        addAction(QStringLiteral("Kopie speichern …"), [this] {
            QString name = !m_item.filePath.isEmpty() ? QFileInfo(m_item.filePath).fileName() : QStringLiteral("Bild.png");
            const QString target = QFileDialog::getSaveFileName(
                this, QStringLiteral("Kopie speichern"),
                QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + QLatin1Char('/') + name);
            if (!target.isEmpty() && saveCopy(target))
                accept();
        });
    }
    if (!m_item.image.isNull())
        addAction(QStringLiteral("Bild kopieren"), [this] {
            if (copyImage())
                accept();
        });
    if (m_item.url.isValid() && !m_item.url.isEmpty() && !m_item.url.isLocalFile())
        addAction(QStringLiteral("Link kopieren"), [this] {
            if (copyLink())
                accept();
        });
    auto* close = new AppButton(QStringLiteral("Schließen"), true, this);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(close);
}

bool ShareSheet::copyImage()
{
    if (m_item.image.isNull())
        return false;
    QApplication::clipboard()->setImage(m_item.image);
    return true;
}

bool ShareSheet::copyLink()
{
    if (!m_item.url.isValid() || m_item.url.isEmpty())
        return false;
    QApplication::clipboard()->setText(m_item.url.toString());
    return true;
}

bool ShareSheet::copyInto(QIODevice& source, const QString& targetPath)
{
    QSaveFile target(targetPath);
    if (!target.open(QIODevice::WriteOnly))
        return false;
    char buffer[64 * 1024];
    for (;;) {
        const qint64 read = source.read(buffer, sizeof buffer);
        if (read < 0)
            return false; // the save file is discarded, the target stays
        if (read == 0)
            break;
        if (target.write(buffer, read) != read)
            return false;
    }
    return target.commit();
}

bool ShareSheet::saveCopy(const QString& targetPath)
{
    if (!m_item.filePath.isEmpty()) {
        const QFileInfo from(m_item.filePath);
        const QFileInfo to(targetPath);
        if (to.exists() && from.canonicalFilePath() == to.canonicalFilePath())
            return true; // copying a file onto itself: it already is there
        QFile source(m_item.filePath);
        if (!source.open(QIODevice::ReadOnly))
            return false;
        return copyInto(source, targetPath);
    }
    if (!m_item.image.isNull()) {
        QSaveFile target(targetPath);
        if (!target.open(QIODevice::WriteOnly))
            return false;
        const QByteArray format = QFileInfo(targetPath).suffix().toLower().toLatin1();
        QImageWriter writer(&target, format.isEmpty() ? QByteArrayLiteral("png") : format);
        if (!writer.write(m_item.image))
            return false;
        return target.commit();
    }
    return false;
}

QDialog* presentSheet(QWidget* parent, QWidget* content, const QString& title, QSize size, std::function<void()> onClose)
{
    // A sheet belongs to the window it is shown over, never to the widget
    // that asked for it: that may be a part of a list row, which goes when
    // the pointer leaves the row (as it does when the sheet shows) and would
    // take the sheet with it.
    if (parent)
        parent = parent->window();
    // Content that is a dialog of its own (the post composer) is the sheet:
    // wrapped in a second dialog, its accept would only hide it and leave an
    // empty window behind, and its guards against closing while it uploads
    // would not hold for the outer window.
    if (auto* sheet = qobject_cast<QDialog*>(content)) {
        sheet->setParent(parent, sheet->windowFlags() | Qt::Dialog);
        sheet->setWindowTitle(title);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->resize(size);
        if (onClose)
            QObject::connect(sheet, &QDialog::finished, sheet, [onClose] { onClose(); });
        sheet->open();
        return sheet;
    }
    auto* dialog = new QDialog(parent);
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(dialog);
    layout->addWidget(content);
    dialog->resize(size);
    if (onClose)
        QObject::connect(dialog, &QDialog::finished, dialog, [onClose] { onClose(); });
    dialog->open();
    return dialog;
}
