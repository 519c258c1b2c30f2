#pragma once

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QStackedWidget;

// What the menu shows depends on: the user, the profile's congregation and
// the two rights that open the administration.
struct MenuContext {
    QString userId;
    std::optional<QString> churchId;
    bool canEditChurchDetails = false;
    bool canManageMembers = false;
};

enum class MenuDestination { Profile, JoinCongregation, ManageCongregation, Help, Feedback, CongregationInfo };

struct MenuCard {
    QString icon;
    QString title;
    MenuDestination destination;
    qreal fadeInDelay; // seconds
};

// One card of the menu grid: a round plate with the symbol above the title,
// both at the bottom left of a rounded card.
class MenuItemCard : public QAbstractButton {
    Q_OBJECT
public:
    MenuItemCard(const QString& icon, const QString& title, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    const QString& icon() const { return m_icon; }
    // Where the symbol's round plate is drawn: the same place on every card.
    QRectF plateRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_icon;
};

// The screen of the destination "Menü": a heading, a grid of cards that open
// the account and congregation screens, help and feedback on the menu's own
// stack, and the version line.
class MenuView : public QWidget {
    Q_OBJECT
public:
    // The cards for a context, in grid order.
    static QList<MenuCard> cards(const MenuContext& context);
    // "Vantorell · Version " and the app's version text, or "1.0".
    static QString versionLine(const QVariant& shortVersion);

    explicit MenuView(QWidget* parent = nullptr);

    // Rebuilds the grid when the cards change.
    void setContext(const MenuContext& context);
    const MenuContext& context() const { return m_context; }

    QList<MenuItemCard*> cardButtons() const { return m_cards; }
    // Pushes a destination's screen onto the menu's stack.
    void open(MenuDestination destination);
    int depth() const;
    QWidget* topScreen() const;

public slots:
    // Pops the top screen; false on the menu itself. A pushed screen with a
    // signal closeRequested() closes through it as well.
    bool goBack();

private:
    void rebuildCards();

    MenuContext m_context;
    QList<MenuCard> m_shownCards;
    QStackedWidget* m_stack;
    QWidget* m_grid;
    QList<MenuItemCard*> m_cards;
};
