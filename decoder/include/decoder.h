// Sonvik's decoding library: one player per handle, driven by numbered commands,
// answering with notifications posted to a window of the caller's choosing.
//
// Threads: every function here may be called from any thread. control_message_send()
// only queues the command and wakes the player thread; it never touches a file or a
// device and never waits for the player thread. Notifications are posted from the
// player thread through the window's post function, and only through it.
#pragma once

#include <cstdint>

// Exported when the library itself is built (SONVIK_DECODER_BUILD), imported by its users.
#if defined(_WIN32)
#if defined(SONVIK_DECODER_BUILD)
#define DECODER_API __declspec(dllexport)
#else
#define DECODER_API __declspec(dllimport)
#endif
#elif defined(SONVIK_DECODER_BUILD)
#define DECODER_API __attribute__((visibility("default")))
#else
#define DECODER_API
#endif

// The interface version: bits 16-23 hold the major number, bits 8-15 the minor number.
enum : uint32_t { DECODER_API_MAJOR = 3, DECODER_API_MINOR = 2 };

// Command codes, and what the player posts for each, in order. "state X" is a state
// notification, "input N" an input notification; a reason is 0 unless one is named.
enum : int {
    // Plays from where the song stands (its start after an end of stream or a stop).
    //   nothing open:       state stopped, input 1 (DECODER_REASON_NOTHING_OPEN)
    //   already playing:    nothing
    //   no sound output:    state stopped (DECODER_REASON_NO_OUTPUT); the next play tries again
    //   otherwise:          state playing; then position and time code as they change
    //                       (see below); at the end position 400, state end of stream
    //   output lost later:  state stopped (DECODER_REASON_NO_OUTPUT), ready to play on
    DECODER_CMD_PLAY = 3,
    // Fades out and keeps the place. Playing: state paused. Otherwise nothing.
    DECODER_CMD_PAUSE = 4,
    // Fades out and goes back to the start: state stopped, position 0 (also with nothing open).
    DECODER_CMD_STOP = 5,
    // offset, range: goes to offset/range of the song (offset held within 0..range); a
    // playing song goes on from there, a song at its end is stopped there.
    //   range <= 0, or nothing open:  nothing
    //   offset >= range:              position 400, state end of stream
    //   otherwise:                    position and time code of the new place, if changed
    // A seek replaces one still queued (of seeks sent faster than they are taken, the
    // last wins), unless a play, pause, stop or open was sent after that one.
    DECODER_CMD_SEEK = 6,
    // path: fades out what plays and opens the file, stopped at its start.
    //   playable:    input 0 at once (the song can play); duration and stream once the
    //                whole file has been read for its length (on a thread of its own; no
    //                position or time code comes before them), or after at most 250 ms
    //                from its header or an estimate, and then again when the read ends if
    //                the whole seconds or the bit rate changed
    //   otherwise:   state stopped, input 1 (DECODER_REASON_UNREADABLE or
    //                DECODER_REASON_NOT_MPEG_AUDIO); play then answers as with nothing
    //                open, with the open's reason
    DECODER_CMD_OPEN = 7,
    // Ramp the sound down or up over 5 ms, from what is being heard (a sink that can
    // rewrite what it holds takes it back and writes it again). Nothing is posted.
    DECODER_CMD_MUTE = 19,
    DECODER_CMD_UNMUTE = 20,
    // offset, range: the volume, offset/range of full (held within 0..1), on the scale a
    // desktop mixer shows (a sound server's stream volume, which its mixer shows and may
    // change too; the fallback output applies it as a gain on the same cubic curve).
    // Mute stands apart from it. Posts volume with the new value, if it changed.
    //   range <= 0:  nothing
    // A change made in the desktop's mixer is posted the same way.
    DECODER_CMD_VOLUME = 21,
};

// Notification codes, and the payload bytes each one fills (offsets count from the
// start of the record; multi-byte values are little-endian).
//
// Position and time code follow what the listener has heard, not what was decoded.
// Each carries in bytes 8-9 the count (modulo 65536) of open, stop and seek commands
// the player had been sent when it made it: one that was on its way while a newer such
// command was sent tells of a place the listener has left, and a listener that counts
// the same commands drops it.
enum : uint32_t {
    DECODER_NOTIFY_STATE = 69,      // byte 4: 0 stopped, 1 playing, 2 paused, 3 end of stream; byte 5 reason
    DECODER_NOTIFY_INPUT = 73,      // byte 4: 0 ready, non-zero nothing playable; byte 5 reason
    DECODER_NOTIFY_POSITION = 76,   // bytes 4-7: signed position on 0..400; bytes 8-9 command count
    DECODER_NOTIFY_TIMECODE = 78,   // bytes 4, 5, 6: hours, minutes, seconds heard; bytes 8-9 command count
    DECODER_NOTIFY_DURATION = 80,   // bytes 4-7: signed length in whole seconds
    DECODER_NOTIFY_STREAM = 81,     // byte 4 level, byte 5 layer, bytes 6-7 kbit/s, bytes 8-9 Hz
    DECODER_NOTIFY_VOLUME = 82,     // bytes 4-7: volume in units of 1/DECODER_VOLUME_FULL
};

// The volume's scale: full volume (the stream as decoded), in notifications.
enum : uint32_t { DECODER_VOLUME_FULL = 65536 };

// Positions run from 0 (the start) to this (the end).
enum : int32_t { DECODER_POSITION_RANGE = 400 };

enum : uint32_t { DECODER_STATE_STOPPED = 0, DECODER_STATE_PLAYING = 1, DECODER_STATE_PAUSED = 2, DECODER_STATE_ENDED = 3 };

// Why nothing can be played, in byte 5 of an input notification whose byte 4 is
// non-zero, and of a stopped state that a failure of the output brought about (0 in
// every other notification).
enum : uint8_t {
    DECODER_REASON_NONE = 0,
    DECODER_REASON_NOT_MPEG_AUDIO = 1,  // the file holds no MPEG audio frames
    DECODER_REASON_UNREADABLE = 2,      // missing, not a regular file, or not readable
    DECODER_REASON_NO_OUTPUT = 3,       // no sound output could be opened, or it went away
    DECODER_REASON_NOTHING_OPEN = 4,    // play with no song opened
};

// Message numbers posted to the window: DECODER_MESSAGE_BASE + notification code,
// below DECODER_MESSAGE_BASE + DECODER_MESSAGE_COUNT.
enum : uint32_t { DECODER_MESSAGE_BASE = 0x9000, DECODER_MESSAGE_COUNT = 0x100 };

// The 20-byte record a posted message translates into.
struct decoder_record {
    uint32_t code;
    uint8_t payload[16];
};
static_assert(sizeof(decoder_record) == 20, "a notification record is 20 bytes");

// Where a player posts its messages. post() is called on the player thread; it must
// be safe to call after the window it names has gone (it then drops the message).
// A window of 0 means "no window": the player then posts nothing.
using decoder_post_fn = void (*)(uintptr_t window, uint32_t message, uint64_t wparam, uint64_t lparam);
struct decoder_window {
    decoder_post_fn post;
    uintptr_t window;
};

struct player_handle;

// Returns the interface version; `requested` is the version the caller was built for.
DECODER_API uint32_t decoder_get_api_version(uint32_t requested);

// Creates a player bound to *window (copied; the pointer need only be valid during the
// call). Returns 0 and stores the player in *player, or non-zero and stores nothing.
DECODER_API int player_new(player_handle** player, const decoder_window* window);

// Stops the player thread, discards buffered audio and frees everything. Prompt even in
// the middle of a song. No message is posted after it returns.
DECODER_API int player_delete(player_handle* player);

// Queues a command. Returns 0 when queued, non-zero for a null player or unknown code.
DECODER_API int control_message_send(player_handle* player, int code);
DECODER_API int control_message_send(player_handle* player, int code, int32_t offset, int32_t range);
DECODER_API int control_message_send(player_handle* player, int code, const char* path);

// Where the listener is in the open song, in microseconds: what the output is playing
// now, read at the moment of the call (0 when nothing is open or after a stop). Any
// thread; it takes only a short lock that the player holds for a few field writes.
// Returns 0 and stores the time, non-zero for a null player or pointer.
DECODER_API int decoder_heard_microseconds(player_handle* player, int64_t* microseconds);

// The open song's length in microseconds, exact: the length whose whole seconds the
// last duration notification told (a scan that refines it within the same second changes
// it without a notification). 0 before the first duration of an open, and for a song
// that could not be opened. Any thread, as above.
// Returns 0 and stores the length, non-zero for a null player or pointer.
DECODER_API int decoder_length_microseconds(player_handle* player, int64_t* microseconds);

// Translates a posted message. Returns 0 and fills *record when the message is one of
// this player's notifications, non-zero otherwise (record untouched).
DECODER_API int decoder_params_to_message(player_handle* player, decoder_record* record, uint32_t message,
                                          uint64_t wparam, uint64_t lparam);

// For tests and tools only: where the player's sound goes. Queued like a command; takes
// effect at the next open of the output. HELD is PACED that, as a sound server does,
// plays out the 20 ms it already holds before a fade.
enum decoder_sink_kind {
    DECODER_SINK_DEVICE = 0,
    DECODER_SINK_WAV_FILE,
    DECODER_SINK_SILENCE_PACED,
    DECODER_SINK_SILENCE_FAST,
    DECODER_SINK_SILENCE_HELD
};
DECODER_API int decoder_use_sink(player_handle* player, decoder_sink_kind kind, const char* wav_path);
