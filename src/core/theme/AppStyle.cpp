#include "core/theme/AppStyle.h"

#include "core/Settings.h"
#include "core/theme/AppTheme.h"
#include "core/theme/Typography.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>

#include <functional>

namespace {

// Fusion, except that a push button never becomes a dialog's default just by
// taking focus: only the button a screen names as default reacts to Return
// and is drawn filled, so a "Fertig" or "Abbrechen" in a sheet keeps its look.
class DesktopStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    using QProxyStyle::polish;
    void polish(QWidget* widget) override
    {
        QProxyStyle::polish(widget);
        if (auto* button = qobject_cast<QPushButton*>(widget); button && !button->isDefault())
            button->setAutoDefault(false);
    }

    // Every menu bar and tool bar asks for its overflow arrow when it is
    // made, and the base style reads it from an image file, which scans the
    // image format plugins: part of the window's first frame, for a button
    // that shows only when the bar overflows. The icon is read when it is
    // first drawn or measured instead.
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option, const QWidget* widget) const override
    {
        if (standardIcon == SP_ToolBarHorizontalExtensionButton || standardIcon == SP_ToolBarVerticalExtensionButton) {
            const QPointer<const QStyle> base(baseStyle());
            const Qt::LayoutDirection direction = widget ? widget->layoutDirection() : QGuiApplication::layoutDirection();
            return QIcon(new DeferredIconEngine([base, standardIcon, direction] {
                if (!base)
                    return QIcon();
                QStyleOption rtl;
                rtl.direction = direction;
                return base->standardIcon(standardIcon, &rtl, nullptr);
            }));
        }
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    }

private:
    // An icon made by `load` on first use.
    class DeferredIconEngine : public QIconEngine {
    public:
        explicit DeferredIconEngine(std::function<QIcon()> load)
            : m_load(std::move(load))
        {
        }
        void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
        {
            icon().paint(painter, rect, Qt::AlignCenter, mode, state);
        }
        QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
        {
            return icon().pixmap(size, mode, state);
        }
        QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
        {
            return icon().pixmap(size, scale, mode, state);
        }
        QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
        {
            return icon().actualSize(size, mode, state);
        }
        QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
        {
            return icon().availableSizes(mode, state);
        }
        bool isNull() override { return false; }
        QString key() const override { return QStringLiteral("brisvaner.deferred"); }
        QIconEngine* clone() const override
        {
            auto* copy = new DeferredIconEngine(m_load);
            copy->m_icon = m_icon;
            return copy;
        }

    private:
        const QIcon& icon()
        {
            if (m_load) {
                m_icon = m_load();
                m_load = {};
            }
            return m_icon;
        }
        std::function<QIcon()> m_load;
        QIcon m_icon;
    };
};

QString css(const QColor& c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// The desktop's own appearance, read once from the platform palette before
// the app's palette replaces it.
Appearance platformAppearance()
{
    static const Appearance platform = QGuiApplication::palette().color(QPalette::Window).lightness() < 128
        ? Appearance::Dark
        : Appearance::Light;
    return platform;
}

Appearance appearanceFromSetting()
{
    const QString value = Settings::shared().value(AppStyle::appearanceKey).toString();
    if (value == u"dark")
        return Appearance::Dark;
    if (value == u"light")
        return Appearance::Light;
    return platformAppearance();
}

void refresh(QApplication& app)
{
    AppTheme::setAppearance(appearanceFromSetting());
    app.setPalette(AppStyle::palette());
    app.setStyleSheet(AppStyle::styleSheet());
}

} // namespace

namespace AppStyle {

QPalette palette()
{
    const QColor text = AppTheme::textDark();
    const QColor secondary = AppTheme::textSecondary();
    QPalette p;
    p.setColor(QPalette::Window, AppTheme::background());
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, AppTheme::surface());
    p.setColor(QPalette::AlternateBase, AppTheme::elevatedSurface());
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, AppTheme::surface());
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, AppTheme::system(SystemColor::Red));
    p.setColor(QPalette::Highlight, AppTheme::accent());
    p.setColor(QPalette::HighlightedText, AppTheme::onAccent());
    p.setColor(QPalette::Link, AppTheme::accent());
    p.setColor(QPalette::LinkVisited, AppTheme::accent());
    p.setColor(QPalette::PlaceholderText, secondary);
    p.setColor(QPalette::ToolTipBase, AppTheme::elevatedSurface());
    p.setColor(QPalette::ToolTipText, text);
    const QColor separator = AppTheme::separator();
    p.setColor(QPalette::Light, AppTheme::elevatedSurface());
    p.setColor(QPalette::Midlight, separator.lighter(110));
    p.setColor(QPalette::Mid, separator);
    p.setColor(QPalette::Dark, separator.darker(130));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0, 60));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, secondary);
    p.setColor(QPalette::Disabled, QPalette::Highlight, separator);
    return p;
}

QString styleSheet()
{
    const QString text = css(AppTheme::textDark());
    const QString secondary = css(AppTheme::textSecondary());
    const QString surface = css(AppTheme::surface());
    const QString elevated = css(AppTheme::elevatedSurface());
    const QString separator = css(AppTheme::separator());
    const QString accent = css(AppTheme::accent());
    const QString accentSoft = css(AppTheme::withOpacity(AppTheme::accent(), 0.18));
    const QString hover = css(AppTheme::withOpacity(AppTheme::textDark(), 0.06));
    // A disabled primary button: grey, not a paler orange, so its text stays
    // readable.
    const QString disabledFill = css(AppTheme::system(SystemColor::Gray5));
    return QStringLiteral(R"(
QToolTip { color: %1; background: %4; border: 1px solid %5; border-radius: 6px; padding: 4px 8px; }
QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox, QDoubleSpinBox, QDateTimeEdit, QDateEdit, QTimeEdit {
    background: %3; color: %1; border: 1px solid %5; border-radius: 10px; padding: 6px 10px;
    selection-background-color: %6; selection-color: black; }
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QSpinBox:focus { border: 1px solid %6; }
QLineEdit[frame="false"] { border: none; }
QDateTimeEdit::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 18px; border: none; background: transparent; }
QDateTimeEdit::down-arrow { image: url(:/icons/field-chevron-down.svg); width: 12px; height: 12px; }
QLineEdit[appField="true"] { border-radius: 14px; padding: 0px 16px; border: 1px solid %5; }
QPushButton { background: %3; color: %1; border: 1px solid %5; border-radius: 10px; padding: 7px 16px; }
QPushButton:hover { background: %8; }
QPushButton:pressed { background: %7; }
QPushButton:default, QPushButton[primary="true"] { background: %6; color: black; border: none; }
QPushButton:disabled { color: %2; }
QPushButton:default:disabled, QPushButton[primary="true"]:disabled { background: %9; color: %2; border: none; }
QScrollArea { background: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }
QScrollBar::handle:vertical { background: %5; border-radius: 3px; min-height: 32px; }
QScrollBar::handle:horizontal { background: %5; border-radius: 3px; min-width: 32px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QMenu { background: %4; color: %1; border: 1px solid %5; border-radius: 10px; padding: 6px; }
QMenu::item { padding: 6px 18px; border-radius: 6px; }
QMenu::item:selected { background: %7; }
QMenu::item:disabled { color: %2; background: transparent; }
QMenuBar::item:disabled { color: %2; }
QMenu::separator { height: 1px; background: %5; margin: 4px 8px; }
)")
        .arg(text, secondary, surface, elevated, separator, accent, accentSoft, hover, disabledFill);
}

void styleTextField(QLineEdit* field)
{
    field->setProperty("appField", true);
    field->setFont(Typography::systemFont(16));
    field->setFixedHeight(52);
}

namespace {

// Members' texts (names, titles, places, messages) reach labels all over the
// app. A QLabel left at Qt::AutoText reads a text that looks like markup as
// rich text, so "<b>Probe</b>" would show bold and a crafted one could show
// pictures or links. Every label that has not chosen a format becomes plain
// before it is first shown; labels that show markup on purpose say
// Qt::RichText themselves and escape what they insert.
class PlainTextLabelGuard : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Polish) {
            if (auto* label = qobject_cast<QLabel*>(watched); label && label->textFormat() == Qt::AutoText)
                label->setTextFormat(Qt::PlainText);
        }
        return false;
    }
};

} // namespace

void installPlainTextLabels(QApplication& app)
{
    static QPointer<PlainTextLabelGuard> guard;
    if (!guard) {
        guard = new PlainTextLabelGuard(&app);
        app.installEventFilter(guard);
    }
}

void apply(QApplication& app)
{
    applyStyle(app);
    applyFont(app);
}

void applyFont(QApplication& app)
{
    app.setFont(Typography::font(TextStyle::Body));
}

void applyStyle(QApplication& app)
{
    installPlainTextLabels(app);
    platformAppearance(); // read before the first palette of our own
    QApplication::setStyle(new DesktopStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    refresh(app);
    static QMetaObject::Connection connection;
    QObject::disconnect(connection);
    connection = QObject::connect(&Settings::shared(), &Settings::changed, &app, [&app](const QString& key) {
        if (key == appearanceKey)
            refresh(app);
    });
}

} // namespace AppStyle
