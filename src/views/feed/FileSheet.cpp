/*
 * Keeps one sheet in step with a FileLoadState: whenever that state reports a change, the body is
 * thrown away and rebuilt as preview, spinner, failure or blank. A subclass builds its state,
 * hands it over with follow(), and supplies the fetch and the preview. The first show starts the
 * fetch; its results come back through the changed signal, not as return values.
 */
#include "views/feed/FileSheet.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "views/components/Controls.h"
#include "views/feed/OfflineFeedImageView.h"
#include "views/feed/ShareSheet.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

namespace {

// paintSpinner() is given no angle, so the widget merely asks for a repaint every 50 ms, 20 times
// a second. The timer is a child and ends with the widget.
class TurningSpinner : public QWidget {
public:
    TurningSpinner(int side, int radius)
        : m_radius(radius)
    {
        setFixedSize(side, side);
        auto* timer = new QTimer(this);
        // update() is overloaded; qOverload<>() picks the form without arguments, which a bare
        // member pointer could not.
        connect(timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
        timer->start(50);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintSpinner(p, rect().center(), m_radius, AppTheme::textSecondary());
    }

private:
    int m_radius;
};

} // namespace

FileSheet::FileSheet(LoadingLook look, QWidget* parent)
    : QWidget(parent)
    , m_look(std::move(look))
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, AppTheme::background());
    setPalette(palette);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 8, 12, 8);
    auto* done = new QPushButton(QStringLiteral("Fertig"), bar);
    done->setFlat(true);
    done->setFont(Typography::font(TextStyle::Body, QFont::DemiBold));
    connect(done, &QPushButton::clicked, this, &FileSheet::doneRequested);
    m_title = makeLabel(QString(), Typography::font(TextStyle::Headline), TextRole::Primary, bar);
    m_title->setAlignment(Qt::AlignCenter);
    auto* share = new QToolButton(bar);
    share->setIcon(Icons::icon(QStringLiteral("square.and.arrow.up"), AppTheme::accent()));
    share->setAccessibleName(QStringLiteral("Teilen"));
    share->setAutoRaise(true);
    connect(share, &QToolButton::clicked, this, [this] {
        if (m_state && m_state->localPath())
            (new ShareSheet({*m_state->localPath(), {}, QUrl(m_state->urlString())}, this))->open();
    });
    m_shareButton = share;
    row->addWidget(done);
    row->addWidget(m_title, 1);
    row->addWidget(share);
    layout->addWidget(bar);
    // Starts empty and takes all height the bar leaves. rebuild() keeps one widget in it.
    m_body = new QVBoxLayout;
    m_body->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_body, 1);
}

void FileSheet::follow(FileLoadState& state, const QString& title)
{
    m_state = &state;
    m_title->setText(title);
    // Connecting alone shows nothing until the next change, so rebuild() also runs once here for
    // what the state holds already.
    connect(&state, &FileLoadState::changed, this, &FileSheet::rebuild);
    rebuild();
}

QWidget* FileSheet::centeredColumn(QWidget* parent, const QList<QWidget*>& items)
{
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setSpacing(16);
    column->addStretch();
    // The items may come without a parent: adding them to the layout makes them children of the
    // box, which then deletes them.
    for (QWidget* item : items)
        column->addWidget(item, 0, Qt::AlignHCenter);
    column->addStretch();
    return box;
}

void FileSheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events come again after each hide; the flag keeps a second one from starting another
    // fetch. A retry goes through retryLoading() instead.
    if (!m_started) {
        m_started = true;
        startLoading();
    }
}

void FileSheet::rebuild()
{
    m_shareButton->setVisible(m_state->localPath().has_value());
    // When the copy has just arrived, m_content is still the spinner column. An override of
    // refreshContent() therefore has to make sure its own preview is up before it returns true, or
    // the spinner would stay.
    if (m_state->localPath() && m_content && refreshContent())
        return;
    delete m_content;
    m_content = nullptr;
    // The order decides: a local copy wins over a running download, and a running download over an
    // earlier error.
    if (const auto& path = m_state->localPath()) {
        m_content = makeContent(*path);
    } else if (m_state->isDownloading()) {
        QList<QWidget*> items{new TurningSpinner(m_look.spinnerSide, m_look.spinnerRadius),
                              makeLabel(m_look.text, Typography::font(TextStyle::Body), TextRole::Secondary)};
        if (!m_look.hint.isEmpty()) {
            auto* hint = makeLabel(m_look.hint, Typography::font(TextStyle::Caption), TextRole::Secondary);
            hint->setWordWrap(true);
            hint->setAlignment(Qt::AlignCenter);
            items << hint;
        }
        m_content = centeredColumn(this, items);
    } else if (const auto& error = m_state->downloadError()) {
        auto* icon = new QLabel;
        icon->setPixmap(Icons::pixmap(QStringLiteral("exclamationmark.triangle.fill"), AppTheme::accent(), 34, devicePixelRatioF()));
        auto* text = makeLabel(*error, Typography::font(TextStyle::Body), TextRole::Secondary);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        text->setMaximumWidth(420);
        auto* retry = new AppButton(QStringLiteral("Erneut versuchen"), true);
        connect(retry, &QPushButton::clicked, this, [this] { retryLoading(); });
        m_content = centeredColumn(this, {icon, text, retry});
    } else {
        // Neither copy, download nor error, as before the first show: a blank widget holds the
        // place.
        m_content = new QWidget(this);
    }
    m_body->addWidget(m_content);
}

void presentFileSheet(QWidget* parent, FileSheet* sheet, const QString& title)
{
    QDialog* dialog = presentSheet(parent, sheet, title, QSize(820, 900));
    QObject::connect(sheet, &FileSheet::doneRequested, dialog, &QDialog::accept);
}
