/*
 * Checks a URL against a short list of schemes and passes it to the installed handler or, while
 * that is empty, to the desktop.
 */
#include "core/utilities/LinkOpener.h"

#include <QDesktopServices>

namespace LinkOpener {
namespace {

std::function<void(const QUrl&)>& handler()
{
    static std::function<void(const QUrl&)> current;
    return current;
}

} // namespace

bool isOpenable(const QUrl& url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    // The scheme alone is not enough: a web URL needs a host, and a bare "mailto:" or "tel:" is
    // refused.
    if (scheme == u"http" || scheme == u"https")
        return !url.host().isEmpty();
    return (scheme == u"mailto" || scheme == u"tel") && !url.path().isEmpty();
}

bool open(const QUrl& url)
{
    if (!isOpenable(url)) {
        qInfo().noquote() << "⚠️ Link nicht geöffnet (Schema nicht erlaubt):" << url.scheme();
        return false;
    }
    if (handler())
        handler()(url);
    else
        QDesktopServices::openUrl(url);
    // The result of openUrl is not consulted: true means handed on, not opened.
    return true;
}

void setHandler(std::function<void(const QUrl&)> newHandler)
{
    handler() = std::move(newHandler);
}

} // namespace LinkOpener
