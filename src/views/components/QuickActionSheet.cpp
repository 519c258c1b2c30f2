/*
 * Builds the dialog in which the user picks an attachment or special message, and hands the choice
 * to a callback. quickActionInfo is the table that turns an action into its id, caption, symbol
 * and colour; the sheet and the painting of its buttons both read from it. The constructor cuts
 * the caller's list into rows of four and wires each button's click to the callback, followed by
 * accept(). A sheet object yields one choice at most, so the next choice needs a new one.
 */
#include "views/components/QuickActionSheet.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "views/components/Controls.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The round button of a tile: the symbol on a 54-point disc of the action's
// colour.
class TileButton : public QAbstractButton {
public:
    explicit TileButton(QuickActionType type)
        : m_type(type)
    {
        setFixedSize(54, 54);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Looked up at each paint rather than stored, so the disc and the symbol take the colour
        // of the appearance current at that moment.
        const QColor color = quickActionInfo(m_type).color;
        p.setPen(Qt::NoPen);
        // Pressed is tested before hover: a button held down is usually under the mouse too, so
        // the other order would hide the pressed shade.
        p.setBrush(AppTheme::withOpacity(color, isDown() ? 0.32 : underMouse() ? 0.26 : 0.2));
        p.drawEllipse(QRectF(rect()));
        if (hasFocus()) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(color, 1.5));
            p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
        // The 24-point symbol in the 54-point disc leaves (54 - 24) / 2 = 15 on each side; a
        // change of either size has to change this offset too.
        p.drawPixmap(15, 15, Icons::pixmap(quickActionInfo(m_type).symbol, color, 24, devicePixelRatioF()));
    }

private:
    QuickActionType m_type;
};

} // namespace

QuickActionInfo quickActionInfo(QuickActionType type)
{
    switch (type) {
    case QuickActionType::PhotoVideo:
        return {QStringLiteral("photoVideo"), QStringLiteral("Foto/Video"), QStringLiteral("photo.on.rectangle"),
                AppTheme::system(SystemColor::Blue)};
    case QuickActionType::Document:
        return {QStringLiteral("document"), QStringLiteral("Dokument"), QStringLiteral("doc.text"),
                AppTheme::system(SystemColor::Indigo)};
    case QuickActionType::MentionUser:
        return {QStringLiteral("mentionUser"), QStringLiteral("@Person"), QStringLiteral("at"),
                AppTheme::system(SystemColor::Green)};
    case QuickActionType::LinkChannel:
        return {QStringLiteral("linkChannel"), QStringLiteral("Kanal"), QStringLiteral("number"), AppTheme::accent()};
    case QuickActionType::Poll:
        return {QStringLiteral("poll"), QStringLiteral("Umfrage"), QStringLiteral("checklist"), AppTheme::accent()};
    case QuickActionType::Event:
        return {QStringLiteral("event"), QStringLiteral("Ereignis"), QStringLiteral("calendar.badge.plus"),
                AppTheme::system(SystemColor::Red)};
    case QuickActionType::Location:
        return {QStringLiteral("location"), QStringLiteral("Standort"), QStringLiteral("location.fill"),
                AppTheme::system(SystemColor::Teal)};
    case QuickActionType::Todo:
        return {QStringLiteral("todo"), QStringLiteral("To-Do"), QStringLiteral("checklist.checked"),
                AppTheme::system(SystemColor::Purple)};
    }
    // Reached only by a value outside the enumeration; the result then has empty texts and an
    // invalid colour. The switch has no default case, so a compiler can warn when a new action
    // lacks its entry.
    return {};
}

QList<QuickActionType> allQuickActions()
{
    return {QuickActionType::PhotoVideo, QuickActionType::Document, QuickActionType::MentionUser,
            QuickActionType::LinkChannel, QuickActionType::Poll,     QuickActionType::Event,
            QuickActionType::Location,   QuickActionType::Todo};
}

QuickActionSheet::QuickActionSheet(const QList<QuickActionType>& actions,
                                   std::function<void(QuickActionType)> onSelect, QWidget* parent)
    : QDialog(parent)
    , m_onSelect(std::move(onSelect))
{
    setWindowTitle(QStringLiteral("Aktion auswählen"));
    setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 0, 24, 24);
    column->setSpacing(16);

    QLabel* title = makeLabel(QStringLiteral("Aktion auswählen"), Typography::font(TextStyle::Headline));
    title->setAlignment(Qt::AlignHCenter);
    title->setContentsMargins(0, 28, 0, 4);
    column->addWidget(title);

    // Eight actions give two rows of four, six give a row of four and one of two, and an empty
    // list leaves just the title. A full row needs 4 × 84 + 3 × 24 = 408 points, or 456 with the
    // side margins.
    for (const QList<QuickActionType>& actionsOfRow : chunked(actions, 4)) {
        auto* rowWidget = new QWidget;
        rowWidget->setObjectName(QStringLiteral("quickActionRow"));
        auto* row = new QHBoxLayout(rowWidget);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(24);
        for (QuickActionType type : actionsOfRow) {
            const QuickActionInfo info = quickActionInfo(type);
            // Every tile has one width, so the columns line up from row to row
            // whatever the length of the captions.
            auto* tileWidget = new QWidget;
            tileWidget->setFixedWidth(84);
            auto* tile = new QVBoxLayout(tileWidget);
            tile->setContentsMargins(0, 0, 0, 0);
            tile->setSpacing(6);
            auto* button = new TileButton(type);
            button->setObjectName(info.id);
            button->setAccessibleName(info.title);
            connect(button, &QAbstractButton::clicked, this, [this, type] {
                // The flag is set before the callback runs, so a second click that arrives while
                // the callback is still busy, for instance in a nested event loop, cannot choose
                // again.
                if (m_chosen)
                    return;
                m_chosen = true;
                if (m_onSelect)
                    m_onSelect(type);
                accept();
            });
            tile->addWidget(button, 0, Qt::AlignHCenter);
            QLabel* caption = makeLabel(info.title, Typography::font(TextStyle::Caption));
            caption->setAlignment(Qt::AlignHCenter);
            caption->setWordWrap(true);
            tile->addWidget(caption);
            row->addWidget(tileWidget);
        }
        // Takes the spare width, which keeps the tiles of a short last row at the left, under the
        // columns above.
        row->addStretch(1);
        column->addWidget(rowWidget);
    }
    column->addStretch(1);
}
