// Folders and play-list files handed to the player: what each holds, in which order,
// what is skipped and said, read from real folders made here from the test songs.
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>

#include "detached_work.h"
#include "list_box.h"
#include "local_path.h"
#include "mpris.h"
#include "song_collection.h"
#include "song_intake.h"
#include "window_fixture.h"

namespace {

// SONVIK_FIXTURES has to be a string literal, since QStringLiteral joins a prefix to it at compile
// time.
const QString kFixtures = QStringLiteral(SONVIK_FIXTURES);
const QString kNotLocal = QStringLiteral("Only local files can be played");

// A folder of this test's own; songs in it are copies of a real one, named by bytes.
class Folder {
public:
    // A gtest ASSERT cannot stand in a constructor, so a folder that could not be made is reported
    // here and the test runs on.
    Folder() { EXPECT_TRUE(m_dir.isValid()); }
    QString path() const { return m_dir.path(); }
    // Names go in as bytes relative to the folder and come out as the QString path the player is
    // given, so a name like caf\xE9.mp3 can be used although it is not valid UTF-8.
    QString at(const QByteArray& name) const { return path() + '/' + PathFromNative(name); }
    // The content is that of song_a.mp3 whatever the ending says, so old.mp2 and Loud.MP3 hold the
    // same readable song and differ by name alone.
    QString song(const QByteArray& name) const {
        QFile song(kFixtures + "/song_a.mp3");
        EXPECT_TRUE(song.open(QIODevice::ReadOnly));
        return text(name, song.readAll());
    }
    // (Written by bytes: Qt's own file names would spell an escaped byte as U+FFFD.)
    QString text(const QByteArray& name, const QByteArray& content) const {
        // O_CREAT makes the file but not the folders above it, so those come first.
        mkdirs(name);
        // O_TRUNC lets a test write the same name twice: the second content replaces the first and
        // no tail of it remains.
        const int fd = ::open(NativePath(at(name)).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0) << name.constData();
        // The whole content has to go in one write; a short one fails the test. Empty content is
        // fine, as write then returns 0, which is the size.
        EXPECT_EQ(::write(fd, content.constData(), static_cast<size_t>(content.size())), content.size());
        ::close(fd);
        return at(name);
    }
    // Opening a fifo to read waits for a writer, and no test here supplies one, so code that
    // simply opened it would hang instead of failing. Unlike text(), this makes no parent folders.
    void fifo(const QByteArray& name) const { EXPECT_EQ(::mkfifo(NativePath(at(name)).constData(), 0600), 0); }
    // The target is stored as given and not checked. A relative one is resolved from the link's
    // own folder, so "1 good.mp3" means the song beside the link, and one that names nothing makes
    // a dangling link.
    void link(const QByteArray& name, const QByteArray& target) const {
        EXPECT_EQ(::symlink(target.constData(), NativePath(at(name)).constData()), 0);
    }
    void folder(const QByteArray& name) const { EXPECT_TRUE(QDir().mkpath(at(name))); }

private:
    // For "album/01 one.mp3" the part before the last slash, "album", is made; a name without a
    // slash needs nothing.
    void mkdirs(const QByteArray& name) const {
        const qsizetype slash = name.lastIndexOf('/');
        if (slash > 0) folder(name.left(slash));
    }
    // QTemporaryDir removes the folder and its contents when it is destroyed, so paths from a
    // Folder name nothing once the Folder is gone.
    QTemporaryDir m_dir;
};

// The songs' names, relative to `base`, as bytes.
std::vector<std::string> Names(const QStringList& songs, const QString& base) {
    // With base "/m", "/m/10 x.mp3" becomes "10 x.mp3". A song outside the base keeps its full
    // path, so a wrong folder shows in the failure message instead of being cut down to a
    // plausible name.
    std::vector<std::string> names;
    for (const QString& song : songs)
        names.push_back(NativePath(song.startsWith(base + '/') ? song.mid(base.size() + 1) : song).toStdString());
    return names;
}

using Strings = std::vector<std::string>;
using Cmds = std::vector<std::string>;

// The flag pls picks the format PlayListEntries reads. The name becomes part of the test's name,
// so it may hold letters, digits and underscores only.
struct EntriesCase {
    const char* name;
    QByteArray text;
    bool pls;
    Strings entries;
};

// gtest finds PrintTo by the type's namespace, so it has to stay beside the struct. It keeps
// failure output to the case's name in place of a dump of the fields.
void PrintTo(const EntriesCase& c, std::ostream* os) { *os << c.name; }

class ListEntries : public ::testing::TestWithParam<EntriesCase> {};

// The entries are compared as bytes and in order, so an entry that was decoded and encoded again
// on the way would fail the Latin-1 row.
TEST_P(ListEntries, AreTheLinesThatNameSongs) {
    const EntriesCase c = GetParam();
    Strings got;
    for (const QByteArray& entry : PlayListEntries(c.text, c.pls)) got.push_back(entry.toStdString());
    EXPECT_EQ(got, c.entries);
}

// The pls rows fix the rules for keys: File10 comes after File2 because numbers sort by value, the
// second File1 is ignored, and FileX and an empty File3= give no entry. In the row
// bom_before_an_entry the mark is a literal of its own, because a hex escape runs on over every
// hex digit and would swallow the "a" of a.mp3.
INSTANTIATE_TEST_SUITE_P(
    Table, ListEntries,
    ::testing::Values(
        EntriesCase {"plain_lines", "a.mp3\nsub/b.mp3\n/music/c.mp3", false, {"a.mp3", "sub/b.mp3", "/music/c.mp3"}},
        EntriesCase {"extended_m3u",
                     "#EXTM3U\n#EXTINF:123,Artist - Title\na.mp3\n# a comment\n#EXTINF:-1,Radio\nb.mp3\n",
                     false,
                     {"a.mp3", "b.mp3"}},
        EntriesCase {"crlf_bom_and_blanks", "\xEF\xBB\xBF#EXTM3U\r\n\r\n  a.mp3  \r\n\tb.mp3\r\n", false, {"a.mp3", "b.mp3"}},
        EntriesCase {"bom_before_an_entry", "\xEF\xBB\xBF" "a.mp3\n", false, {"a.mp3"}},
        EntriesCase {"latin1_bytes_kept", "caf\xE9.mp3\n", false, {"caf\xE9.mp3"}},
        EntriesCase {"pls_in_the_order_of_its_numbers",
                     "[playlist]\nFile2=b.mp3\nTitle2=B\nFile1=a.mp3\nLength1=20\nFile10=j.mp3\nNumberOfEntries=3\nVersion=2\n",
                     true,
                     {"a.mp3", "b.mp3", "j.mp3"}},
        EntriesCase {"pls_keys_in_any_case_and_crlf", "[playlist]\r\nfile1=a.mp3\r\nFILE2 = b.mp3\r\nFile3=\r\n", true,
                     {"a.mp3", "b.mp3"}},
        EntriesCase {"pls_first_of_a_number_stands", "[playlist]\nFile1=a.mp3\nFile1=b.mp3\nFileX=c.mp3\n", true,
                     {"a.mp3"}},
        EntriesCase {"nothing", "", false, {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A row expects either a path or a refusal, and the other one stays empty; the test checks both,
// so a refused entry must not bring a path along.
struct EntryCase {
    const char* name;
    QByteArray entry;
    QByteArray path;  // empty: refused
    QString refusal;
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class EntryPaths : public ::testing::TestWithParam<EntryCase> {};

// Nothing is made under /music/lists, so the expected paths have to follow from the entry's text
// and the folder's name, not from what is on the disk.
TEST_P(EntryPaths, AreReadFromTheListsOwnFolder) {
    const EntryCase c = GetParam();
    const OutsidePath got = PathOfEntry(c.entry, QStringLiteral("/music/lists"));
    EXPECT_EQ(NativePath(got.path), c.path);
    EXPECT_EQ(got.refusal, c.refusal);
}

// A colon alone does not make a URL: "live: part 1.mp3" and the drive path are names in the list's
// folder, and the backslashes stay. Escapes in a file URL become bytes, %E9 giving \xE9, while an
// escaped NUL refuses the entry, as a C path would end there and name another file.
INSTANTIATE_TEST_SUITE_P(
    Table, EntryPaths,
    ::testing::Values(EntryCase {"relative", "a.mp3", "/music/lists/a.mp3", {}},
                      EntryCase {"relative_up", "../album/a.mp3", "/music/album/a.mp3", {}},
                      EntryCase {"absolute", "/elsewhere/a.mp3", "/elsewhere/a.mp3", {}},
                      EntryCase {"file_url", "file:///music/a%20b.mp3", "/music/a b.mp3", {}},
                      EntryCase {"file_url_one_slash", "file:/music/a.mp3", "/music/a.mp3", {}},
                      EntryCase {"file_url_localhost", "file://localhost/music/caf%E9.mp3", "/music/caf\xE9.mp3", {}},
                      EntryCase {"latin1_name", "caf\xE9.mp3", "/music/lists/caf\xE9.mp3", {}},
                      EntryCase {"a_colon_in_a_name", "live: part 1.mp3", "/music/lists/live: part 1.mp3", {}},
                      EntryCase {"windows_drive", "C:\\Music\\a.mp3", "/music/lists/C:\\Music\\a.mp3", {}},
                      EntryCase {"web", "http://example.org/a.mp3", {}, kNotLocal},
                      EntryCase {"stream", "icyx://radio.example.org:8000/live", {}, kNotLocal},
                      EntryCase {"another_machine", "file://otherhost/music/a.mp3", {}, kNotLocal},
                      EntryCase {"nul_in_a_url", "file:///music/a.mp3%00/../../etc/passwd", {}, "Not a valid file name"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// By plain text "10 x" would come before "2 x"; by value 2 is less than 10. A.mp3 and a.mp3 differ
// in case alone, and A.mp3 comes first both in the input and in the expected order.
TEST(NaturalOrder, IsCaseBlindAndReadsNumbersByValue) {
    QStringList names {"/m/10 x.mp3", "/m/2 x.mp3", "/m/b.mp3", "/m/1 x.mp3", "/m/A.mp3", "/m/track 9.mp3",
                       "/m/track 10.mp3", "/m/a.mp3"};
    SortAsPeopleRead(&names);
    EXPECT_EQ(Names(names, "/m"),
              (Strings {"1 x.mp3", "2 x.mp3", "10 x.mp3", "A.mp3", "a.mp3", "b.mp3", "track 9.mp3", "track 10.mp3"}));
}

TEST(FolderSongs, AreItsMpegAudioFilesInNaturalOrderAndNothingBelow) {
    Folder f;
    // The names are made out of order, and Loud.MP3 has to be taken for its ending in capitals,
    // yet sort between the names in small letters.
    for (const char* name : {"10 x.mp3", "2 x.mp3", "1 x.mp3", "Loud.MP3", "old.mp2", "caf\xE9.mp3"}) f.song(name);
    // The hidden song and the one in the subfolder are left out without a word: neither is in the
    // list, and neither adds to the unusable count checked below.
    f.song(".hidden.mp3");
    f.song("disc 2/1 below.mp3");
    f.text("cover.jpg", "not a song");
    f.text("album.cue", "FILE x");
    const SongCollection got = CollectSongs(f.path());
    EXPECT_EQ(Names(got.songs, f.path()), (Strings {"1 x.mp3", "2 x.mp3", "10 x.mp3", "caf\xE9.mp3", "Loud.MP3", "old.mp2"}));
    EXPECT_EQ(got.unusable, 0) << "the cover and the cue sheet are not songs anyone asked for";
    EXPECT_TRUE(got.refusal.isEmpty());
}

// Five names end like songs. The song and the link to it are taken, the link under its own name;
// the fifo, the dangling link and the folder make up the three that are counted.
TEST(FolderSongs, ThatCannotBeReadAreCountedAndNeverWaitedOn) {
    Folder f;
    f.song("1 good.mp3");
    f.fifo("2 fifo.mp3");
    f.link("3 gone.mp3", "/nonexistent/song.mp3");
    f.folder("4 folder.mp3");
    f.link("5 linked.mp3", "1 good.mp3");
    const SongCollection got = CollectSongs(f.path());
    EXPECT_EQ(Names(got.songs, f.path()), (Strings {"1 good.mp3", "5 linked.mp3"}));
    EXPECT_EQ(got.unusable, 3);
}

// The folder is one of the fixtures and also serves as the test's name, so it has to be a valid
// name for both.
struct AlbumCase {
    const char* folder;
    Strings order;
};

void PrintTo(const AlbumCase& c, std::ostream* os) { *os << c.folder; }

class Albums : public ::testing::TestWithParam<AlbumCase> {};

TEST_P(Albums, PlayInTrackOrderWhereEverySongHasANumber) {
    const QString folder = kFixtures + '/' + GetParam().folder;
    EXPECT_EQ(Names(CollectSongs(folder).songs, folder), GetParam().order);
}

// In the first two albums the letters at the front work against the track order: by name a, b, c
// would put "a third" first, and x, y, z would put disc 2 before disc 1. In the last album one
// song has no number, and the songs come in order of name.
INSTANTIATE_TEST_SUITE_P(
    Table, Albums,
    ::testing::Values(AlbumCase {"album_tracks", {"b first.mp3", "c second.mp3", "a third.mp3"}},
                      AlbumCase {"album_discs", {"z disc 1 one.mp3", "y disc 1 two.mp3", "x disc 2 one.mp3"}},
                      AlbumCase {"album_one_unnumbered", {"a has none.mp3", "b has 1.mp3", "c has 2.mp3"}}),
    [](const auto& param_info) { return std::string(param_info.param.folder); });

// The member make is a plain function pointer, so its lambdas cannot capture; each gets the folder
// to fill as its argument.
struct RefusedCase {
    const char* name;
    void (*make)(const Folder&);
    QString refusal;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, FoldersAndListsWithNoSongSayWhy) {
    Folder f;
    GetParam().make(f);
    // The target is whatever make left behind: list.m3u, else list.pls, else the folder itself.
    // QFile::exists follows links and is false for a dangling one, so list_that_is_missing is
    // found only by the isSymLink check; without it that row would test the folder instead.
    const QString target = QFile::exists(f.at("list.m3u")) || QFileInfo(f.at("list.m3u")).isSymLink() ? f.at("list.m3u")
                           : QFile::exists(f.at("list.pls"))                                             ? f.at("list.pls")
                                                                                                           : f.path();
    const SongCollection got = CollectSongs(target);
    EXPECT_TRUE(got.songs.isEmpty());
    EXPECT_EQ(got.refusal, GetParam().refusal);
}

// Two failures are kept apart: a list that was read but gave no song says so, whether it was empty
// or named only missing or remote songs, while a list that could not be read at all is "Cannot
// read the file".
INSTANTIATE_TEST_SUITE_P(
    Table, Refused,
    ::testing::Values(RefusedCase {"empty_folder", [](const Folder&) {}, "No songs in the folder"},
                      RefusedCase {"folder_of_pictures", [](const Folder& f) { f.text("cover.jpg", "x"); },
                                   "No songs in the folder"},
                      RefusedCase {"songs_only_below", [](const Folder& f) { f.song("cd1/a.mp3"); }, "No songs in the folder"},
                      RefusedCase {"list_of_missing_songs", [](const Folder& f) { f.text("list.m3u", "a.mp3\nb.mp3\n"); },
                                   "No songs in the play list"},
                      RefusedCase {"list_of_web_addresses",
                                   [](const Folder& f) { f.text("list.pls", "[playlist]\nFile1=http://example.org/a.mp3\n"); },
                                   "No songs in the play list"},
                      RefusedCase {"empty_list", [](const Folder& f) { f.text("list.m3u", ""); }, "No songs in the play list"},
                      RefusedCase {"list_that_is_a_fifo", [](const Folder& f) { f.fifo("list.m3u"); }, "Cannot read the file"},
                      RefusedCase {"list_that_is_missing", [](const Folder& f) { f.link("list.m3u", "/nonexistent.m3u"); },
                                   "Cannot read the file"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ListSongs, AreItsEntriesThatNameReadableSongsInOrder) {
    Folder f;
    f.song("album/01 one.mp3");
    f.song("album/02 two.mp3");
    f.song("caf\xE9.mp3");
    // This song is named in the list by its full path, the others by relative paths or a URL.
    const QString absolute = f.song("elsewhere/three.mp3");
    f.song("win/four.mp3");
    // The list has ten entries, five good and five not. The one with backslashes has to find
    // win/four.mp3, although PathOfEntry by itself leaves backslashes as they are (the
    // windows_drive row above).
    const QByteArray list = "\xEF\xBB\xBF#EXTM3U\r\n"
                            "#EXTINF:2,One\r\n../album/01 one.mp3\r\n"
                            "../caf\xE9.mp3\r\n" +
                            NativePath(absolute) + "\r\n" + UrlFromPath(f.at("album/02 two.mp3")).toEncoded() +
                            "\r\n"
                            "..\\win\\four.mp3\r\n"
                            "missing.mp3\r\n"
                            "http://example.org/stream.mp3\r\n"
                            "list.m3u8\r\n"
                            "../album\r\n"
                            "../album/cover.flac\r\n";
    // The list lies in a subfolder, so "../album" leads back to the album beside it, while
    // missing.mp3 and list.m3u8 are looked for in lists/ itself.
    const QString path = f.text("lists/list.m3u8", list);
    const SongCollection got = CollectSongs(path);
    EXPECT_EQ(Names(got.songs, f.path()),
              (Strings {"album/01 one.mp3", "caf\xE9.mp3", "elsewhere/three.mp3", "album/02 two.mp3", "win/four.mp3"}));
    EXPECT_EQ(got.unusable, 5) << "missing, remote, the list itself, a folder, not a song by name";
    EXPECT_TRUE(got.refusal.isEmpty());
}

TEST(ListSongs, OfTenThousandLinesAreAllRead) {
    Folder f;
    f.song("a.mp3");
    f.song("b.mp3");
    QByteArray list;
    // With a song before and one after, the 9998 missing names make 10000 lines. The song on the
    // last line proves that reading did not stop early, and the count that no line was dropped on
    // the way.
    for (int n = 0; n < 9998; ++n) list += "missing " + QByteArray::number(n) + ".mp3\n";
    list = "a.mp3\n" + list + "b.mp3\n";
    const SongCollection got = CollectSongs(f.text("big.m3u", list));
    EXPECT_EQ(Names(got.songs, f.path()), (Strings {"a.mp3", "b.mp3"}));
    EXPECT_EQ(got.unusable, 9998);
}

TEST(ListSongs, PlsEntriesAreTakenByNumber) {
    Folder f;
    f.song("a.mp3");
    f.song("b.mp3");
    // File2 stands first and has a full path, File1 second and a relative one, so the expected
    // order can come from the numbers only.
    const QString path = f.text("list.pls", "[playlist]\nFile2=" + NativePath(f.at("a.mp3")) + "\nFile1=b.mp3\nNumberOfEntries=2\n");
    EXPECT_EQ(Names(CollectSongs(path).songs, f.path()), (Strings {"b.mp3", "a.mp3"}));
}

// missing.m3u and LIST.PLS are never made, so a list is known by its name, in either case. Other
// names need a real folder behind them: "album" is one, "missing" is not. The ending of a song
// wins even over a real folder, as odd.mp3 shows.
TEST(Collections, AreFoldersAndListNamesNotSongs) {
    Folder f;
    f.folder("album");
    f.folder("odd.mp3");
    EXPECT_TRUE(IsCollection(f.at("album")));
    EXPECT_TRUE(IsCollection(f.at("missing.m3u")));
    EXPECT_TRUE(IsCollection(f.at("LIST.PLS")));
    EXPECT_FALSE(IsCollection(f.at("odd.mp3"))) << "a name that ends like a song is a song";
    EXPECT_FALSE(IsCollection(f.at("missing")));
    EXPECT_FALSE(IsCollection(f.at("song.flac")));
}

// Through the window: the songs go the way several files go, and one line says what
// could not be added.
class FolderIntake : public WindowTest {
protected:
    // The intake's songs are read on a thread of their own: wait until the decoder is told.
    std::vector<std::string> SentOnceTaken() {
        // PumpUntil keeps the window's events running while it waits; a plain sleep would block
        // the thread on which the result has to arrive.
        EXPECT_TRUE(PumpUntil([] { return !fake_decoder::Commands().empty(); }));
        return Sent();
    }
    // Builds the same text the fake decoder records for an open command, with the path as bytes.
    std::string OpenCmd(const QString& path) { return "open " + NativePath(path).toStdString(); }
};

TEST_F(FolderIntake, PlaysTheFolderAsAPlayListAndSaysWhatWasLeftOut) {
    Folder f;
    for (const char* name : {"10 x.mp3", "2 x.mp3", "1 x.mp3"}) f.song(name);
    // The fifo has a song's name, so it counts as a fourth song asked for and gives "1 of 4"
    // below.
    f.fifo("4 fifo.mp3");
    OpenSongs(dlg->Desktop(), {f.path()});
    const auto sent = SentOnceTaken();
    // This has to be an ASSERT: with fewer than two commands the index below would fall outside
    // the vector.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 2], OpenCmd(f.at("1 x.mp3"))) << "the list plays from its first song";
    EXPECT_EQ(sent.back(), "play");
    EXPECT_EQ(Lines(dlg->m_listPlay), (QStringList {"1 x.mp3", "2 x.mp3", "10 x.mp3"}));
    EXPECT_TRUE(dlg->IsListMode());
    EXPECT_EQ(Status(0), "1 of 4 songs could not be added");
    // The stream's figures go to the same status line as the message, and must not wipe it before
    // it can be read.
    dlg->SetStreamInfoText(QStringLiteral("MPEG-1 Layer-3   128kbits/sec  44.1KHz"));
    EXPECT_EQ(Status(0), "1 of 4 songs could not be added") << "the song's figures wait their turn";
    EXPECT_TRUE(prompt.shown.empty());
}

TEST_F(FolderIntake, TakesAsManySongsAsThePlayListHolds) {
    Folder f;
    for (int n = 1; n <= 40; ++n) f.song(QByteArray::number(n) + ".mp3");
    OpenSongs(dlg->Desktop(), {f.path()});
    const auto sent = SentOnceTaken();
    ASSERT_EQ(dlg->m_listPlay->count(), 25);
    EXPECT_EQ(SongLinePath(dlg->m_listPlay, 0), f.at("1.mp3"));
    EXPECT_EQ(SongLinePath(dlg->m_listPlay, 24), f.at("25.mp3"));
    EXPECT_EQ(sent[sent.size() - 2], OpenCmd(f.at("1.mp3")));
    // The play list holds 25 of the 40, which leaves 15. The reason is added to the message
    // because these songs could be read and only lacked room.
    EXPECT_EQ(Status(0), "15 of 40 songs could not be added: the play list holds 25");
}

// A folder with a single song does not start the play list: the song is opened directly, the list
// stays empty, and the two commands are the only ones sent.
TEST_F(FolderIntake, OfOneSongPlaysItAsASingleFile) {
    Folder f;
    f.song("only.mp3");
    OpenSongs(dlg->Desktop(), {f.path()});
    EXPECT_EQ(SentOnceTaken(), (Cmds {OpenCmd(f.at("only.mp3")), "play"}));
    EXPECT_EQ(dlg->m_listPlay->count(), 0);
    EXPECT_FALSE(Status(0).contains("could not")) << Status(0).toStdString();
}

TEST_F(FolderIntake, WithNoSongIsRefusedAndWhatPlaysGoesOn) {
    Folder f;
    f.text("cover.jpg", "x");
    OpenSongs(dlg->Desktop(), {"/music/a.mp3"});
    // Takes away the commands of the first song, so that the check for no commands below sees only
    // what the folder caused.
    Sent();
    OpenSongs(dlg->Desktop(), {f.path()});
    // A refusal sends no command, so SentOnceTaken would wait in vain here; the status line is the
    // sign that the folder has been read.
    EXPECT_TRUE(PumpUntil([&] { return Status(0) == "No songs in the folder"; }));
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(prompt.shown.empty());
}

TEST_F(FolderIntake, ListsAndFilesTogetherKeepTheOrderGiven) {
    Folder f;
    f.song("a.mp3");
    f.song("b.mp3");
    const QString list = f.text("list.m3u", "b.mp3\nmissing.mp3\na.mp3\n");
    // The list is unfolded in its place between the two files. The total is 1 + 3 + 1 = 5, with
    // missing.mp3 as the one left out. The two files given directly are listed although this test
    // does not make them.
    OpenSongs(dlg->Desktop(), {"/music/first.mp3", list, "/music/last.mp3"});
    SentOnceTaken();
    EXPECT_EQ(Lines(dlg->m_listPlay), (QStringList {"first.mp3", "b.mp3", "a.mp3", "last.mp3"}));
    EXPECT_EQ(Status(0), "1 of 5 songs could not be added");
}

TEST_F(FolderIntake, ComesByDropAndByMpris) {
    Folder f;
    f.song("a.mp3");
    f.song("b.mp3");
    TakeSongDrops(dlg->Desktop());
    // The drag and drop events keep only a pointer to this data, so it has to outlive both.
    QMimeData data;
    data.setUrls({UrlFromPath(f.path())});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg.get(), &drop);
    SentOnceTaken();
    EXPECT_EQ(Lines(dlg->m_listPlay), (QStringList {"a.mp3", "b.mp3"}));

    // Emptied first, so that the same two lines can only come from the MPRIS call and not be left
    // over from the drop.
    dlg->OnEmptyPlayList();
    MprisService mpris(dlg->Desktop());
    mpris.openUri(UrlFromPath(f.path()).toString(QUrl::FullyEncoded));
    SentOnceTaken();
    EXPECT_EQ(Lines(dlg->m_listPlay), (QStringList {"a.mp3", "b.mp3"}));
}

// The window can close while a folder is still being read: nothing comes back to it.
TEST_F(FolderIntake, ThatEndsAfterTheWindowIsGone) {
    Folder f;
    for (int n = 1; n <= 40; ++n) f.song(QByteArray::number(n) + ".mp3");
    OpenSongs(dlg->Desktop(), {f.path()});
    // The window goes while the job started above may still be reading, and the global pointer is
    // cleared so that nothing can reach the window through it.
    dlg.reset();
    g_pMainDlg = nullptr;
    Sent();  // what the window's end tells the decoder
    // Waits for the job itself to end; checking sooner would pass simply because it had not
    // finished.
    EXPECT_TRUE(PumpUntil([] { return DetachedJobsRunning() == 0; }));
    // Runs whatever the job posted at its end, so that a late answer would show up as a command in
    // the check below.
    Pump();
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
