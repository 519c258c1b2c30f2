#pragma once

#include <QUrl>

#include <functional>

// Opens tapped links outside the app, for the schemes the app trusts only:
// http, https, mailto and tel. Everything else is dropped.
namespace LinkOpener {

bool isOpenable(const QUrl& url);
// Hands an openable URL to the desktop; returns whether it was handed on.
bool open(const QUrl& url);
// Replaces the desktop hand-off (tests); an empty function restores it.
void setHandler(std::function<void(const QUrl&)> handler);

} // namespace LinkOpener
