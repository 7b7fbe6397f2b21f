#!/usr/bin/python3
"""The sound tests' own judgement: which faults a machine stall or a cycle the recorder
missed explains (a wrong excuse would hide a fault of the player), and where the faults in
a recording are."""
import os
import sys
import tempfile
import threading
import time
import types
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from machine_stalls import HEARD_WITHIN, MOST_EXCUSED, MachineStalls  # noqa: E402
from sound_server import SINE_CHANGE, Monitor, gaps_beside_the_change, sine_heard, steps_heard_at  # noqa: E402


class EndedWatcher:
    """A stall_watch that has reported all it will."""

    def poll(self):
        return 0


def watcher_that_saw(*stalls, watched=(0.0, 1e9)):
    """MachineStalls holding `stalls` as (start s, ms, CPU[, held]), as if read from
    stall_watch over the `watched` seconds; a stall holds a sound thread unless told."""
    watch = MachineStalls(None)
    watch.proc = EndedWatcher()
    watch.stalls = [tuple(s) + (True,) if len(s) == 3 else tuple(s) for s in stalls]
    watch.watched_from, watch.seen_until = watched
    return watch


class ExplainTest(unittest.TestCase):
    def test_a_fault_is_explained_only_by_a_long_stall_just_before_it(self):
        fault = 100.0
        cases = (
            ("3 ms, 20 ms before", (fault - 0.020, 3.0, 1), True),
            ("3 ms, just after (the recording is placed to a few ms)", (fault + 0.005, 3.0, 1), True),
            ("2 ms, 8 ms before: on busy CPUs the stream misses its cycle", (fault - 0.008, 2.0, 1), True),
            ("1.6 ms: the stream makes its cycle", (fault - 0.020, 1.6, 1), False),
            ("3 ms, 50 ms before", (fault - 0.050, 3.0, 1), False),
            ("3 ms, 20 ms after", (fault + 0.020, 3.0, 1), False),
        )
        for name, stall, explained in cases:
            with self.subTest(name):
                why = watcher_that_saw(stall).explain([fault])
                self.assertEqual(why is not None, explained, why)
                if explained:
                    self.assertIn("CPU 1 stopped for %.1f ms" % stall[1], why)

    def test_every_fault_needs_its_own_stall(self):
        watch = watcher_that_saw((99.98, 4.0, 0), (101.98, 4.0, 1))
        self.assertIsNotNone(watch.explain([100.0, 102.0]))
        self.assertIsNone(watch.explain([100.0, 102.0, 103.0]))

    def test_nothing_to_explain_and_nothing_watched_excuse_nothing(self):
        self.assertIsNone(watcher_that_saw((99.98, 4.0, 0)).explain([]))
        self.assertIsNone(MachineStalls(None).explain([100.0]))

    def test_a_failed_check_is_asserted_unless_sanitized_or_explained(self):
        fault = 100.0
        cases = (
            ("plain build, no stall", "", (), True),
            ("plain build, 3 ms stall 20 ms before", "", ((fault - 0.020, 3.0, 1),), False),
            ("sanitized build, no stall", "address,undefined", (), False),
        )
        for name, sanitized, stalls, raises in cases:
            with self.subTest(name):
                watch = watcher_that_saw(*stalls)
                watch.sanitized = sanitized
                watch.check(True, "a passing check", [fault])  # never raises
                if raises:
                    with self.assertRaisesRegex(AssertionError, "a step of 9000"):
                        watch.check(False, "a step of 9000", [fault])
                else:
                    watch.check(False, "a step of 9000", [fault])

    def test_a_watcher_that_has_not_reported_that_far_excuses_nothing(self):
        watch = watcher_that_saw((99.98, 4.0, 0))
        watch.seen_until = 99.0

        class Running:
            def poll(self):
                return None

        watch.proc = Running()
        self.assertIsNone(watch.long_stall_before(100.0))


    def test_a_fault_where_the_recorder_missed_the_sink_is_the_recorders(self):
        missed = (100.0, 100.0053)  # one 256-frame cycle at 48 kHz, written as silence
        cases = (
            ("the step into the silence written for it", 100.0, True),
            ("the step out of it, timed to the millisecond", 100.007, True),
            ("1 ms before it", 99.999, True),
            ("the cycle after it, which a late recorder places a cycle late", 100.012, True),
            ("two cycles after it", 100.016, False),
            ("10 ms before it", 99.990, False),
        )
        for name, fault, explained in cases:
            with self.subTest(name):
                watch = watcher_that_saw()
                watch.recording = types.SimpleNamespace(unrecorded=lambda: [missed])
                why = watch.explain([fault])
                self.assertEqual(why is not None, explained, why)
                if explained:
                    self.assertIn("the recorder missed 5.3 ms of the sink there", why)

    def test_a_stall_and_a_missed_cycle_each_explain_their_own_fault(self):
        watch = watcher_that_saw((99.98, 4.0, 0))
        watch.recording = types.SimpleNamespace(unrecorded=lambda: [(102.0, 102.005)])
        self.assertIsNotNone(watch.explain([100.0, 102.001]))
        self.assertIsNone(watch.explain([100.0, 102.001, 104.0]))


class HeldThreadTest(unittest.TestCase):
    def test_only_a_stall_of_a_cpu_a_sound_thread_was_on_explains(self):
        fault = 100.0
        for name, held, explained in (("held a sound thread", True, True), ("held none", False, False)):
            with self.subTest(name):
                watch = watcher_that_saw((fault - 0.020, 3.0, 4, held))
                self.assertEqual(watch.explain([fault]) is not None, explained)


class VerdictTest(unittest.TestCase):
    def test_the_chance_of_an_excuse_is_the_share_of_time_a_stall_would_cover(self):
        window = HEARD_WITHIN[1] - HEARD_WITHIN[0]
        cases = (
            ("no stall", (), 0.0),
            ("two apart", ((10.0, 3.0, 0), (50.0, 2.0, 1)), 2 * window / 100),
            ("two within one window count once and a bit", ((10.0, 3.0, 0), (10.01, 3.0, 1)), (window + 0.01) / 100),
            ("short, or holding no sound thread: none", ((10.0, 1.0, 0), (20.0, 3.0, 1, False)), 0.0),
        )
        for name, stalls, share in cases:
            with self.subTest(name):
                chance, _, watched = watcher_that_saw(*stalls, watched=(0.0, 100.0)).chance_of_an_excuse()
                self.assertAlmostEqual(chance, share)
                self.assertEqual(watched, 100.0)

    def test_a_suite_excused_more_than_a_few_times_fails(self):
        fault = 100.0
        for excused, fails in ((0, False), (MOST_EXCUSED, False), (MOST_EXCUSED + 1, True)):
            with self.subTest(excused=excused):
                watch = watcher_that_saw(*[(fault + i - 0.02, 3.0, 0) for i in range(excused)])
                for i in range(excused):
                    watch.check(False, "a fault", [fault + i])  # excused: does not raise
                self.assertEqual(watch.verdict(), fails)


class RecorderTest(unittest.TestCase):
    def test_a_missed_stretch_keeps_what_follows_in_its_place(self):
        # What monitor_recorder says of two cycles of 256 frames at 1 kHz with one missed
        # between them: the frames after it are where the graph played them.
        monitor = Monitor.__new__(Monitor)
        monitor.rate = 1000
        monitor.lock = threading.Lock()
        monitor.cycles, monitor.missed = ([], []), []
        monitor.proc = types.SimpleNamespace(stderr=[b"cycle 0 10000000000\n", b"lost 256 256\n",
                                                     b"cycle 512 10512000000\n", b"cycle 768 10768000000\n"])
        monitor._read_cycles()
        [(start, end)] = monitor.unrecorded()
        self.assertAlmostEqual(start, 10.256)
        self.assertAlmostEqual(end, 10.512)
        self.assertEqual(monitor._frame_at(10.3), 300)  # in the silence written for it
        self.assertEqual(monitor._frame_at(10.6), 600)


class StallWatchTest(unittest.TestCase):
    def test_the_watcher_reports_on_the_tests_own_clock_how_far_it_has_seen(self):
        binary = os.environ.get("STALL_WATCH")
        if not binary:
            self.skipTest("STALL_WATCH (the built tests/support/stall_watch) not given")
        watch = MachineStalls(binary)
        try:
            if not watch.watching():
                self.assertIn("unprivileged", watch.why_not)  # and every check is asserted
                return
            now = time.monotonic()
            watch.long_stall_before(now)  # returns once the watcher has reported past now
            self.assertGreaterEqual(watch.seen_until, now + HEARD_WITHIN[1])
            self.assertLessEqual(watch.seen_until, time.monotonic())
        finally:
            watch.stop()

    def test_a_watcher_that_does_not_begin_with_watching_is_stopped(self):
        with tempfile.TemporaryDirectory() as work:
            binary = os.path.join(work, "stall_watch")
            pid_file = os.path.join(work, "pid")
            with open(binary, "w") as script:
                script.write("#!/bin/sh\necho $$ > %s\necho 'stall 0 1000 2000000 1'\nexec sleep 600\n" % pid_file)
            os.chmod(binary, 0o755)
            watch = MachineStalls(binary)  # would wait for it to end by itself
            self.assertFalse(watch.watching())
            self.assertIn("stall 0 1000 2000000", watch.why_not)
            with open(pid_file) as f:
                pid = int(f.read())
            with self.assertRaises(ProcessLookupError):
                os.kill(pid, 0)  # killed and reaped


class FaultTimesTest(unittest.TestCase):
    def test_steps_are_timed_once_per_millisecond(self):
        samples = [0, 0, 900, 900, 0] + [0] * 10 + [900]
        self.assertEqual(steps_heard_at(samples, 10.0, 1000, 500), [10.002, 10.004, 10.015])
        self.assertEqual(steps_heard_at([0, 400, 0], 10.0, 1000, 500), [])
        at_48k = steps_heard_at([0, 900, 0, 900], 0.0, 48000, 500)
        self.assertEqual(len(at_48k), 1)

    def test_the_sound_is_placed_from_its_first_loud_sample(self):
        samples = [0] * 5 + [3000, -3000] * 3 + [0] * 4 + [3000, -3000] * 3
        heard = sine_heard(samples, 1000)
        self.assertEqual(heard.first, 5)
        self.assertEqual(heard.quiet, [(0.006, 4.0)])  # its four zeros, timed from the first loud sample
        self.assertIsNone(sine_heard([0, 100, -100], 1000))

    def test_the_gap_at_the_change_of_format_is_the_players_own(self):
        other = (2.0, 5.3)
        cases = (
            ("a short change and a gap elsewhere", [other, (SINE_CHANGE + 0.006, 12.0)], [102.0]),
            ("a change too long: nothing to excuse", [other, (SINE_CHANGE + 0.006, 16.0)], []),
            ("no silence at the change", [other], [102.0]),
            ("only the change's own", [(SINE_CHANGE, 10.0)], []),
        )
        for name, quiet, wanted in cases:
            with self.subTest(name):
                self.assertEqual(gaps_beside_the_change(quiet, 100.0, 15), wanted)


if __name__ == "__main__":
    unittest.main()
