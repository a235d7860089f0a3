#pragma once
// Paths as the seller sees and types them: with the system's separators in
// every box, message and line the window writes ("C:\Users\..." on
// Windows), and read back in either form. Inside the program a path keeps
// "/" (what the file dialogs give and the core writes).
#include <QDir>
#include <QString>
#include <string>

namespace fenlio::app {

inline QString shownPath(const QString& path) { return QDir::toNativeSeparators(path); }
inline QString shownPath(const std::string& path) { return shownPath(QString::fromStdString(path)); }
inline std::string shownPathText(const std::string& path) { return shownPath(path).toStdString(); }

// What a box holds, typed with "\" or "/", as the program's path. Where "\"
// is no separator (Linux) it stays part of a name.
inline QString typedPath(const QString& text) { return QDir::fromNativeSeparators(text); }

}  // namespace fenlio::app
