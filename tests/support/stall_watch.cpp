// Watches for moments when the machine stops running this process's CPUs: on a virtual
// machine the host can hold a CPU for milliseconds, and a sound stream on a 5 ms cycle
// then misses a cycle however little it does per cycle.
//
//     stall_watch MS [NAME...]
//
// One sleeper per CPU this process may run on, each pinned to its CPU at the highest
// realtime priority, waking every millisecond. No thread of the machine's programs
// (the sound servers' and the player's realtime threads included) can hold such a
// sleeper off its CPU, so a wake-up later than MS milliseconds means the CPU itself was
// not running. Each one is printed as
//
//     stall CPU START_NS LENGTH_NS HELD
//
// (CLOCK_MONOTONIC, from the moment the sleeper should have woken). HELD is 1 where a
// thread of a process named NAME (its comm) was last on that CPU when the sleeper woke
// after the stall, so that the stall can have held it; 0 where none was (a thread held
// by the stopped CPU is still there when it runs again, before its own wake-up). Every
// 50 ms the processes so named are looked for again, and
//
//     seen NS
//
// once every sleeper has woken since NS: each stall that began before NS has been
// printed by then. First comes
// "watching N" once every sleeper runs at that priority, or "unprivileged" and exit
// status 3 where realtime scheduling is not allowed: an ordinary sleeper is held off by
// ordinary load too, and would report that as the machine's.
#include <dirent.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kPeriodNs = 1000000;

int64_t nowNs() {
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

timespec asTimespec(int64_t ns) {
    return timespec {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

std::mutex g_printing;

// The processes whose threads a stall can hold, by the names given: found again every
// 50 ms by the main thread, read by a sleeper after a stall.
std::mutex g_watchedLock;
std::vector<std::string> g_watchedNames;
std::vector<int> g_watchedPids;

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

void findWatched() {
    std::vector<int> found;
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc)) {
            const int pid = std::atoi(entry->d_name);
            if (pid <= 0) continue;
            const std::string comm = firstLine("/proc/" + std::to_string(pid) + "/comm");
            if (std::find(g_watchedNames.begin(), g_watchedNames.end(), comm) != g_watchedNames.end())
                found.push_back(pid);
        }
        closedir(proc);
    }
    std::lock_guard<std::mutex> lock(g_watchedLock);
    g_watchedPids = std::move(found);
}

// The CPU a thread last ran on: field 39 of its stat, counted after the name in brackets
// (which may hold spaces).
int lastCpu(const std::string& statPath) {
    const std::string stat = firstLine(statPath);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 39 && fields >> field; ++i)
        if (i == 39) return std::atoi(field.c_str());
    return -1;
}

bool holdsWatchedThread(int cpu) {
    std::vector<int> pids;
    {
        std::lock_guard<std::mutex> lock(g_watchedLock);
        pids = g_watchedPids;
    }
    for (int pid : pids) {
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        DIR* dir = opendir(tasks.c_str());
        if (dir == nullptr) continue;
        bool held = false;
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            if (lastCpu(tasks + "/" + entry->d_name + "/stat") == cpu) {
                held = true;
                break;
            }
        }
        closedir(dir);
        if (held) return true;
    }
    return false;
}

// Each sleeper's last wake-up, set after any stall it found has been printed.
struct Sleeper {
    int cpu = 0;
    std::atomic<int64_t> woke {0};
};

// Pins the calling thread to `cpu` at the highest FIFO priority; false where not allowed.
bool becomeSleeper(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0) return false;
    sched_param param {};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

void sleepAndWatch(Sleeper& sleeper, int64_t thresholdNs) {
    const int cpu = sleeper.cpu;
    int64_t due = nowNs() + kPeriodNs;
    for (;;) {
        const timespec wake = asTimespec(due);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {}
        const int64_t woke = nowNs();
        if (woke - due > thresholdNs) {
            const bool held = holdsWatchedThread(cpu);
            std::lock_guard<std::mutex> lock(g_printing);
            std::printf("stall %d %" PRId64 " %" PRId64 " %d\n", cpu, due, woke - due, held ? 1 : 0);
            std::fflush(stdout);
        }
        sleeper.woke = woke;
        // After a stall the next wake-up is a period from now, not a burst to catch up.
        due = std::max(due + kPeriodNs, woke + kPeriodNs / 2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::atof(argv[1]) <= 0) {
        std::fprintf(stderr, "usage: stall_watch MS [NAME...]\n");
        return 2;
    }
    g_watchedNames.assign(argv + 2, argv + argc);
    findWatched();
    const auto thresholdNs = static_cast<int64_t>(std::atof(argv[1]) * 1e6);
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);

    // Nothing is printed before "watching": a sleeper that finds a stall first waits here.
    std::unique_lock<std::mutex> first(g_printing);
    std::atomic<int> ready {0};
    std::atomic<bool> refused {false};
    std::vector<Sleeper> sleepers(cpus.size());
    std::vector<std::thread> threads;
    const int64_t started = nowNs();
    for (size_t i = 0; i < cpus.size(); ++i) {
        sleepers[i].cpu = cpus[i];
        sleepers[i].woke = started;
        threads.emplace_back([&sleeper = sleepers[i], thresholdNs, &ready, &refused] {
            if (!becomeSleeper(sleeper.cpu)) {
                refused = true;
                ++ready;
                return;
            }
            ++ready;
            sleepAndWatch(sleeper, thresholdNs);
        });
    }
    while (ready < static_cast<int>(cpus.size())) std::this_thread::yield();
    if (refused) {
        std::printf("unprivileged\n");
        std::fflush(stdout);
        std::_Exit(3);
    }
    std::printf("watching %zu\n", cpus.size());
    std::fflush(stdout);
    first.unlock();
    for (;;) {  // until killed
        const timespec pause = asTimespec(50 * kPeriodNs);
        nanosleep(&pause, nullptr);
        findWatched();
        int64_t seen = INT64_MAX;
        for (const Sleeper& sleeper : sleepers) seen = std::min<int64_t>(seen, sleeper.woke);
        std::lock_guard<std::mutex> lock(g_printing);
        std::printf("seen %" PRId64 "\n", seen);
        std::fflush(stdout);
    }
}
