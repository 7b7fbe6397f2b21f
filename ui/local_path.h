// File names are bytes; Qt's strings are text. A name that is not valid UTF-8 keeps each
// byte that does not decode as U+DC80 + the byte (a lone low surrogate, which no valid
// UTF-8 text holds, as Python's "surrogateescape" does), so a path taken from the
// command line, a drop or the desktop reaches the decoder byte for byte.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

QString PathFromNative(const QByteArray& bytes);
QByteArray NativePath(const QString& path);

// A local file URL's path, byte for byte (empty for any other URL), and back.
QString PathFromUrl(const QUrl& url);
QUrl UrlFromPath(const QString& path);

// What a person is shown: each byte that did not decode becomes U+FFFD.
QString DisplayName(const QString& text);
