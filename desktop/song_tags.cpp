#include "song_tags.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <mpg123.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "local_path.h"
#include "regular_file.h"

namespace {

using Handle = std::unique_ptr<mpg123_handle, void (*)(mpg123_handle*)>;

void CloseHandle(mpg123_handle* handle) {
    mpg123_close(handle);
    mpg123_delete(handle);
}

// libmpg123 gives ID3v2 text as UTF-8; a frame may hold several strings: the first.
QString Text(const mpg123_string* text) {
    if (text == nullptr || text->p == nullptr || text->fill == 0) return {};
    return QString::fromUtf8(text->p, static_cast<qsizetype>(std::strlen(text->p))).trimmed();
}

// ID3v1 fields are fixed-size Latin-1, padded with spaces or zeros.
QString Latin1Field(const char* field, size_t size) {
    return QString::fromLatin1(field, static_cast<qsizetype>(strnlen(field, size))).trimmed();
}

QString V2Text(const mpg123_id3v2* v2, const char id[4]) {
    for (size_t i = 0; v2 != nullptr && i < v2->texts; ++i)
        if (std::memcmp(v2->text[i].id, id, 4) == 0) return Text(&v2->text[i].text);
    return {};
}

// The front cover, or else the first picture. Named by its content, so one cover shared
// by an album's songs is written once.
QString CoverUrl(const mpg123_id3v2* v2) {
    const mpg123_picture* chosen = nullptr;
    for (size_t i = 0; v2 != nullptr && i < v2->pictures; ++i) {
        const mpg123_picture& picture = v2->picture[i];
        if (picture.data == nullptr || picture.size == 0) continue;
        if (chosen == nullptr || picture.type == mpg123_id3_pic_front_cover) chosen = &picture;
        if (picture.type == mpg123_id3_pic_front_cover) break;
    }
    if (chosen == nullptr) return {};
    const QByteArray bytes(reinterpret_cast<const char*>(chosen->data), static_cast<qsizetype>(chosen->size));
    const bool png = Text(&chosen->mime_type).toLower() == QStringLiteral("image/png") || bytes.startsWith("\x89PNG");
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/sonvik/covers");
    const QString file = folder + '/' +
                         QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()) +
                         (png ? QStringLiteral(".png") : QStringLiteral(".jpg"));
    if (!QFile::exists(file)) {
        if (!QDir().mkpath(folder)) return {};
        QSaveFile out(file);  // whole or not at all: a reader never sees half a picture
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) return {};
    }
    return UrlFromPath(file).toString(QUrl::FullyEncoded);
}

// "7" or "7/12", as ID3v2 writes a track's or a disc's place.
int PlaceNumber(const QString& text) { return std::max(0, text.section(QLatin1Char('/'), 0, 0).trimmed().toInt()); }

SongTags ReadTags(const QString& path, bool withCover) {
    SongTags tags;
    const int fd = OpenRegularFile(path);
    if (fd < 0) return tags;
    Handle handle(mpg123_new(nullptr, nullptr), &CloseHandle);
    if (handle == nullptr) {
        ::close(fd);
        return tags;
    }
    mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_QUIET | (withCover ? MPG123_PICTURE : 0), 0);
    // The tag at the start is read with the first frame; the one at the end on opening.
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    const bool opened = mpg123_open_fd(handle.get(), fd) == MPG123_OK &&
                        mpg123_getformat(handle.get(), &rate, &channels, &encoding) == MPG123_OK;
    mpg123_id3v1* v1 = nullptr;
    mpg123_id3v2* v2 = nullptr;
    if (opened && (mpg123_meta_check(handle.get()) & MPG123_ID3) != 0 && mpg123_id3(handle.get(), &v1, &v2) == MPG123_OK) {
        const auto either = [](const QString& fromV2, const QString& fromV1) { return fromV2.isEmpty() ? fromV1 : fromV2; };
        tags.title = either(v2 != nullptr ? Text(v2->title) : QString(), v1 != nullptr ? Latin1Field(v1->title, 30) : QString());
        tags.artist = either(v2 != nullptr ? Text(v2->artist) : QString(), v1 != nullptr ? Latin1Field(v1->artist, 30) : QString());
        tags.album = either(v2 != nullptr ? Text(v2->album) : QString(), v1 != nullptr ? Latin1Field(v1->album, 30) : QString());
        tags.trackNumber = PlaceNumber(V2Text(v2, "TRCK"));
        // ID3v1.1 keeps the number in the comment's last byte.
        if (tags.trackNumber <= 0 && v1 != nullptr && v1->comment[28] == 0)
            tags.trackNumber = static_cast<unsigned char>(v1->comment[29]);
        tags.discNumber = PlaceNumber(V2Text(v2, "TPOS"));
        if (withCover) tags.artUrl = CoverUrl(v2);
    }
    handle.reset();  // closes the handle before the descriptor it reads
    ::close(fd);
    return tags;
}

}  // namespace

SongTags ReadSongTags(const QString& path) { return ReadTags(path, true); }

SongTags ReadSongPlace(const QString& path) { return ReadTags(path, false); }
