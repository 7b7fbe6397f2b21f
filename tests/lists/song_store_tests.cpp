/*
 * Checks the two tables of CSongStore, a history that overwrites its oldest entry and a play list
 * that refuses songs when full, both with 25 slots. Free slots hold the text "NULL", and several
 * tests fix how that text behaves as a title or a path. Failed lookups answer with the text
 * "Error" instead of an empty string. Each test builds its own store, so none depends on another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "song_store.h"

namespace {

std::string title(int n) { return "song " + std::to_string(n); }
std::string path(int n) { return "/music/" + std::to_string(n) + ".mp3"; }

TEST(SongStore, NewStoreHoldsFreeSlotsEverywhere) {
    CSongStore store(0, 0);
    // First, middle and last slot of the 25.
    for (int slot : {0, 12, 24}) EXPECT_EQ(store.HistoryTitleAt(slot), "NULL");
    EXPECT_TRUE(store.IsInPlayList("NULL"));
    EXPECT_EQ(store.FindHistoryPath("anything"), "Error");
    EXPECT_EQ(store.FindHistoryTitle("anything"), "Error");
    // The history lookups give "NULL" no special meaning: the first unwritten slot answers.
    EXPECT_EQ(store.FindHistoryPath("NULL"), "NULL");
}

// AddHistory returns the slot it wrote, which is the earlier count modulo 25: the 26th song goes
// to 25 % 25 = 0, the 27th to 26 % 25 = 1. The count itself runs on past 25, so it cannot serve as
// the number of stored songs.
TEST(SongStore, HistoryRingWrapsAndTheCountNeverCaps) {
    CSongStore store(0, 0);
    for (int n = 0; n < 25; ++n) EXPECT_EQ(store.AddHistory(title(n), path(n)), n);
    EXPECT_EQ(store.AddHistory(title(25), path(25)), 0);  // the 26th replaces the first
    EXPECT_EQ(store.HistoryCount(), 26);
    EXPECT_EQ(store.AddHistory(title(26), path(26)), 1);  // the 27th the second
    EXPECT_EQ(store.HistoryCount(), 27);
    EXPECT_EQ(store.FindHistoryPath(title(0)), "Error");
    EXPECT_EQ(store.FindHistoryPath(title(1)), "Error");
    EXPECT_EQ(store.FindHistoryPath(title(2)), path(2));
    EXPECT_EQ(store.FindHistoryPath(title(26)), path(26));
    EXPECT_EQ(store.HistoryTitleAt(0), title(25));
}

TEST(SongStore, DuplicateTitlesAreFoundInTheLowerSlot) {
    CSongStore store(0, 0);
    for (int n = 0; n < 25; ++n) {
        // Slots 3 and 7 hold one title with two paths; 7 is written later than 3.
        const std::string t = (n == 3 || n == 7) ? "same" : title(n);
        store.AddHistory(t, path(n));
    }
    EXPECT_EQ(store.FindHistoryPath("same"), path(3));
    EXPECT_EQ(store.FindHistoryTitle("same"), "same");
    for (int n = 25; n < 29; ++n) store.AddHistory(title(n), path(n));  // overwrites slots 0..3
    EXPECT_EQ(store.FindHistoryPath("same"), path(7));
    // After wrapping, the lower slot wins even though it was written later.
    for (int n = 29; n < 32; ++n) store.AddHistory(n == 29 ? "same" : title(n), "/new/" + std::to_string(n));
    EXPECT_EQ(store.FindHistoryPath("same"), "/new/29");  // slot 4, below slot 7
}

TEST(SongStore, TitlesCompareWholeAndCaseSensitive) {
    CSongStore store(0, 0);
    store.AddHistory("Song", "/a");
    EXPECT_EQ(store.FindHistoryPath("song"), "Error");
    EXPECT_EQ(store.FindHistoryPath("Son"), "Error");
    EXPECT_EQ(store.FindHistoryPath("Song"), "/a");
}

// Removing one song from a full list frees exactly one slot: the next add brings the count back to
// 25 and the one after is refused. The search for "NULL" shows whether a free slot exists.
TEST(SongStore, PlayListLimitAndTheFreedSlotTakenAgain) {
    CSongStore store(0, 0);
    for (int n = 0; n < 25; ++n) EXPECT_TRUE(store.AddToPlayList(title(n), path(n)));
    EXPECT_FALSE(store.AddToPlayList(title(25), path(25)));
    EXPECT_EQ(store.PlayListCount(), 25);
    EXPECT_FALSE(store.IsInPlayList(title(25)));
    EXPECT_FALSE(store.IsInPlayList("NULL"));  // no free slot left

    EXPECT_TRUE(store.RemoveFromPlayList(title(10)));
    EXPECT_EQ(store.PlayListCount(), 24);
    EXPECT_TRUE(store.IsInPlayList("NULL"));
    EXPECT_TRUE(store.AddToPlayList(title(30), path(30)));
    EXPECT_EQ(store.FindPlayListPath(title(30)), path(30));
    EXPECT_FALSE(store.AddToPlayList(title(31), path(31)));
}

TEST(SongStore, TheTitleNull) {
    CSongStore store(0, 0);
    // Lands in slot 0, ahead of the free slots, so the lookup meets the real path before their
    // "NULL".
    store.AddHistory("NULL", "/music/NULL.mp3");
    EXPECT_EQ(store.FindHistoryPath("NULL"), "/music/NULL.mp3");
    // While a slot is free, "NULL" reads as already on the play list.
    EXPECT_TRUE(store.IsInPlayList("NULL"));
    EXPECT_TRUE(store.IsInPlayList("NULL") && store.PlayListCount() == 0);
    EXPECT_FALSE(store.IsInPlayList("null"));
    // Unlike the history lookup, this one does not let a free slot answer, so IsInPlayList can be
    // true for a title that has no path to fetch.
    EXPECT_EQ(store.FindPlayListPath("NULL"), "Error");
}

TEST(SongStore, RemovingWhatIsNotThereChangesNothing) {
    CSongStore store(0, 0);
    store.AddToPlayList("a", "/a");
    EXPECT_FALSE(store.RemoveFromPlayList("b"));
    EXPECT_EQ(store.PlayListCount(), 1);
    EXPECT_TRUE(store.IsInPlayList("a"));
}

// The same song sits in both tables, so a clear that reached too far would lose "/a" from the
// history as well.
TEST(SongStore, ClearingLeavesTheHistoryAlone) {
    CSongStore store(0, 0);
    store.ClearPlayList();  // on an empty table
    EXPECT_EQ(store.PlayListCount(), 0);
    EXPECT_TRUE(store.IsInPlayList("NULL"));
    store.AddHistory("a", "/a");
    store.AddToPlayList("a", "/a");
    store.AddToPlayList("b", "/b");
    store.ClearPlayList();
    EXPECT_EQ(store.PlayListCount(), 0);
    EXPECT_FALSE(store.IsInPlayList("a"));
    EXPECT_EQ(store.FindPlayListPath("a"), "Error");
    EXPECT_EQ(store.FindHistoryPath("a"), "/a");
}

// The play list keeps its own copy of the path. "first" takes history slot 0, songs 0 to 23 fill
// slots 1 to 24, and song 24 wraps round and overwrites slot 0.
TEST(SongStore, PlayListKeepsThePathAfterTheHistoryForgetsIt) {
    CSongStore store(0, 0);
    store.AddHistory("first", "/music/first.mp3");
    store.AddToPlayList("first", store.FindHistoryPath("first"));
    for (int n = 0; n < 25; ++n) store.AddHistory(title(n), path(n));
    EXPECT_EQ(store.FindHistoryPath("first"), "Error");
    EXPECT_EQ(store.FindPlayListPath("first"), "/music/first.mp3");
}

// By path, two songs of one title are two songs, and a free slot's "NULL" is no path.
TEST(SongStore, PathLookupsTellSongsOfOneTitleApart) {
    CSongStore store(0, 0);
    EXPECT_FALSE(store.IsPathInPlayList("NULL"));
    EXPECT_TRUE(store.AddToPlayList("song.mp3", "/one/song.mp3"));
    EXPECT_TRUE(store.AddToPlayList("song.mp3", "/two/song.mp3"));
    EXPECT_TRUE(store.IsPathInPlayList("/one/song.mp3"));
    EXPECT_TRUE(store.IsPathInPlayList("/two/song.mp3"));
    EXPECT_FALSE(store.IsPathInPlayList("/three/song.mp3"));
    EXPECT_FALSE(store.RemovePathFromPlayList("NULL"));
    // Removal by title could not choose between these two entries. The path picks the second, and
    // a repeated removal returns false without touching the one that is left.
    EXPECT_TRUE(store.RemovePathFromPlayList("/two/song.mp3"));
    EXPECT_FALSE(store.RemovePathFromPlayList("/two/song.mp3"));
    EXPECT_EQ(store.PlayListCount(), 1);
    EXPECT_TRUE(store.IsPathInPlayList("/one/song.mp3"));
    EXPECT_EQ(store.FindPlayListPath("song.mp3"), "/one/song.mp3");
}

}  // namespace
