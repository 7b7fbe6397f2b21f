#include "song_tags.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include "local_path.h"

namespace {

QString Text(const TagLib::String& text) { return QString::fromStdWString(text.toWString()).trimmed(); }

// The first text of the two tags that has one.
QString FirstOf(const TagLib::Tag* v2, const TagLib::Tag* v1, TagLib::String (TagLib::Tag::*field)() const) {
    for (const TagLib::Tag* tag : {v2, v1}) {
        if (tag == nullptr) continue;
        const QString text = Text((tag->*field)());
        if (!text.isEmpty()) return text;
    }
    return {};
}

// The front cover, or else the first picture. Named by its content, so one cover shared
// by an album's songs is written once.
QString CoverUrl(TagLib::ID3v2::Tag* tag) {
    if (tag == nullptr) return {};
    const TagLib::ID3v2::FrameList frames = tag->frameListMap()["APIC"];
    const TagLib::ID3v2::AttachedPictureFrame* chosen = nullptr;
    for (TagLib::ID3v2::Frame* frame : frames) {
        auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
        if (picture == nullptr || picture->picture().isEmpty()) continue;
        if (chosen == nullptr || picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover) chosen = picture;
        if (picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover) break;
    }
    if (chosen == nullptr) return {};
    const QByteArray bytes(chosen->picture().data(), static_cast<qsizetype>(chosen->picture().size()));
    const QString mime = Text(chosen->mimeType()).toLower();
    const bool png = mime == QStringLiteral("image/png") || bytes.startsWith("\x89PNG");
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

}  // namespace

SongTags ReadSongTags(const QString& path) {
    SongTags tags;
    TagLib::MPEG::File file(NativePath(path).constData(), false);  // tags only, no audio properties
    if (!file.isValid()) return tags;
    TagLib::ID3v2::Tag* v2 = file.hasID3v2Tag() ? file.ID3v2Tag() : nullptr;
    TagLib::ID3v1::Tag* v1 = file.hasID3v1Tag() ? file.ID3v1Tag() : nullptr;
    tags.title = FirstOf(v2, v1, &TagLib::Tag::title);
    tags.artist = FirstOf(v2, v1, &TagLib::Tag::artist);
    tags.album = FirstOf(v2, v1, &TagLib::Tag::album);
    for (const TagLib::Tag* tag : {static_cast<TagLib::Tag*>(v2), static_cast<TagLib::Tag*>(v1)}) {
        if (tag != nullptr && tag->track() > 0) {
            tags.trackNumber = static_cast<int>(tag->track());
            break;
        }
    }
    tags.artUrl = CoverUrl(v2);
    return tags;
}
