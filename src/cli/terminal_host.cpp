#include "cli/terminal_host.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "platform/runtime/text_codec.h"
#include "support/timer.h"

namespace ravmo::cli {
namespace {

volatile std::sig_atomic_t gStopSignal = 0;

// The first signal is the one the exit status reports; later ones only repeat the request.
extern "C" void onStopSignal(int signo) {
    if (gStopSignal == 0) gStopSignal = signo;
}

// Signals whose default action would end the process at once, leaving a partial result and
// the piece files behind: each asks the run to stop instead, like Ctrl-C.
constexpr int kStopSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGUSR1, SIGUSR2,
                                SIGALRM, SIGPIPE, SIGXCPU, SIGVTALRM, SIGPROF};

// Live refreshes closer than this are skipped; the terminal cannot show them anyway.
constexpr std::int64_t kLiveIntervalMs = 100;

std::string terminalText(TextView text) {
    std::string bytes = platform::toUtf8(text);
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        out.push_back(bytes[i]);
    }
    return out;
}

}  // namespace

bool writeAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void printError(TextView text) {
    std::string bytes = terminalText(text);
    bytes.push_back('\n');
    writeAll(STDERR_FILENO, bytes.data(), bytes.size());
}

void TerminalHost::showText(TextView text) {
    if (!live_) return;
    const std::int64_t now = tickCountMs();
    if (lastShownTick_ >= 0 && now - lastShownTick_ < kLiveIntervalMs) return;
    lastShownTick_ = now;
    // Carriage return, the text, then erase what a longer earlier text left on the line.
    // Built by appending: "\r" + std::string&& trips GCC 12's -Wrestrict at -O3.
    std::string line = "\r";
    line += terminalText(text);
    line += "\x1b[K";
    writeAll(STDERR_FILENO, line.data(), line.size());
    lineShown_ = true;
}

bool TerminalHost::stopRequested() {
    return gStopSignal != 0;
}

void TerminalHost::endLiveLine() {
    if (!lineShown_) return;
    static constexpr char kErase[] = "\r\x1b[K";
    writeAll(STDERR_FILENO, kErase, sizeof kErase - 1);
    lineShown_ = false;
}

void TerminalHost::installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signo : kStopSignals) sigaddset(&action.sa_mask, signo);
    // No SA_RESTART: a blocked read of stdin returns so the stop is seen. No SA_RESETHAND: a
    // second Ctrl-C must not kill the run before it has removed its files.
    action.sa_flags = 0;
    for (int signo : kStopSignals) {
        // A signal ignored by whoever started us (nohup) stays ignored.
        struct sigaction old {};
        if (sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN && signo != SIGINT &&
            signo != SIGTERM)
            continue;
        sigaction(signo, &action, nullptr);
    }
    // Beyond the file size limit a write fails with EFBIG and is reported as a failed write,
    // instead of the signal ending the process with a result cut in the middle.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

int TerminalHost::stopSignal() {
    return gStopSignal;
}

}  // namespace ravmo::cli
