// The frame of the app as the Linux desktop shows it: the window's menus
// (signed out, so the commands are disabled), Qt's own dialogs and context
// menus in German, emoji in colour in labels, fields and buttons, the menu
// page at the window's minimum size and the feedback form with its send
// button disabled.
#include "app/DesktopIntegration.h"
#include "app/MainWindow.h"
#include "core/Settings.h"
#include "core/theme/AppStyle.h"
#include "core/theme/Typography.h"
#include "core/utilities/MacWindowCommands.h"
#include "views/menu/FeedbackView.h"
#include "views/shell/ContentView.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTranslator>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>

namespace {

// Serves as both interfaces at once and does nothing in its methods, so the controllers can run
// their usual calls without a back end. One object is shared by them and has to outlive them.
class NoServices : public SessionHooks, public ContentServices {
public:
    void startPermissionListener() override { }
    void stopPermissionListener() override { }
    void syncAllCaches() override { }
    void resetAllCaches() override { }
    void startMediaAutoSaver(const std::optional<QString>&) override { }
    void preloadAllContactAvatars() override { }
    void startUnreadListening(const QString&) override { }
    void markTabAsRead(int, const QString&) override { }
    void syncGroups(const QString&) override { }
    void syncEvents(const QString&, const QString&) override { }
    void preloadAllMedia(const QString&, const QString&) override { }
};

// Waits longer than a single layout pass needs, so that timers and transitions started on show can
// finish before the grab.
void settle()
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 1200)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Kept apart from save() because the rows of menus are composed pixmaps with no widget of their
// own to show.
bool write(const QPixmap& pixmap, const QDir& dir, const QString& name)
{
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    const bool ok = pixmap.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

bool save(QWidget& widget, const QDir& dir, const QString& name, QSize size)
{
    widget.resize(size);
    widget.show();
    settle();
    const bool ok = write(widget.grab(), dir, name);
    widget.hide();
    return ok;
}

// Popups side by side on the window's background.
QPixmap row(const QList<QWidget*>& popups)
{
    int width = 24;
    int height = 0;
    for (QWidget* popup : popups) {
        // Must come before the width is read, because a popup that was never shown has no useful
        // size yet.
        popup->adjustSize();
        // Each popup brings its own gap on the right, on top of the first 24 at the left. Widths
        // of 100 and 150 give 24 + 124 + 174 = 322, with the popups at x = 24 and x = 148.
        width += popup->width() + 24;
        height = qMax(height, popup->height());
    }
    // The extra 48 are 24 above and 24 below the tallest popup. Shorter ones are aligned at the
    // top.
    QPixmap canvas(width, height + 48);
    canvas.fill(QApplication::palette().color(QPalette::Window));
    QPainter painter(&canvas);
    int x = 24;
    for (QWidget* popup : popups) {
        painter.drawPixmap(x, 24, popup->grab());
        x += popup->width() + 24;
    }
    return canvas;
}

// The services are declared before the blocks that use them, so they outlive the controllers and
// windows made inside.
bool renderAppearance(const QDir& dir, const QString& suffix)
{
    bool ok = true;
    NoServices services;

    {
        // The menus of a window that shows the sign-in screen.
        RootController root(services, true);
        MainWindow window(root,
                          {[] { return new QLabel; }, [] { return new QLabel; },
                           [&services](ContentController*& controller) {
                               controller = new ContentController(services);
                               return new ContentView(controller);
                           }},
                          false);
        QList<QWidget*> menus;
        // Relies on the entries of the menu bar having a menu, since menu() is null for a plain
        // action and row() would follow that pointer.
        for (QAction* action : window.menuBar()->actions())
            menus << action->menu();
        // The menus belong to the window, so they are drawn inside the block in which it lives.
        ok &= write(row(menus), dir, QStringLiteral("desktop-menus-signed-out") + suffix);
    }

    {
        // Qt's own texts: a message box and the context menu of a field.
        QMessageBox box(QMessageBox::Question, QStringLiteral("Vantorell"),
                        QStringLiteral("Möchtest du den Entwurf verwerfen?"),
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        box.adjustSize();
        QLineEdit field(QStringLiteral("Text"));
        // The caller owns this menu. Declared after the field, it is destroyed before it.
        std::unique_ptr<QMenu> context(field.createStandardContextMenu());
        ok &= write(row({&box, context.get()}), dir, QStringLiteral("desktop-qt-texts") + suffix);
    }

    {
        // Emoji in colour wherever text is drawn.
        QWidget panel;
        auto* layout = new QVBoxLayout(&panel);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->setSpacing(14);
        // Includes a heart and a thumb with a skin tone, which consist of several code points and
        // have to be drawn as one sign.
        auto* label = new QLabel(QStringLiteral("Danke für den schönen Gottesdienst 😊🙏 Bis Sonntag! ❤️ 👍🏽 🎉"));
        label->setFont(Typography::font(TextStyle::Body));
        layout->addWidget(label);
        auto* title = new QLabel(QStringLiteral("Sommerfest 🌞 am 12. Juli"));
        title->setFont(Typography::font(TextStyle::Title2));
        layout->addWidget(title);
        auto* field = new QLineEdit(QStringLiteral("Wir freuen uns 🥳 und 🙌"));
        AppStyle::styleTextField(field);
        layout->addWidget(field);
        // Digits and # can begin a keycap emoji, so a careless font choice would draw them from
        // the emoji font. The second line shows them as ordinary text.
        auto* editor = new QPlainTextEdit(QStringLiteral("Reaktionen: 👍 ❤️ 😂 😮 😢 🙏\nText mit Ziffern 1, 2, 3 und # bleibt Text."));
        // Without a fixed height the editor would expand and take the space from the rows around
        // it.
        editor->setFixedHeight(80);
        layout->addWidget(editor);
        auto* reactions = new QHBoxLayout;
        for (const QString& reaction : {QStringLiteral("👍 3"), QStringLiteral("❤️ 12"), QStringLiteral("🙏 5")})
            reactions->addWidget(new QPushButton(reaction));
        reactions->addStretch();
        layout->addLayout(reactions);
        layout->addStretch();
        ok &= save(panel, dir, QStringLiteral("desktop-emoji") + suffix, QSize(640, 340));
    }

    {
        // The menu page in a window of the minimum size.
        auto* controller = new ContentController(services);
        // User, profile, rights and tab are set before the view exists, so it is built on the
        // finished state.
        controller->setUserId(QStringLiteral("demo-user"));
        controller->setProfile(ProfileSummary{QStringLiteral("Anna Berg"), QStringLiteral("gemeinde-1")});
        controller->setRights(true, false);
        controller->setSelectedTab(4);
        ContentView content(controller);
        ok &= save(content, dir, QStringLiteral("desktop-menu-minimum") + suffix, QSize(900, 640));
    }

    {
        // The feedback form in the detail column of a 1200 × 800 window,
        // before anything is typed.
        FeedbackView feedback(FeedbackForm::Environment{[] { return true; }, {}, {}, {}, {}, {}},
                              QStringLiteral("das Team deiner Gemeinde"));
        ok &= save(feedback, dir, QStringLiteral("desktop-feedback-empty") + suffix, QSize(920, 740));
    }
    return ok;
}

} // namespace

bool renderDesktopScreens(const QDir& dir)
{
    // Installed before any window is made, as Qt looks up many of its texts on creation. The
    // result may be null, which the end of the function allows for.
    QTranslator* translator = DesktopIntegration::installQtTranslations(*qApp);
    bool ok = true;
    for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
        Settings::shared().setValue(AppStyle::appearanceKey, appearance);
        QApplication::processEvents();
        ok &= renderAppearance(dir, QLatin1Char('-') + appearance);
    }
    // The translator is removed and deleted only after both appearances are drawn, so screens
    // rendered later in the same process do not inherit it.
    if (translator) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    return ok;
}
