/*
 * Builds one of two settings forms and mirrors a store into it. A click on the switch or a picked
 * file goes to the store; what the form shows comes back through refresh, which runs on the
 * store's changed signal, on a change of the permission and after a click on the switch. Which
 * form it is stays fixed from construction on. Errors take the same way: refresh finds one in the
 * store and raises a single alert for it, until dismissAlert clears both the error and the flag.
 */
#include "views/feed/ChurchFeedExtrasManagement.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Typography.h"
#include "services/PermissionManager.h"
#include "views/components/Controls.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

ChurchFeedExtrasManagement::ChurchFeedExtrasManagement(const QString& churchId, bool newsletter,
                                                       ChurchFeedExtrasServices services, QWidget* parent)
    : QWidget(parent)
    , m_churchId(churchId)
    , m_newsletter(newsletter)
    , m_services(services)
    , m_store(new ChurchFeedExtrasStore(services.db, services.storage, this))
{
    setObjectName(QStringLiteral("churchFeedExtrasManagement"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->setSpacing(10);
    outer->addWidget(makeLabel(title(), Typography::font(TextStyle::Headline)));
    m_form = new AppCard;
    auto* form = new QVBoxLayout(m_form);
    form->setContentsMargins(16, 14, 16, 14);
    form->setSpacing(12);
    auto* header = makeLabel(title().toUpper(), Typography::font(TextStyle::Footnote), TextRole::Secondary);
    outer->addWidget(header);
    // Only this branch creates m_fileLabel and m_pdfButton; for the watchword they stay null, so
    // refresh touches them under the same condition.
    if (m_newsletter) {
        m_toggle = new QCheckBox(QStringLiteral("Kachel im Feed anzeigen"));
        form->addWidget(m_toggle);
        m_fileLabel = makeLabel(QString(), Typography::font(TextStyle::Subheadline));
        form->addWidget(m_fileLabel);
        m_pdfButton = new QPushButton;
        m_pdfButton->setCursor(Qt::PointingHandCursor);
        form->addWidget(m_pdfButton, 0, Qt::AlignLeft);
        auto* note = makeLabel(
            QStringLiteral("Nur PDF-Dateien bis 50 MB. Eine neue Ausgabe ersetzt die im Feed verknüpfte PDF."),
            Typography::font(TextStyle::Footnote), TextRole::Secondary);
        note->setWordWrap(true);
        form->addWidget(note);
        // clicked comes from the user only. toggled would also fire for the setChecked in refresh
        // and write the value back to the store.
        connect(m_toggle, &QCheckBox::clicked, this, [this](bool on) {
            m_store->update({{QStringLiteral("newsletterEnabled"), on}});
            refresh(); // the switch shows the store's value, which follows the document
        });
        connect(m_pdfButton, &QPushButton::clicked, this, &ChurchFeedExtrasManagement::pickFile);
    } else {
        m_toggle = new QCheckBox(QStringLiteral("Tageslosung im Feed aktivieren"));
        form->addWidget(m_toggle);
        auto* note = makeLabel(QStringLiteral("Die heutige Losung wird innerhalb der App angezeigt."),
                               Typography::font(TextStyle::Footnote), TextRole::Secondary);
        note->setWordWrap(true);
        form->addWidget(note);
        connect(m_toggle, &QCheckBox::clicked, this, [this](bool on) {
            m_store->update({{QStringLiteral("dailyWatchwordEnabled"), on}});
            refresh();
        });
    }
    outer->addWidget(m_form);
    m_busyLabel = makeLabel(QStringLiteral("Wird gespeichert …"), Typography::font(TextStyle::Footnote),
                            TextRole::Secondary);
    outer->addWidget(m_busyLabel);
    outer->addStretch();
    connect(m_store, &ChurchFeedExtrasStore::changed, this, &ChurchFeedExtrasManagement::refresh);
    if (m_services.permissions)
        connect(m_services.permissions, &PermissionManager::canEditChurchDetailsChanged, this,
                &ChurchFeedExtrasManagement::refresh);
    refresh();
}

QString ChurchFeedExtrasManagement::title() const
{
    return m_newsletter ? QStringLiteral("Gemeindebrief") : QStringLiteral("Tageslosung");
}

bool ChurchFeedExtrasManagement::canEdit() const
{
    return m_services.permissions && m_services.permissions->canEditChurchDetails();
}

QString ChurchFeedExtrasManagement::alertText() const
{
    return m_store->error().value_or(QStringLiteral("Bitte versuche es erneut."));
}

void ChurchFeedExtrasManagement::dismissAlert()
{
    // Both have to go: with the flag left set the next error would raise no alert, and with the
    // error left in place the next refresh would raise this one again.
    m_alertShown = false;
    m_store->setError(std::nullopt);
}

void ChurchFeedExtrasManagement::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_store->listen(m_churchId);
}

void ChurchFeedExtrasManagement::refresh()
{
    const bool busy = m_store->busy();
    // Disabling the card disables its contents too, whatever the calls below set on the switch or
    // the button.
    m_form->setEnabled(canEdit());
    if (m_newsletter) {
        const bool hasFile = m_store->newsletterURL().has_value();
        m_toggle->setChecked(m_store->newsletterEnabled());
        // Without a PDF the tile would have nothing to open, so the switch stays locked until
        // there is a file.
        m_toggle->setEnabled(hasFile && !busy);
        m_fileLabel->setVisible(hasFile);
        m_fileLabel->setText(QStringLiteral("📄 ") + m_store->newsletterName());
        m_pdfButton->setText(hasFile ? QStringLiteral("PDF aktualisieren") : QStringLiteral("PDF hinzufügen"));
        m_pdfButton->setEnabled(!busy);
    } else {
        m_toggle->setChecked(m_store->dailyEnabled());
        m_toggle->setEnabled(!busy);
    }
    m_busyLabel->setVisible(busy);
    // refresh can run many times while an error stands; the flag, set before the signal goes out,
    // keeps it to one alert even when a receiver causes another refresh.
    if (m_store->error() && !m_alertShown) {
        m_alertShown = true;
        emit alertRequested(alertText());
        // The signal goes out in any case, the box only for a visible form on a real display.
        // Without the box it is up to the receiver to call dismissAlert.
        if (isVisible() && !QGuiApplication::platformName().contains(QLatin1String("offscreen"))) {
            auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Änderung nicht gespeichert"), alertText(),
                                        QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            connect(box, &QMessageBox::finished, this, [this] { dismissAlert(); });
            box->open();
        }
    }
}

void ChurchFeedExtrasManagement::pickFile()
{
    auto* dialog = new QFileDialog(this, QStringLiteral("PDF auswählen"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("PDF (*.pdf)"));
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) { filePicked(path); });
    // open() returns at once; fileSelected calls filePicked later, and a cancelled dialog calls
    // nothing.
    dialog->open();
}

void ChurchFeedExtrasManagement::filePicked(const QString& path, const QString& pickerError)
{
    // A picker error wins over the path: nothing is uploaded and the text waits in the store for
    // refresh.
    if (!pickerError.isEmpty()) {
        m_store->setError(pickerError);
        return;
    }
    m_store->upload(path);
}
