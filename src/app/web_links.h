#pragma once
// Addresses that came from web pages or settings are handed to the desktop's
// URL opener only when they are plain web addresses; never to a shell.
#include <QString>
#include <QUrl>
#include <functional>

namespace fenlio::app {

using UrlOpener = std::function<bool(const QUrl&)>;

// The desktop's opener (QDesktopServices::openUrl).
UrlOpener desktopUrlOpener();

// The address as a URL when it is an http or https address with a host;
// an invalid URL otherwise.
QUrl webAddress(const QString& text);

// Opens the address when it is a web address; false (and nothing happens)
// for any other text.
bool openWebAddress(const QString& text, const UrlOpener& opener);

}  // namespace fenlio::app
