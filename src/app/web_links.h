#pragma once
// Addresses that came from web pages or settings are handed to the desktop's
// URL opener only when they are plain web addresses; never to a shell.
#include <QString>
#include <QUrl>
#include <functional>

namespace fenlio::app {

using UrlOpener = std::function<bool(const QUrl&)>;

// The desktop's opener (QDesktopServices::openUrl): false when no program
// took the address or file.
UrlOpener desktopUrlOpener();

// The address as a URL when it is an http or https address with a host;
// an invalid URL otherwise.
QUrl webAddress(const QString& text);

enum class OpenResult {
  Opened,
  NotWebAddress,  // nothing was handed over
  NoProgram,      // no program on the desktop opened it
};

// Opens the address when it is a web address; any other text is not handed over.
OpenResult openWebAddress(const QString& text, const UrlOpener& opener);

// What the user is told when an address or file could not be opened.
QString openFailureText(OpenResult result, const QString& target);

}  // namespace fenlio::app
