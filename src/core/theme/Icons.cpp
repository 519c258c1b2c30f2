/*
 * Turns symbol names into tinted pictures drawn from SVG files in the compiled-in resources. A
 * name is mapped to a file, the file's text is read once and kept, and the colour is written into
 * a copy of that text before QSvgRenderer draws it. Two routes share this step: icon() returns a
 * QIcon whose engine renders anew on each paint, while pixmap() renders once and keeps the result
 * in a bounded cache. The caches are plain function statics without a lock, so calls must not run
 * in parallel.
 */
#include "core/theme/Icons.h"

#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

// The icon set is compiled into this static library; its initialiser must be
// referenced or the linker drops it.
static void initIconResources()
{
    // The macro has to expand outside any namespace, so this function stands at file scope and not
    // in the anonymous namespace below.
    Q_INIT_RESOURCE(icons);
}

namespace {

// Symbol name → file in the icon set (":/icons/<file>.svg").
const QHash<QString, QString>& symbolFiles()
{
    // Several names may share one file where the set has no separate drawing, as "building.2" and
    // "building.2.fill" do. Names on the two sides can cross: "checklist" draws the file
    // "list-check", while "checklist.checked" draws the file "checklist".
    static const QHash<QString, QString> map{
        {"at", "at"},
        {"arrow.triangle.2.circlepath", "refresh"},
        {"arrow.up.doc", "file-upload"},
        {"arrow.up.left.and.arrow.down.right", "arrows-maximize"},
        {"arrow.up.right.square", "external-link"},
        {"arrow.uturn.backward.circle", "arrow-back-up"},
        {"arrowshape.turn.up.left", "arrow-back-up"},
        {"arrowshape.turn.up.right", "arrow-forward-up"},
        {"bell", "bell"},
        {"book.closed", "book-2"},
        {"bubble.left", "message"},
        {"bubble.left.fill", "message-filled"},
        {"bubble.left.and.bubble.right", "messages"},
        {"bubble.left.and.bubble.right.fill", "messages-filled"},
        {"building.2", "building"},
        {"building.2.fill", "building"},
        {"building.2.crop.circle.fill", "building"},
        {"building.2.crop.badge.plus", "building-plus"},
        {"building.columns", "building-bank"},
        {"building.columns.fill", "building-bank"},
        {"calendar", "calendar"},
        {"calendar.badge.clock", "calendar-time"},
        {"calendar.badge.exclamationmark", "calendar-exclamation"},
        {"calendar.badge.plus", "calendar-plus"},
        {"camera.fill", "camera-filled"},
        {"camera.circle.fill", "camera-filled"},
        {"checklist", "list-check"},
        {"checklist.checked", "checklist"},
        {"checkmark", "check"},
        {"checkmark.circle", "circle-check"},
        {"checkmark.circle.fill", "circle-check-filled"},
        {"chevron.down", "chevron-down"},
        {"chevron.left", "chevron-left"},
        {"chevron.right", "chevron-right"},
        {"chevron.up", "chevron-up"},
        {"circle", "circle"},
        {"clock", "clock"},
        {"clock.badge.checkmark", "clock-check"},
        {"clock.badge.exclamationmark", "clock-exclamation"},
        {"doc", "file"},
        {"doc.fill", "file-filled"},
        {"doc.on.clipboard.fill", "clipboard-copy"},
        {"doc.on.doc", "copy"},
        {"doc.on.doc.fill", "copy-filled"},
        {"doc.richtext", "file-text"},
        {"doc.richtext.fill", "file-text-filled"},
        {"doc.text", "file-text"},
        {"ellipsis", "dots"},
        {"ellipsis.circle", "dots-circle-horizontal"},
        {"envelope.fill", "mail-filled"},
        {"exclamationmark.bubble", "message-report"},
        {"exclamationmark.triangle", "alert-triangle"},
        {"exclamationmark.triangle.fill", "alert-triangle-filled"},
        {"folder", "folder"},
        {"folder.badge.plus", "folder-plus"},
        {"folder.fill", "folder-filled"},
        {"g.circle.fill", "brand-google"},
        {"gearshape", "settings"},
        {"globe", "world"},
        {"hand.raised.fill", "hand-stop"},
        {"hand.raised.slash.fill", "hand-off"},
        {"hand.wave.fill", "hand-stop"},
        {"heart", "heart"},
        {"heart.text.clipboard", "clipboard-heart"},
        {"house.fill", "home-filled"},
        {"info.circle", "info-circle"},
        {"info.circle.fill", "info-circle-filled"},
        {"iphone", "device-mobile"},
        {"list.bullet", "list"},
        {"location.fill", "location-filled"},
        {"lock.fill", "lock-filled"},
        {"lock.shield", "shield-lock"},
        {"lock.shield.fill", "shield-lock-filled"},
        {"magnifyingglass", "search"},
        {"mappin.and.ellipse", "map-pin"},
        {"megaphone", "speakerphone"},
        {"megaphone.fill", "speakerphone"},
        {"minus.circle.fill", "circle-minus-filled"},
        {"newspaper", "news"},
        {"newspaper.fill", "news"},
        {"nosign", "ban"},
        {"number", "hash"},
        {"paperclip", "paperclip"},
        {"paperplane.fill", "send-filled"},
        {"pencil", "pencil"},
        {"person", "user"},
        {"person.2", "users"},
        {"person.2.fill", "users"},
        {"person.3", "users-group"},
        {"person.3.fill", "users-group"},
        {"person.badge.gearshape", "user-cog"},
        {"person.badge.plus", "user-plus"},
        {"person.crop.circle", "user-circle"},
        {"person.crop.circle.fill", "user-circle"},
        {"person.fill", "user-filled"},
        {"phone", "phone"},
        {"phone.fill", "phone-filled"},
        {"photo", "photo"},
        {"photo.fill", "photo-filled"},
        {"photo.on.rectangle", "photo"},
        {"photo.on.rectangle.angled", "photo"},
        {"play.circle.fill", "circle-play-filled"},
        {"play.rectangle.fill", "movie-filled"},
        {"plus", "plus"},
        {"plus.circle.fill", "circle-plus-filled"},
        {"questionmark.circle", "help-circle"},
        {"questionmark.circle.fill", "help-circle-filled"},
        {"rectangle.portrait.and.arrow.right", "logout"},
        {"shield", "shield"},
        {"shield.fill", "shield-filled"},
        {"slider.horizontal.3", "adjustments-horizontal"},
        {"sparkle", "sparkles"},
        {"sparkles", "sparkles"},
        {"square.and.arrow.up", "share"},
        {"square.and.pencil", "edit"},
        {"square.grid.2x2", "layout-grid"},
        {"trash", "trash"},
        {"trash.fill", "trash-filled"},
        {"trash.slash.fill", "trash-off"},
        {"xmark", "x"},
        {"xmark.circle.fill", "circle-x-filled"},
    };
    return map;
}

// Returns the SVG text for a symbol with the colour written in. The untinted text is cached by
// file name, not symbol name, so symbols that share a file also share the entry.
QByteArray tintedSvg(const QString& symbolName, const QColor& color)
{
    static QHash<QString, QByteArray> sources;
    // A static initialiser runs once, on the first call, and so registers the resources before the
    // first file is opened. The comma expression only supplies a value to store.
    static const bool initialised = (initIconResources(), true);
    Q_UNUSED(initialised);
    const QString file = symbolFiles().value(symbolName, QStringLiteral("circle"));
    auto it = sources.find(file);
    if (it == sources.end()) {
        QFile f(QStringLiteral(":/icons/%1.svg").arg(file));
        // A file that cannot be opened is remembered as empty text and is not tried again.
        it = sources.insert(file, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
    }
    // The copy shares its data with the cache until the first replace detaches it, so the cached
    // text keeps its "currentColor" marks for the next colour.
    QByteArray svg = *it;
    // The #rrggbb form carries no alpha, so transparency is added separately below as an opacity
    // on the svg element. Alpha 128, for example, becomes opacity="0.501961".
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    if (color.alpha() < 255)
        svg.replace("<svg", QByteArrayLiteral("<svg opacity=\"") + QByteArray::number(color.alphaF()) + "\"");
    return svg;
}

// Keeps only the name and colour and renders from the SVG at whatever size is asked for, so no
// scaled bitmap is involved.
class TintedIconEngine : public QIconEngine {
public:
    TintedIconEngine(QString name, QColor color)
        : m_name(std::move(name))
        , m_color(color)
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor color = m_color;
        // The factor multiplies the colour's own alpha: an opaque icon is drawn at 0.4, one at
        // half opacity at 0.2.
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.4f);
        QSvgRenderer renderer(tintedSvg(m_name, color));
        renderer.render(painter, QRectF(rect));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pm(size);
        // A new QPixmap has undefined content; without the fill, the areas the drawing leaves open
        // would show it.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(), size), mode, state);
        return pm;
    }

    // QIcon calls this when a shared icon has to be detached; name and colour are the engine's
    // whole state.
    QIconEngine* clone() const override { return new TintedIconEngine(m_name, m_color); }
    QString key() const override { return QStringLiteral("brisvaner-tinted"); }

private:
    QString m_name;
    QColor m_color;
};

} // namespace

namespace Icons {

QIcon icon(const QString& symbolName, const QColor& color)
{
    // The QIcon takes ownership of the engine.
    return QIcon(new TintedIconEngine(symbolName, color));
}

QPixmap pixmap(const QString& symbolName, const QColor& color, int size, qreal devicePixelRatio)
{
    // Painted lists ask for the same few icons on every frame: rendered
    // icons are kept by name, colour, size and ratio (a few hundred at most).
    static QHash<QString, QPixmap> rendered;
    constexpr qsizetype kMaxRendered = 256;
    // Rounds up so that a fractional ratio does not cut the picture short: 15 points at 1.5 give
    // 22.5, hence 23 pixels.
    const int px = qCeil(size * devicePixelRatio);
    // The colour goes in with its alpha, so translucent variants get entries of their own. Opaque
    // blue "plus" at 16 points and ratio 2 has the key "plus|ff0000ff|32|2".
    const QString key = symbolName + QLatin1Char('|') + QString::number(color.rgba(), 16) + QLatin1Char('|')
        + QString::number(px) + QLatin1Char('|') + QString::number(devicePixelRatio);
    if (const auto it = rendered.constFind(key); it != rendered.constEnd())
        return it.value();
    QPixmap pm(px, px);
    pm.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is changed and shared with the cache.
        // Drawing happens in device pixels, because the ratio is still 1 here.
        QPainter p(&pm);
        QSvgRenderer renderer(tintedSvg(symbolName, color));
        renderer.render(&p, QRectF(0, 0, px, px));
    }
    // From here on the pixmap counts as px / ratio points wide: 32 pixels at ratio 2 are laid out
    // as 16.
    pm.setDevicePixelRatio(devicePixelRatio);
    // A full cache is emptied as a whole instead of evicting single entries. Pixmaps already
    // handed out stay valid, since they share their data by reference count.
    if (rendered.size() >= kMaxRendered)
        rendered.clear();
    rendered.insert(key, pm);
    return pm;
}

bool contains(const QString& symbolName)
{
    // False for a name that icon() and pixmap() would still draw, as the fallback circle.
    return symbolFiles().contains(symbolName);
}

} // namespace Icons
