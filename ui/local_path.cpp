#include "local_path.h"

#include <QDir>

#include <unistd.h>

namespace {

QString ThisHostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return QString::fromLocal8Bit(name);
}

constexpr char16_t kEscapeBase = 0xDC00;

bool IsEscapedByte(char16_t unit) { return unit >= 0xDC80 && unit <= 0xDCFF; }

// The length of the valid UTF-8 sequence at `at` (0 when it is not one), and its code point.
int Utf8Sequence(const QByteArray& bytes, qsizetype at, char32_t* codePoint) {
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    int length = 0;
    char32_t value = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (at + length > bytes.size()) return 0;
    for (int i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        value = value << 6 | (byte(at + i) & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *codePoint = value;
    return length;
}

}  // namespace

QString PathFromNative(const QByteArray& bytes) {
    QString path;
    path.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        char32_t codePoint = 0;
        const int length = Utf8Sequence(bytes, at, &codePoint);
        if (length == 0) {
            path += QChar(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[at])));
            ++at;
        } else {
            path += QString::fromUcs4(&codePoint, 1);
            at += length;
        }
    }
    return path;
}

QByteArray NativePath(const QString& path) {
    QByteArray bytes;
    bytes.reserve(path.size());
    for (qsizetype at = 0; at < path.size(); ++at) {
        const char16_t unit = path[at].unicode();
        const bool paired = at > 0 && QChar::isHighSurrogate(path[at - 1].unicode());
        if (IsEscapedByte(unit) && !paired) {
            bytes += static_cast<char>(unit - kEscapeBase);
        } else if (QChar::isHighSurrogate(unit) && at + 1 < path.size() && QChar::isLowSurrogate(path[at + 1].unicode())) {
            bytes += path.mid(at, 2).toUtf8();
            ++at;
        } else {
            bytes += QString(QChar(unit)).toUtf8();
        }
    }
    return bytes;
}

OutsidePath PathFromUrlText(const QString& text) {
    const QString onlyLocal = QStringLiteral("Only local files can be played");
    const QUrl url(text);  // tolerant: a space or a lone % as a person types it
    if (!url.isValid() || url.scheme().compare(QStringLiteral("file"), Qt::CaseInsensitive) != 0)
        return {{}, onlyLocal};
    const QString host = url.host(QUrl::FullyDecoded);
    const bool thisHost = host.isEmpty() || host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 ||
                          (!ThisHostName().isEmpty() && host.compare(ThisHostName(), Qt::CaseInsensitive) == 0);
    if (!thisHost || !url.userInfo().isEmpty() || url.port() != -1) return {{}, onlyLocal};
    const QString badName = QStringLiteral("Not a valid file name");
    if (url.hasQuery() || url.hasFragment()) return {{}, badName};
    // Decoded here and only here: the bytes are the file system's, whatever they spell.
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (bytes.isEmpty() || bytes.front() != '/' || bytes.contains('\0')) return {{}, badName};
    return {PathFromNative(bytes), {}};
}

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "scheme://" at the start: a letter, then letters, digits, "+", "-" or ".". (Read by
// hand: a regular expression here would bring its whole engine into every start with a
// song named, some 350 KiB of memory for the program's life.)
bool StartsWithScheme(const QByteArray& text) {
    const qsizetype end = text.indexOf("://");
    if (end <= 0 || !IsAsciiLetter(text[0])) return false;
    for (qsizetype at = 1; at < end; ++at) {
        const char c = text[at];
        if (!IsAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

}  // namespace

OutsidePath PathFromName(const QByteArray& name, const QString& folder) {
    if (StartsWithScheme(name)) return PathFromUrlText(QString::fromUtf8(name));
    if (name.isEmpty() || name.contains('\0')) return {{}, QStringLiteral("Not a valid file name")};
    const QString path = PathFromNative(name);
    // (Not QDir::isAbsolutePath: to Qt a name that starts with ":" is one of its resources.)
    if (path.startsWith(QLatin1Char('/'))) return {QDir::cleanPath(path), {}};
    // Made absolute by text alone, from the folder's own bytes, so the name stays as given.
    return {QDir::cleanPath(folder + QLatin1Char('/') + path), {}};
}

OutsidePath PathFromArgument(const QByteArray& argument) {
    if (argument.isEmpty() || argument.startsWith('/') || StartsWithScheme(argument)) return PathFromName(argument, {});
    char folder[4096];
    if (getcwd(folder, sizeof folder) == nullptr) return {{}, QStringLiteral("Not a valid file name")};
    return PathFromName(argument, PathFromNative(QByteArray(folder)));
}

QString PathFromUrl(const QUrl& url) { return PathFromUrlText(url.toString(QUrl::FullyEncoded)).path; }

QUrl UrlFromPath(const QString& path) {
    return QUrl(QStringLiteral("file://") + QString::fromLatin1(NativePath(path).toPercentEncoding("/")), QUrl::StrictMode);
}

QString DisplayName(const QString& text) {
    QString shown = text;
    for (qsizetype at = 0; at < shown.size(); ++at) {
        const bool paired = at > 0 && QChar::isHighSurrogate(text[at - 1].unicode());
        if (IsEscapedByte(shown[at].unicode()) && !paired) shown[at] = QChar::ReplacementCharacter;
    }
    return shown;
}
