/*
 * Builds the menu from a MenuContext: cards() turns the congregation and rights into a list,
 * rebuildCards() makes one MenuItemCard per entry, and a private grid widget lays them out by
 * width. A click runs open(), which builds the destination's screen from the context held at that
 * moment and pushes it onto m_stack. The menu's own page stays at index 0 of that stack, and
 * depth(), goBack() and topScreen() rely on it. setContext() stores a new context at once but
 * rebuilds the cards only when the destinations differ.
 */
#include "views/menu/MenuView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/DesktopLayout.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "core/utilities/MacWindowCommands.h"
#include "views/components/Controls.h"
#include "views/components/Motion.h"
#include "views/menu/AppHelpView.h"
#include "views/shell/ContentView.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <cmath>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

constexpr int gridSpacing = 14;
constexpr int cardMinimumWidth = 180;
constexpr int cardMaximumWidth = 280;
constexpr int cardMinimumHeight = 130;

// Lays its children out as an adaptive grid: as many columns of 180 to 280
// points as fit, 14 points apart, from the leading edge.
class AdaptiveGrid : public QWidget {
public:
    using QWidget::QWidget;

    bool hasHeightForWidth() const override { return true; }
    // Five cards at width 600 make three columns and two rows; with both rows at the minimum the
    // result is 130 + 130 + 14 = 274. Without cards it is 0, as the gap count of -1 would make it
    // negative.
    int heightForWidth(int width) const override
    {
        const QList<int> rows = rowHeights(width);
        int height = 0;
        for (int row : rows)
            height += row;
        return rows.isEmpty() ? 0 : height + (rows.size() - 1) * gridSpacing;
    }
    QSize sizeHint() const override { return {cardMaximumWidth * 2 + gridSpacing, heightForWidth(600)}; }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }
    // A new or removed card can change the number of rows, so the layout around the grid has to
    // ask for its height again.
    void childEvent(QChildEvent* event) override
    {
        QWidget::childEvent(event);
        if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved)
            updateGeometry();
    }

private:
    // Children come back in the order they were created, so rebuildCards() decides the grid order.
    // Any other widget given this parent would take a cell too.
    QList<QWidget*> cards() const { return findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly); }
    static int columnCount(int width)
    {
        // n columns need n * 180 + (n - 1) * 14 points; one more gap on both sides makes this a
        // plain division. Width 568 gives 582 / 194 = 3 columns, width 567 only 2. qMax keeps one
        // column, and the divisor above zero, when the width is below 180.
        return qMax(1, (width + gridSpacing) / (cardMinimumWidth + gridSpacing));
    }
    static int cardWidth(int width, int columns)
    {
        // The gaps come off first: at 568 points, (568 - 28) / 3 = 180. The cap of 280 takes
        // effect only with a single column, because a second one fits from 374 points on and two
        // reach at most 276 each.
        return qMin(cardMaximumWidth, (width - (columns - 1) * gridSpacing) / columns);
    }
    // A row is as high as its highest card (a title may take two lines).
    QList<int> rowHeights(int width) const
    {
        const QList<QWidget*> items = cards();
        const int columns = columnCount(width);
        const int cardW = cardWidth(width, columns);
        QList<int> rows;
        for (int i = 0; i < items.size(); ++i) {
            if (i % columns == 0)
                rows << cardMinimumHeight;
            rows.last() = qMax(rows.last(), items[i]->heightForWidth(cardW));
        }
        return rows;
    }
    void place()
    {
        const QList<QWidget*> items = cards();
        const int columns = columnCount(width());
        const int cardW = cardWidth(width(), columns);
        const QList<int> rows = rowHeights(width());
        // Rows start at the leading edge, in line with the heading.
        const int left = 0;
        int top = 0;
        for (int i = 0; i < items.size(); ++i) {
            const int row = i / columns;
            if (i > 0 && i % columns == 0)
                top += rows[row - 1] + gridSpacing;
            items[i]->setGeometry(left + (i % columns) * (cardW + gridSpacing), top, cardW, rows[row]);
        }
    }
};

// The screen has no parent yet; open() puts it into a page, which then owns it. Each destination
// needs a case here, since open() reads the returned pointer straight away.
QWidget* buildDestination(MenuDestination destination, const MenuContext& context)
{
    const ScreenContext screen{context.userId, context.churchId.value_or(QString())};
    switch (destination) {
    case MenuDestination::Profile:
        return ShellScreens::build(ShellScreen::Profile, screen);
    case MenuDestination::JoinCongregation:
        return ShellScreens::build(ShellScreen::Congregations, screen);
    case MenuDestination::ManageCongregation:
        return ShellScreens::build(ShellScreen::CongregationManagement, screen);
    case MenuDestination::Help:
        return new AppHelpView;
    case MenuDestination::Feedback:
        return ShellScreens::build(ShellScreen::Feedback, screen);
    case MenuDestination::CongregationInfo:
        return ShellScreens::build(ShellScreen::CongregationInfo, screen);
    }
    return nullptr;
}

} // namespace

MenuItemCard::MenuItemCard(const QString& icon, const QString& title, QWidget* parent)
    : QAbstractButton(parent)
    , m_icon(icon)
{
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
    BouncyButtonStyle::apply(this);
}

QSize MenuItemCard::sizeHint() const
{
    return {cardMaximumWidth, cardMinimumHeight};
}

QSize MenuItemCard::minimumSizeHint() const
{
    return {cardMinimumWidth, cardMinimumHeight};
}

namespace {

// Measuring and painting share this font; with two different ones the computed height would no
// longer fit the wrapped title.
QFont cardTitleFont()
{
    QFont font = Typography::systemFont(15, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.2);
    return font;
}

// The card's inner margin, icon plate, gap and shadow room around the title.
constexpr int cardPadding = 18;
constexpr int iconPlate = 46;
constexpr int iconGap = 16;
constexpr int shadowRoom = 5;

} // namespace

int MenuItemCard::heightForWidth(int width) const
{
    // A card 190 points wide leaves 190 - 2 - 36 = 152 for the title. The height of 1000 is only a
    // generous bound for the wrapped text.
    const QRectF title = QFontMetricsF(cardTitleFont())
                             .boundingRect(QRectF(0, 0, width - 2 - 2 * cardPadding, 1000), Qt::TextWordWrap, text());
    // Everything but the title takes 5 + 36 + 46 + 16 = 103 points, so a title up to 27 high fits
    // the minimum of 130, and one of 36 gives 139. Rounding up keeps the last line from being cut.
    return qMax(cardMinimumHeight,
                int(std::ceil(shadowRoom + 2 * cardPadding + iconPlate + iconGap + title.height())));
}

QRectF MenuItemCard::plateRect() const
{
    const QRectF card = QRectF(rect()).adjusted(1, 1, -1, -4);
    const QRectF content = card.adjusted(cardPadding, cardPadding, -cardPadding, -cardPadding);
    // The plate keeps one place at the top of every card, so the symbols of
    // a row line up whatever the titles' lengths.
    return QRectF(content.left(), content.top(), iconPlate, iconPlate);
}

void MenuItemCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half points centre the outline on whole pixels, which keeps it sharp at normal scale.
    // The larger inset below leaves room for the shadow, which is the same shape moved down by 3.
    const QRectF card = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -4.5);
    QPainterPath shape;
    shape.addRoundedRect(card, 18, 18);
    p.fillPath(shape.translated(0, 3), QColor(0, 0, 0, AppTheme::isDark() ? 40 : 10));
    p.fillPath(shape, AppTheme::elevatedSurface());
    // A hairline that stands out from the page in light and dark.
    p.setPen(QPen(AppTheme::separator(), 1));
    p.drawPath(shape);

    const QFont font = cardTitleFont();
    const QRectF plate = plateRect();
    const QRectF content = QRectF(rect()).adjusted(1 + cardPadding, 1 + cardPadding, -1 - cardPadding,
                                                   -4 - cardPadding);
    // The title starts below the plate and wraps (two lines for long names).
    const QRectF titleRect(content.left(), plate.bottom() + iconGap, content.width(),
                           content.bottom() - plate.bottom() - iconGap);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::surface());
    p.drawEllipse(plate);
    const QPixmap symbol = Icons::pixmap(m_icon, AppTheme::accent(), 20, devicePixelRatioF());
    p.drawPixmap(QPointF(plate.center().x() - 10, plate.center().y() - 10), symbol);
    p.setFont(font);
    p.setPen(AppTheme::textDark());
    // Without the flag Qt::TextShowMnemonic the "&" in "Hilfe & Support" is drawn as it stands.
    p.drawText(titleRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text());
}

// Gives four cards without a congregation, five with one, and six if either right is held as well;
// a right without a congregation adds nothing. The delays grow along the list, so the cards fade
// in one after the other.
QList<MenuCard> MenuView::cards(const MenuContext& context)
{
    const bool hasChurch = context.churchId.has_value();
    QList<MenuCard> list{
        {QStringLiteral("person.crop.circle.fill"), QStringLiteral("Mein Profil"), MenuDestination::Profile, 0.15},
        {QStringLiteral("building.columns.fill"), QStringLiteral("Gemeinde beitreten"),
         MenuDestination::JoinCongregation, 0.2},
    };
    if ((context.canEditChurchDetails || context.canManageMembers) && hasChurch)
        list.append({QStringLiteral("building.2.crop.circle.fill"), QStringLiteral("Gemeinde verwalten"),
                     MenuDestination::ManageCongregation, 0.25});
    list.append({QStringLiteral("questionmark.circle.fill"), QStringLiteral("Hilfe & Support"), MenuDestination::Help,
                 0.3});
    list.append({QStringLiteral("bubble.left.fill"), QStringLiteral("Feedback"), MenuDestination::Feedback, 0.32});
    if (hasChurch)
        list.append({QStringLiteral("info.circle.fill"), QStringLiteral("Über deine Gemeinde"),
                     MenuDestination::CongregationInfo, 0.35});
    return list;
}

QString MenuView::versionLine(const QVariant& shortVersion)
{
    // Only a non-empty QString is taken; a QVariant that holds a number or nothing falls back to
    // 1.0.
    const bool isText = shortVersion.typeId() == QMetaType::QString && !shortVersion.toString().isEmpty();
    return QStringLiteral("Vantorell · Version ") + (isText ? shortVersion.toString() : QStringLiteral("1.0"));
}

MenuView::MenuView(QWidget* parent)
    : QWidget(parent)
    , m_stack(new QStackedWidget(this))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_stack);
    fillWithThemedBackground(this);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);

    auto* column = new QWidget;
    column->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 16, 0, 24);
    layout->setSpacing(28);

    // The heading's two lines sit at the leading edge, in line with the
    // grid's first column.
    auto* heading = new QWidget;
    heading->setObjectName(QStringLiteral("menuHeading"));
    auto* headingLines = new QVBoxLayout(heading);
    headingLines->setSpacing(6);
    headingLines->setContentsMargins(0, 0, 0, 0);
    QFont titleFont = Typography::systemFont(32, QFont::Bold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    headingLines->addWidget(makeLabel(QStringLiteral("Menü"), titleFont, TextRole::Primary), 0, Qt::AlignLeft);
    headingLines->addWidget(makeLabel(QStringLiteral("Konto-Einstellungen & Gemeinde-Services"),
                                      Typography::systemFont(14), TextRole::Secondary),
                            0, Qt::AlignLeft);
    FadeSlideInModifier::apply(heading, 0.1);
    auto* headingRow = new QHBoxLayout;
    headingRow->setContentsMargins(24, 0, 24, 0);
    headingRow->addWidget(heading, 0, Qt::AlignLeft);
    layout->addLayout(headingRow);

    m_grid = new AdaptiveGrid;
    auto* gridRow = new QHBoxLayout;
    gridRow->setContentsMargins(24, 0, 24, 0);
    gridRow->addWidget(m_grid);
    layout->addLayout(gridRow);

    layout->addWidget(makeLabel(versionLine(QCoreApplication::applicationVersion()),
                                  Typography::font(TextStyle::Footnote), TextRole::Secondary),
                      0, Qt::AlignHCenter);
    layout->addStretch();
    scroll->setWidget(column);

    // The menu's own column is at most 1000 points wide.
    auto* root = new QWidget;
    root->setAutoFillBackground(false);
    auto* rootLayout = new QVBoxLayout(root);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    rootLayout->addWidget(desktopContentWidth(scroll, 1000));
    m_stack->addWidget(root);
    // m_context still has its defaults here, so the grid starts with the four cards that need no
    // congregation.
    rebuildCards();
}

void MenuView::setContext(const MenuContext& context)
{
    // Stored before the comparison: open() reads m_context, so a new user or congregation id
    // reaches the next screen even if the cards stay.
    m_context = context;
    const QList<MenuCard> next = cards(context);
    // Comparing destinations is enough, because cards() gives each one a fixed icon, title and
    // delay. Lists of different length count as different.
    const bool same = std::equal(next.begin(), next.end(), m_shownCards.begin(), m_shownCards.end(),
                                 [](const MenuCard& a, const MenuCard& b) { return a.destination == b.destination; });
    if (!same)
        rebuildCards();
}

void MenuView::rebuildCards()
{
    // Deleted at once and not with deleteLater(): the grid finds its cards among its children and
    // would still give the old ones a cell.
    qDeleteAll(m_cards);
    m_cards.clear();
    m_shownCards = cards(m_context);
    for (const MenuCard& card : std::as_const(m_shownCards)) {
        auto* button = new MenuItemCard(card.icon, card.title, m_grid);
        FadeSlideInModifier::apply(button, card.fadeInDelay);
        const MenuDestination destination = card.destination;
        connect(button, &QAbstractButton::clicked, this, [this, destination] { open(destination); });
        button->show();
        m_cards.append(button);
    }
    m_grid->updateGeometry();
    // If the grid keeps its size, no resize event comes by itself and the new cards would stay
    // unplaced. This one makes the grid run place() now.
    QResizeEvent resize(m_grid->size(), m_grid->size());
    QCoreApplication::sendEvent(m_grid, &resize);
}

void MenuView::open(MenuDestination destination)
{
    QWidget* screen = buildDestination(destination, m_context);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The signal is looked up by name at run time, so a screen need not have it. A screen that
    // does must declare it without arguments to be found.
    if (screen->metaObject()->indexOfSignal("closeRequested()") >= 0)
        connect(screen, SIGNAL(closeRequested()), this, SLOT(goBack()));
    // A screen with a navigation bar of its own (and its own way back) gets
    // no second one above it.
    if (screen->property("ownNavigationBar").toBool()) {
        layout->addWidget(screen, 1);
        m_stack->addWidget(page);
        m_stack->setCurrentWidget(page);
        return;
    }
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 8, 12, 8);
    auto* back = new QPushButton(Icons::icon(QStringLiteral("chevron.left"), AppTheme::accent()),
                                 QStringLiteral("Zurück"));
    back->setFlat(true);
    back->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }")
                            .arg(AppTheme::accent().name()));
    connect(back, &QPushButton::clicked, this, &MenuView::goBack);
    bar->addWidget(back);
    bar->addStretch();
    bar->addWidget(makeLabel(screen->windowTitle(), Typography::font(TextStyle::Headline), TextRole::Primary));
    bar->addStretch();
    // Balances the back button on the left, so that the title is centred in the whole bar.
    bar->addSpacing(back->sizeHint().width());
    layout->addLayout(bar);
    layout->addWidget(screen, 1);
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
}

bool MenuView::goBack()
{
    if (m_stack->count() <= 1)
        return false;
    QWidget* top = m_stack->widget(m_stack->count() - 1);
    m_stack->removeWidget(top);
    // removeWidget() only takes the page out of the stack. Deletion waits for the event loop,
    // because the call may come from the page's own back button or its screen's closeRequested(),
    // while that signal is still being delivered.
    top->deleteLater();
    m_stack->setCurrentIndex(m_stack->count() - 1);
    return true;
}

int MenuView::depth() const
{
    return m_stack->count() - 1;
}

QWidget* MenuView::topScreen() const
{
    QWidget* page = m_stack->currentWidget();
    if (depth() == 0)
        return page;
    // A pushed page is only a wrapper whose layout ends with the real screen, after the bar if
    // there is one. open() must therefore add the screen last.
    QLayout* layout = page->layout();
    return layout->itemAt(layout->count() - 1)->widget();
}
