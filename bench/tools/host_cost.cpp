// What keeping a window alive costs a run: the file engine on one file with the terminal's
// host (pumping does nothing) against hosts that do a window's work, without Qt.
//
//   host_cost SOURCE [--runs N] [--engine file|split]
//
// Hosts:
//   terminal  pump does nothing (the command-line tool)
//   clock     reads steady_clock on every pump and lets events through every 16 ms
//   stride    the page's host: reads the clock only every `stride` pumps, the stride tuned to
//             about one read a millisecond, events every 16 ms
// "Letting events through" is simulated by a poll() on an eventfd (what an idle event loop
// does) and 200 microseconds of work (a label repaint). Time is the process's CPU time (user
// and system, both threads), which a busy machine disturbs far less than wall time. Prints
// the median of each host and the extra time in percent of the terminal host's; the last
// line is the stride (page) host's percent, then the clock host's.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "file_dedup/file_engine.h"
#include "split_dedup/split_engine.h"
#include "support/hash_table_array.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPumpInterval = std::chrono::milliseconds(16);

int gEventFd = -1;
volatile std::uint64_t gSink = 0;

// An idle event loop's poll, then a repaint's worth of work.
void processEventsLike() {
    pollfd p{gEventFd, POLLIN, 0};
    ::poll(&p, 1, 0);
    const auto until = Clock::now() + std::chrono::microseconds(200);
    while (Clock::now() < until) gSink = gSink + 1;
}

class TerminalHost : public ravmo::RunHost {
public:
    void showText(ravmo::TextView) override {}
    void pump() override {}
    bool stopRequested() override { return stop_; }

private:
    volatile bool stop_ = false;
};

class ClockHost : public TerminalHost {
public:
    void pump() override {
        const auto now = Clock::now();
        if (now - last_ < kPumpInterval) return;
        processEventsLike();
        last_ = Clock::now();
    }

private:
    Clock::time_point last_{};
};

class StrideHost : public TerminalHost {
public:
    void pump() override {
        if (--countdown_ > 0) return;
        const auto now = Clock::now();
        const auto since = now - lastRead_;
        if (since < std::chrono::microseconds(500) && stride_ < (1 << 16)) {
            stride_ *= 2;
        } else if (since > std::chrono::microseconds(2000) && stride_ > 1) {
            stride_ /= 2;
        }
        countdown_ = stride_;
        lastRead_ = now;
        if (now - lastPump_ < kPumpInterval) return;
        processEventsLike();
        lastPump_ = Clock::now();
        lastRead_ = lastPump_;
    }

private:
    std::int64_t stride_ = 1;
    std::int64_t countdown_ = 1;
    Clock::time_point lastRead_ = Clock::now();
    Clock::time_point lastPump_{};
};

double cpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double runOnce(const std::string& source, const std::string& engine, ravmo::RunHost& host) {
    const std::string result = source + ".host_cost.out";
    const double t0 = cpuSeconds();
    ravmo::RunMessage message;
    if (engine == "split") {
        ravmo::SplitRunRequest r;
        r.sourcePath = source;
        r.resultPath = result;
        r.separator = u"\r\n";
        r.splitDirectory = source + ".host_cost.pieces";
        message = ravmo::runSplitDedup(r, host).message;
    } else {
        ravmo::FileRunRequest r;
        r.sourcePath = source;
        r.resultPath = result;
        r.separator = u"\r\n";
        rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu table;
        message = ravmo::runFileDedup(r, table, host).message;
    }
    const double seconds = cpuSeconds() - t0;
    ::unlink(result.c_str());
    ::rmdir((source + ".host_cost.pieces").c_str());
    if (message != ravmo::RunMessage::Done) {
        std::fprintf(stderr, "host_cost: the run failed\n");
        std::exit(1);
    }
    return seconds;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: host_cost SOURCE [--runs N] [--engine file|split]\n");
        return 2;
    }
    const std::string source = argv[1];
    int runs = 5;
    std::string engine = "file";
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--engine") == 0) engine = argv[i + 1];
    }
    gEventFd = ::eventfd(0, EFD_CLOEXEC);

    // Interleaved, so a change in the machine's load hits every host alike.
    std::vector<double> terminal, clock, stride;
    for (int i = 0; i < runs; ++i) {
        TerminalHost t;
        terminal.push_back(runOnce(source, engine, t));
        ClockHost c;
        clock.push_back(runOnce(source, engine, c));
        StrideHost s;
        stride.push_back(runOnce(source, engine, s));
    }
    const double base = median(terminal);
    for (int i = 0; i < runs; ++i)
        std::fprintf(stderr, "run %d: %.3f %.3f %.3f\n", i, terminal[i], clock[i], stride[i]);
    const double pc = (median(clock) - base) / base * 100;
    const double ps = (median(stride) - base) / base * 100;
    std::printf(
        "%s engine, CPU seconds, median of %d: terminal %.3f, clock %.3f (%+.1f%%), "
        "stride %.3f (%+.1f%%)\n",
        engine.c_str(), runs, base, median(clock), pc, median(stride), ps);
    // The goal's figure: the page's own host.
    std::printf("%.1f %.1f\n", ps, pc);
    return 0;
}
