"""The count of a suite's cases: each one run, told as PASS or FAIL with its name (and the
traceback of a failure), and the suite's end, where the machine's stalls have their say."""
import traceback


class Tally:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def run(self, name, case, on_failure=None):
        """Runs `case()`; returns (whether it passed, what it returned). `on_failure` runs
        before a failure is told (a screenshot of the window)."""
        try:
            result = case()
        except Exception:
            self.failed += 1
            if on_failure is not None:
                on_failure()
            print("FAIL", name, flush=True)
            traceback.print_exc()
            return False, None
        self.passed += 1
        print("PASS", name, flush=True)
        return True, result

    def finish(self, stalls, what):
        """The suite's end: a suite whose faults the machine's stalls excused too often
        fails (MachineStalls.verdict). Returns the exit status."""
        if stalls.verdict():
            self.failed += 1
            print("FAIL more faults were excused than a machine explains", flush=True)
        print("%d passed, %d failed (%s)" % (self.passed, self.failed, what))
        return 1 if self.failed else 0
