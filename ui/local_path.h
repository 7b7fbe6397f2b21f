// File names are bytes; Qt's strings are text. A name that is not valid UTF-8 keeps each
// byte that does not decode as U+DC80 + the byte (a lone low surrogate, which no valid
// UTF-8 text holds, as Python's "surrogateescape" does), so a path taken from the
// command line, a drop or the desktop reaches the decoder byte for byte.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <string>

QString PathFromNative(const QByteArray& bytes);
QByteArray NativePath(const QString& path);
// As the song store keeps paths: the file system's bytes, whatever their encoding.
inline std::string StoredPath(const QString& path) { return NativePath(path).toStdString(); }

// The one check every song from outside the window goes through (the command line,
// drops, MPRIS OpenUri, a second launch's hand-over). A file: URL of this host (no host,
// "localhost" or this machine's name), percent-decoded once, with no NUL, no query or
// fragment and an absolute path: its path, byte for byte. Anything else: an empty path
// and the word that says why.
struct OutsidePath {
    QString path;
    QString refusal;
};
OutsidePath PathFromUrlText(const QString& text);
// The same for a name as a person or a play list writes it: a path as the file system
// spells it (relative ones within `folder`), or a URL (scheme://...) checked as above.
OutsidePath PathFromName(const QByteArray& name, const QString& folder);
// A command-line argument: a name as above, relative to the current folder.
OutsidePath PathFromArgument(const QByteArray& argument);

// A local file URL's path, byte for byte (empty for anything the check above refuses),
// and back (percent-encoded, so it parses as a URL again).
QString PathFromUrl(const QUrl& url);
QUrl UrlFromPath(const QString& path);

// What a person is shown: each byte that did not decode becomes U+FFFD.
QString DisplayName(const QString& text);
