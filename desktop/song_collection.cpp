#include "song_collection.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QLocale>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "local_path.h"
#include "regular_file.h"
#include "song_tags.h"

namespace {

const QString kCannotReadFolder = QStringLiteral("Cannot read the folder");
const QString kNoSongsInFolder = QStringLiteral("No songs in the folder");
const QString kCannotReadFile = QStringLiteral("Cannot read the file");
const QString kNoSongsInList = QStringLiteral("No songs in the play list");
const QString kListTooLarge = QStringLiteral("The play list is too large");

// Far above any list a person or a player writes (10,000 songs take about 1 MiB); a file
// this large named .m3u is something else, and is not read into memory.
constexpr qint64 kLargestPlayList = 16 << 20;
// An album's songs are put in track order when every one has a number. Reading the tags
// costs a few milliseconds a song; a folder of more songs than this is no album.
constexpr int kMostSongsReadForOrder = 200;

bool EndsWithAny(const QString& name, std::initializer_list<const char*> endings) {
    return std::any_of(endings.begin(), endings.end(),
                       [&](const char* end) { return name.endsWith(QLatin1String(end), Qt::CaseInsensitive); });
}

bool IsPlsName(const QString& name) { return name.endsWith(QLatin1String(".pls"), Qt::CaseInsensitive); }
bool IsPlayListName(const QString& name) { return EndsWithAny(name, {".m3u", ".m3u8", ".pls"}); }

// A song the player can open: a regular file (a link to one too) that this user may read.
bool IsReadableSong(const QString& path) {
    const QByteArray native = NativePath(path);
    struct stat info {};
    return HasSongExtension(path) && ::stat(native.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(native.constData(), R_OK) == 0;
}

// Lists written on another system separate folders with "\": taken as "/" where the
// name as written is not there.
QString SongOnDisk(const QString& path) {
    if (IsReadableSong(path)) return path;
    if (path.contains(QLatin1Char('\\'))) {
        QString slashed = path;
        slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
        slashed = QDir::cleanPath(slashed);
        if (IsReadableSong(slashed)) return slashed;
    }
    return {};
}

// The whole of a regular file, or nothing: a FIFO or a device named like a list is not
// waited on, and a file past the limit is not read.
bool ReadListFile(const QString& path, QByteArray* text, QString* refusal) {
    QFile file;
    const int fd = OpenRegularFile(path);
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0) ::close(fd);
        *refusal = kCannotReadFile;
        return false;
    }
    if (file.size() > kLargestPlayList) {
        *refusal = kListTooLarge;
        return false;
    }
    *text = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *refusal = kCannotReadFile;
        return false;
    }
    return true;
}

SongCollection SongsInPlayList(const QString& path) {
    SongCollection found;
    QByteArray text;
    if (!ReadListFile(path, &text, &found.refusal)) return found;
    const bool pls = IsPlsName(path) || text.trimmed().startsWith("[playlist]");
    const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')));
    for (const QByteArray& entry : PlayListEntries(text, pls)) {
        const OutsidePath named = PathOfEntry(entry, folder.isEmpty() ? QStringLiteral("/") : folder);
        const QString song = named.path.isEmpty() ? QString() : SongOnDisk(named.path);
        if (song.isEmpty()) {
            ++found.unusable;
        } else {
            found.songs << song;
        }
    }
    if (found.songs.isEmpty()) found.refusal = kNoSongsInList;
    return found;
}

// An album's order: disc, then track, where every song has a track number and no two
// share a place (a folder of singles, each "track 1", keeps the order of its names).
void PutInTrackOrder(QStringList* songs) {
    if (songs->size() < 2 || songs->size() > kMostSongsReadForOrder) return;
    std::vector<std::pair<std::pair<int, int>, QString>> placed;
    std::set<std::pair<int, int>> places;
    for (const QString& song : *songs) {
        const SongTags tags = ReadSongPlace(song);
        const std::pair<int, int> place {tags.discNumber, tags.trackNumber};
        if (tags.trackNumber <= 0 || !places.insert(place).second) return;
        placed.emplace_back(place, song);
    }
    std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    songs->clear();
    for (const auto& entry : placed) *songs << entry.second;
}

SongCollection SongsInFolder(const QString& path) {
    SongCollection found;
    const int fd = ::open(NativePath(path).constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    DIR* folder = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (folder == nullptr) {
        if (fd >= 0) ::close(fd);
        found.refusal = kCannotReadFolder;
        return found;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(folder, &::closedir);
    const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    while (const dirent* entry = ::readdir(folder)) {
        // Hidden files stay hidden, as in a file manager; "." and ".." among them.
        if (entry->d_name[0] == '.') continue;
        const QString name = PathFromNative(QByteArray(entry->d_name));
        if (!HasSongExtension(name)) continue;
        struct stat info {};
        const bool song = ::fstatat(fd, entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode) &&
                          ::faccessat(fd, entry->d_name, R_OK, 0) == 0;
        if (song) {
            found.songs << prefix + name;
        } else {
            ++found.unusable;  // a broken link, a FIFO or a folder named like a song, or unreadable
        }
    }
    SortAsPeopleRead(&found.songs);
    PutInTrackOrder(&found.songs);
    if (found.songs.isEmpty()) found.refusal = kNoSongsInFolder;
    return found;
}

}  // namespace

bool HasSongExtension(const QString& name) { return EndsWithAny(name, {".mp3", ".mp2", ".mp1", ".mpga"}); }

bool IsCollection(const QString& path) {
    if (IsPlayListName(path)) return true;
    if (HasSongExtension(path)) return false;
    struct stat info {};
    return ::stat(NativePath(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

SongCollection CollectSongs(const QString& path) {
    struct stat info {};
    if (::stat(NativePath(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)) return SongsInFolder(path);
    return SongsInPlayList(path);
}

QList<QByteArray> PlayListEntries(const QByteArray& text, bool pls) {
    QByteArray body = text;
    if (body.startsWith("\xEF\xBB\xBF")) body.remove(0, 3);
    QList<QByteArray> entries;
    std::map<long long, QByteArray> numbered;  // a .pls file's entries by N; the first of a number stands
    for (const QByteArray& rawLine : body.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty()) continue;
        if (!pls) {
            if (!line.startsWith('#')) entries << line;
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (equals < 5 || line.left(4).compare("file", Qt::CaseInsensitive) != 0) continue;
        bool isNumber = false;
        const long long number = line.mid(4, equals - 4).trimmed().toLongLong(&isNumber);
        const QByteArray value = line.mid(equals + 1).trimmed();
        if (isNumber && !value.isEmpty()) numbered.emplace(number, value);
    }
    for (const auto& entry : numbered) entries << entry.second;
    return entries;
}

OutsidePath PathOfEntry(const QByteArray& entry, const QString& listFolder) {
    if (entry.left(5).compare("file:", Qt::CaseInsensitive) == 0) return PathFromUrlText(QString::fromUtf8(entry));
    return PathFromName(entry, listFolder);
}

void SortAsPeopleRead(QStringList* paths) {
    // The C locale's collator compares code points and reads no numbers: such a desktop
    // gets the order of English, as its file manager shows it.
    QLocale locale;
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator {locale};
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Shown names are compared, each made into its key once; the bytes settle names that
    // read the same.
    struct Keyed {
        QCollatorSortKey key;
        QByteArray bytes;
        QString path;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(static_cast<size_t>(paths->size()));
    for (const QString& path : std::as_const(*paths)) keyed.push_back({collator.sortKey(DisplayName(path)), NativePath(path), path});
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        const int order = a.key.compare(b.key);
        return order != 0 ? order < 0 : a.bytes < b.bytes;
    });
    paths->clear();
    for (const Keyed& entry : keyed) *paths << entry.path;
}
