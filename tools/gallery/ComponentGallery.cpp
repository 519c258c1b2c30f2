// The shared components with demo data, one PNG per group and appearance.
#include "ComponentGallery.h"

#include "core/Settings.h"
#include "core/theme/AppStyle.h"
#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "core/utilities/LinkPreview.h"
#include "views/components/AppEmptyState.h"
#include "views/components/CachedAvatarViews.h"
#include "views/components/ChannelJoinRequestRow.h"
#include "views/components/Controls.h"
#include "views/components/LinkDetectingMentionText.h"
#include "views/components/LinkPreviewCards.h"
#include "views/components/MemberRowView.h"
#include "views/components/Motion.h"
#include "views/components/QuickActionSheet.h"
#include "views/components/UploadProgressOverlay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>
#include <cstdio>

namespace {

// Demo pictures for a few ids; everything else has none.
class DemoAvatarSource : public AvatarImageSource {
public:
    // Pictures exist for just two ids, one person and one group. Any other id, the empty one
    // included, gets nullopt, so the avatar section shows the views both with and without a
    // picture.
    std::optional<QImage> loadAvatar(const QString& id) override
    {
        if (id != u"u-maria" && id != u"g-jugend")
            return std::nullopt;
        // A QImage made from a size starts with undefined pixels. That is harmless because the
        // opaque gradient below fills the whole rectangle before anything else is drawn.
        QImage image(120, 120, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(0, 0, 120, 120);
        gradient.setColorAt(0, id == u"u-maria" ? QColor(88, 86, 214) : QColor(52, 199, 89));
        gradient.setColorAt(1, id == u"u-maria" ? QColor(175, 82, 222) : QColor(48, 176, 199));
        p.fillRect(image.rect(), gradient);
        p.setBrush(QColor(255, 255, 255, 200));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(60, 48), 22, 22);
        // Reaches from y = 78 to y = 148 in an image 120 high, so the lower 28 rows are cut off
        // and what remains looks like shoulders under the round head.
        p.drawEllipse(QRectF(22, 78, 76, 70));
        return image;
    }
    // Answers with nullopt before it returns. A view that asks for a missing avatar has its result
    // at once, and the gallery needs no network and no longer wait.
    void fetchAndCacheAvatar(const QString&, const std::optional<QString>&, ImageCompletion completion) override
    {
        completion(std::nullopt);
    }
    void saveAvatar(const QImage&, const QString&) override {}
    // Like the avatar fetch, this completes inside the call and reports that there is no document.
    void readDocument(const QString&, const QString&, DocumentCompletion completion) override { completion(std::nullopt); }
};

// Runs the event loop for about 120 ms so that pending layouts, paints and timers get their turn.
// The time is checked between calls only, so a slow event handler can stretch the wait beyond
// that.
void settle()
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 120)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Writes one widget to name.png in dir and reports on standard output how it went. The directory
// must exist: QPixmap::save does not create it and returns false, which the callers pass on as
// their own result.
bool render(QWidget& widget, const QDir& dir, const QString& name)
{
    // A page is as high as its content needs at its width.
    widget.adjustSize();
    // The widget is shown before the first wait because Qt polishes it and activates its layouts
    // on show. Measuring earlier could use fonts and margins from before the style was applied.
    widget.show();
    settle();
    // adjustSize() limits a window to two thirds of the screen and does not settle the height of
    // wrapped text for good. Asking for the height at the final width lets a long page grow past
    // that limit. A 460 wide page stays 460 wide and changes in height alone.
    if (widget.hasHeightForWidth())
        widget.resize(widget.width(), widget.heightForWidth(widget.width()));
    // The resize has to be laid out again before the grab, otherwise the picture could show
    // children at their old places.
    settle();
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    widget.hide();
    return ok;
}

// A page of the gallery: the window background, a heading per section.
class Page : public QWidget {
public:
    // The width is fixed so that wrapped text can grow downwards only, which gives render() a
    // stable width to ask the height for.
    explicit Page(int width)
    {
        // Paints the palette's window colour behind the content, so the saved picture carries the
        // background of the current appearance.
        setAutoFillBackground(true);
        setFixedWidth(width);
        // The layout belongs to the page, and widgets added to it become children of the page. The
        // pages live on the stack of the render functions, so what they hold is deleted when such
        // a function returns.
        m_column = new QVBoxLayout(this);
        m_column->setContentsMargins(24, 24, 24, 24);
        m_column->setSpacing(14);
    }
    void heading(const QString& text)
    {
        QLabel* label = makeLabel(text, Typography::font(TextStyle::Caption, QFont::DemiBold), TextRole::Secondary);
        // Adds 8 pixels above the text to the column's spacing of 14, so a section starts 22
        // pixels below the previous one.
        label->setContentsMargins(0, 8, 0, 0);
        m_column->addWidget(label);
    }
    // With the default alignment the widget takes the full column, for example 460 - 2 * 24 = 412
    // pixels. Given AlignHCenter it keeps its preferred width and is centred. The page takes
    // ownership either way.
    void add(QWidget* widget, Qt::Alignment alignment = {}) { m_column->addWidget(widget, 0, alignment); }
    void add(QLayout* layout) { m_column->addLayout(layout); }

private:
    QVBoxLayout* m_column;
};

// Fills the four fields the rows are given here and leaves the rest at their defaults. The id also
// decides whether DemoAvatarSource has a picture for the user.
UserProfile demoUser(const QString& id, const QString& fullName, const QString& username)
{
    UserProfile user;
    user.id = id;
    user.fullName = fullName;
    user.username = username;
    user.role = QStringLiteral("member");
    return user;
}

// The colours and icons are looked up while the page is being built, so the appearance must be set
// before this is called. The suffix completes the file name, as in theme-dark.png.
bool renderTheme(const QDir& dir, const QString& suffix)
{
    Page page(560);
    page.heading(QStringLiteral("FARBEN"));
    auto* swatches = new QGridLayout;
    const QList<std::pair<QString, QColor>> colors{
        {QStringLiteral("primary"), AppTheme::primary()},         {QStringLiteral("background"), AppTheme::background()},
        {QStringLiteral("surface"), AppTheme::surface()},         {QStringLiteral("elevatedSurface"), AppTheme::elevatedSurface()},
        {QStringLiteral("separator"), AppTheme::separator()},     {QStringLiteral("textDark"), AppTheme::textDark()},
        {QStringLiteral("textSecondary"), AppTheme::textSecondary()}, {QStringLiteral("onAccent"), AppTheme::onAccent()},
    };
    for (int i = 0; i < colors.size(); ++i) {
        auto* chip = new AppCard;
        chip->setFixedSize(120, 56);
        const QColor color = colors[i].second;
        // The card takes a function instead of a colour. The lambda captures by value because
        // color is local to one pass of the loop, while the card paints later.
        chip->setFill([color] { return color; });
        // Two grid rows make up one visible row, the chip above and its name below. For i = 5 the
        // chip lands in row 2, column 1 and the label in row 3, column 1.
        swatches->addWidget(chip, (i / 4) * 2, i % 4);
        swatches->addWidget(makeLabel(colors[i].first, Typography::font(TextStyle::Caption2), TextRole::Secondary),
                            (i / 4) * 2 + 1, i % 4);
    }
    page.add(swatches);

    page.heading(QStringLiteral("SCHRIFTEN"));
    const QList<std::pair<QString, TextStyle>> styles{
        {QStringLiteral("Large Title"), TextStyle::LargeTitle}, {QStringLiteral("Title"), TextStyle::Title},
        {QStringLiteral("Title 2"), TextStyle::Title2},         {QStringLiteral("Title 3"), TextStyle::Title3},
        {QStringLiteral("Headline"), TextStyle::Headline},      {QStringLiteral("Body – Gottesdienst am Sonntag 🙏"), TextStyle::Body},
        {QStringLiteral("Subheadline"), TextStyle::Subheadline}, {QStringLiteral("Footnote"), TextStyle::Footnote},
        {QStringLiteral("Caption"), TextStyle::Caption},        {QStringLiteral("Caption 2"), TextStyle::Caption2},
    };
    // The label is set in the style it names, so a wrong size or weight stands out against its
    // neighbours.
    for (const auto& [text, style] : styles)
        page.add(makeLabel(text, Typography::font(style)));

    page.heading(QStringLiteral("SYMBOLE"));
    auto* icons = new QGridLayout;
    icons->setSpacing(10);
    const QStringList symbols{
        QStringLiteral("paperplane.fill"), QStringLiteral("calendar.badge.plus"), QStringLiteral("person.fill"),
        QStringLiteral("person.3.fill"), QStringLiteral("bubble.left.and.bubble.right.fill"), QStringLiteral("house.fill"),
        QStringLiteral("bell"), QStringLiteral("gearshape"), QStringLiteral("checkmark.circle.fill"),
        QStringLiteral("xmark.circle.fill"), QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("trash"),
        QStringLiteral("photo.on.rectangle"), QStringLiteral("doc.text"), QStringLiteral("location.fill"),
        QStringLiteral("lock.fill"), QStringLiteral("megaphone.fill"), QStringLiteral("building.columns"),
        QStringLiteral("magnifyingglass"), QStringLiteral("heart"), QStringLiteral("square.and.arrow.up"),
        QStringLiteral("envelope.fill"), QStringLiteral("phone.fill"), QStringLiteral("sparkles"),
    };
    for (int i = 0; i < symbols.size(); ++i) {
        auto* label = new QLabel;
        // One icon in three is tinted with the accent colour, to show that symbols take a colour.
        // As 12 columns divide evenly by 3, the tinted ones stand in columns 0, 3, 6 and 9 of both
        // rows.
        label->setPixmap(Icons::pixmap(symbols[i], i % 3 == 0 ? AppTheme::accent() : AppTheme::textDark(), 24, 1.0));
        label->setToolTip(symbols[i]);
        // Twelve icons to a row: the 24 symbols fill two rows, and number 13 goes to row 1, column
        // 1.
        icons->addWidget(label, i / 12, i % 12);
    }
    page.add(icons);
    return render(page, dir, QStringLiteral("theme-") + suffix);
}

// Shows the controls at rest. Nothing sends input to them, so hover, pressed and focus-driven
// states are not what these pictures are for.
bool renderControls(const QDir& dir, const QString& suffix)
{
    Page page(460);
    page.heading(QStringLiteral("SCHALTFLÄCHEN"));
    auto* primary = new AppButton(QStringLiteral("Beitrag veröffentlichen"), true);
    primary->setSymbol(QStringLiteral("paperplane.fill"));
    BouncyButtonStyle::apply(primary);
    page.add(primary);
    page.add(new AppButton(QStringLiteral("Abbrechen"), false));
    auto* plain = new QHBoxLayout;
    plain->addWidget(new QPushButton(QStringLiteral("Standard")));
    auto* deflt = new QPushButton(QStringLiteral("Speichern"));
    // Marks the button as default so that the style draws it differently from the plain one beside
    // it.
    deflt->setDefault(true);
    plain->addWidget(deflt);
    // Takes up the spare width, so the two buttons keep their natural size at the left edge.
    plain->addStretch(1);
    page.add(plain);

    page.heading(QStringLiteral("SEGMENTE"));
    page.add(new AnimatedSegmentedPicker({QStringLiteral("Chat"), QStringLiteral("Dateien"), QStringLiteral("Aufgaben")}, 1));

    page.heading(QStringLiteral("TEXTFELD"));
    // The first field stays empty because a placeholder is visible only without text. The second
    // has text and shows the same styling in its filled state.
    auto* field = new QLineEdit;
    field->setPlaceholderText(QStringLiteral("E-Mail-Adresse"));
    AppStyle::styleTextField(field);
    page.add(field);
    auto* filled = new QLineEdit(QStringLiteral("anna.beispiel@gemeinde.de"));
    AppStyle::styleTextField(filled);
    page.add(filled);

    page.heading(QStringLiteral("KARTE"));
    auto* card = new AppCard;
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 16, 16, 16);
    cardLayout->addWidget(makeLabel(QStringLiteral("Gemeindefest"), Typography::font(TextStyle::Headline)));
    QLabel* text = makeLabel(QStringLiteral("Samstag ab 14 Uhr im Gemeindehaus. Kuchenspenden sind willkommen! 🎉"),
                             Typography::font(TextStyle::Body), TextRole::Secondary);
    // A wrapping label makes the height of the card, and through the layouts that of the page,
    // depend on the width. This is the case for which render() resizes a second time.
    text->setWordWrap(true);
    cardLayout->addWidget(text);
    page.add(card);
    return render(page, dir, QStringLiteral("controls-") + suffix);
}

bool renderCards(const QDir& dir, const QString& suffix)
{
    Page page(460);
    page.heading(QStringLiteral("LEERER ZUSTAND"));
    // The first empty state has a button, whose action does nothing here, and the second leaves
    // both out. Centring keeps the two at their preferred width instead of stretching them over
    // the column.
    page.add(new AppEmptyState(QStringLiteral("newspaper"), QStringLiteral("Noch keine Beiträge"),
                               QStringLiteral("Sobald deine Gemeinde etwas teilt, erscheint es hier."),
                               QStringLiteral("Beitrag erstellen"), [] {}),
             Qt::AlignHCenter);
    page.add(new AppEmptyState(QStringLiteral("bell"), QStringLiteral("Alles erledigt"),
                               QStringLiteral("Keine neuen Benachrichtigungen.")),
             Qt::AlignHCenter);

    page.heading(QStringLiteral("MITGLIEDER"));
    page.add(new MemberRowView(demoUser(QStringLiteral("u-maria"), QStringLiteral("Maria Schneider"), QStringLiteral("maria.s"))));
    page.add(new MemberRowView(demoUser(QStringLiteral("u-jonas"), QStringLiteral("Jonas Weber"), QStringLiteral("jonas_w"))));
    // The awkward case among the members: an empty id, a name with leading spaces and a lower-case
    // accented first letter, and a phone number in place of a user name.
    page.add(new MemberRowView(demoUser(QString(), QStringLiteral("  émile Dubois"), QStringLiteral("+491701234567"))));

    page.heading(QStringLiteral("AVATARE"));
    auto* avatars = new QHBoxLayout;
    avatars->setSpacing(12);
    // Runs through the avatar cases: with a picture (u-maria, g-jugend), without one, and with an
    // empty id and a name of spaces alone, where there is no letter to show.
    avatars->addWidget(new CachedAvatarView(QStringLiteral("u-maria"), std::nullopt, QStringLiteral("Maria"), 56));
    avatars->addWidget(new CachedAvatarView(QStringLiteral("u-x"), std::nullopt, QStringLiteral("Lukas"), 56));
    avatars->addWidget(new CachedAvatarView(QString(), std::nullopt, QStringLiteral("   "), 40));
    avatars->addWidget(new CachedProfileAvatar(QStringLiteral("u-y"), QStringLiteral("person.crop.circle.fill"), 44));
    avatars->addWidget(new CachedGroupAvatar(QStringLiteral("g-jugend"), QStringLiteral("person.3.fill"), 44));
    avatars->addWidget(new CachedGroupAvatar(QStringLiteral("g-none"), QStringLiteral("person.2.fill"), 44));
    avatars->addStretch(1);
    page.add(avatars);

    page.heading(QStringLiteral("UPLOAD"));
    // Covers both ends of the range and a value between them that is not a whole percentage, 42.4,
    // so that rounding in the text can be seen.
    page.add(new UploadProgressOverlay(0.0, QStringLiteral("Foto wird hochgeladen")));
    page.add(new UploadProgressOverlay(0.424, QStringLiteral("Video „Gemeindefest 2026.mp4“ wird hochgeladen")));
    page.add(new UploadProgressOverlay(1.0, QStringLiteral("Dokument wird hochgeladen")));

    page.heading(QStringLiteral("BEITRITTSANFRAGEN"));
    ChannelJoinRequest request;
    request.userName = QStringLiteral("Paul Hoffmann");
    request.channelName = QStringLiteral("Jugendkreis");
    // Counted back 300 seconds from now, so the request is five minutes old in whichever run draws
    // it. The second request has a fixed local date instead.
    request.createdAt = docdb::Timestamp::fromDateTime(QDateTime::currentDateTime().addSecs(-5 * 60));
    page.add(new ChannelJoinRequestRow(request, [] {}, [] {}));
    request.userName = QStringLiteral("Sophie Lange");
    // A name far too long for one line at this page width, to show how the row copes with it
    // beside its buttons.
    request.channelName = QStringLiteral("Posaunenchor und Bläserensemble der Gemeinde Sankt Marien am Stadtpark");
    request.createdAt = docdb::Timestamp::fromDateTime(QDateTime(QDate(2026, 4, 3), QTime(17, 30)));
    page.add(new ChannelJoinRequestRow(request, [] {}, [] {}));
    return render(page, dir, QStringLiteral("cards-") + suffix);
}

// One text holds two mentions, one of them with an umlaut, a postal address, a web link, a mail
// address and an emoji, so a single message covers the kinds of detection side by side.
bool renderMessages(const QDir& dir, const QString& suffix)
{
    const QString text = QStringLiteral(
        "Hallo @Anna und @Jürgen! Treffpunkt ist die Hauptstraße 5, 12345 Musterstadt. Infos unter "
        "https://www.gemeinde-beispiel.de/fest oder schreibt an buero@gemeinde-beispiel.de 😊");
    const QUrl pageUrl(QStringLiteral("https://www.gemeinde-beispiel.de/fest"));
    LinkMetadata metadata;
    metadata.url = pageUrl;
    metadata.title = QStringLiteral("Gemeindefest 2026 – Herzliche Einladung");
    metadata.siteName = QStringLiteral("Ev. Gemeinde Beispielstadt");
    metadata.summary = QStringLiteral("Spiele, Musik und Kuchen für die ganze Familie. Wir freuen uns auf euch!");
    // The metadata must be in the shared cache before the preview cards are built, and under the
    // same URL that stands in the text, otherwise the lookup would miss it. The second pass saves
    // the same entries again.
    LinkPreviewCache::shared().save(metadata, pageUrl);
    // Metadata with nothing but a URL shows the card for a page that offers neither title nor
    // summary.
    LinkMetadata bare;
    bare.url = QUrl(QStringLiteral("https://example.org/kalender"));
    LinkPreviewCache::shared().save(bare, bare.url);

    Page page(460);
    page.heading(QStringLiteral("NACHRICHT IN DER BLASE"));
    page.add(new LinkDetectingMentionText(text, std::nullopt, false, true));
    page.heading(QStringLiteral("EIGENE NACHRICHT"));
    page.add(new LinkDetectingMentionText(text, std::nullopt, true, false));
    page.heading(QStringLiteral("NACHRICHT EINES ANDEREN"));
    page.add(new LinkDetectingMentionText(text, std::nullopt, false, false));
    page.heading(QStringLiteral("LINKVORSCHAU"));
    // The second link is appended here only, so the message sections above keep one link while the
    // preview section gets two.
    page.add(new LinkPreviewCards(text + QStringLiteral(" https://example.org/kalender")));
    return render(page, dir, QStringLiteral("messages-") + suffix);
}

bool renderQuickActions(const QDir& dir, const QString& suffix)
{
    bool ok = true;
    QuickActionSheet all(allQuickActions(), [](QuickActionType) {});
    // This is a starting size. render() calls adjustSize() and may then fit the height to the
    // width.
    all.resize(420, 260);
    // The operator &= on bool does not short-circuit, so the second sheet is still drawn when the
    // first could not be written, and the result stays false.
    ok &= render(all, dir, QStringLiteral("quick-actions-") + suffix);
    // Takes the first five actions, an odd number that leaves the last row of an even grid
    // incomplete. mid() returns fewer if the list is shorter.
    QuickActionSheet five(allQuickActions().mid(0, 5), [](QuickActionType) {});
    five.resize(420, 260);
    ok &= render(five, dir, QStringLiteral("quick-actions-five-") + suffix);
    return ok;
}

} // namespace

// Needs a running QApplication. It changes shared settings on the way: afterwards reduced motion
// is on and the appearance is the last one drawn, dark.
bool renderComponentGallery(const QDir& dir)
{
    // Static because a plain pointer to it is registered as the shared source, and it has to stay
    // valid while views use it.
    static DemoAvatarSource avatars;
    AvatarImageSource::setShared(&avatars);
    // Set before the first widget is made, so that a grab after a short wait need not catch an
    // animation half way.
    Settings::shared().setValue(Motion::reduceMotionKey, true);
    bool ok = true;
    for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
        Settings::shared().setValue(AppStyle::appearanceKey, appearance);
        // Lets queued reactions to the new appearance run before the next page reads its colours.
        QApplication::processEvents();
        ok &= renderTheme(dir, appearance);
        ok &= renderControls(dir, appearance);
        ok &= renderCards(dir, appearance);
        ok &= renderMessages(dir, appearance);
        ok &= renderQuickActions(dir, appearance);
    }
    // The pages were local to the render functions and are gone by now, so no gallery widget still
    // relies on the demo source.
    AvatarImageSource::setShared(nullptr);
    return ok;
}
