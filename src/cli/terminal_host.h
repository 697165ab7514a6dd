#pragma once
// The engines' host on a terminal: progress as a live line on stderr, cancel on a signal.
#include <cstdint>

#include "support/run_host.h"

namespace ravmo::cli {

class TerminalHost : public RunHost {
public:
    // `live`: show progress texts as one overwritten line (stderr is a terminal).
    explicit TerminalHost(bool live) : live_(live) {}

    void showText(TextView text) override;
    void pump() override {}
    bool stopRequested() override;

    // Removes the live line, if one is shown, so that normal output starts on a clean line.
    void endLiveLine();

    // SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1/2, SIGALRM, SIGPIPE and the timer and CPU
    // limit signals ask the run to stop (it then removes its files and exits 128 + the first
    // signal); more of them change nothing. SIGXFSZ is ignored, so writes past the file size
    // limit fail as writes.
    static void installSignalHandlers();
    // The signal that asked to stop, 0 when none did.
    static int stopSignal();

private:
    bool live_;
    bool lineShown_ = false;
    std::int64_t lastShownTick_ = -1;
};

// Writes all bytes to a descriptor; false on error.
bool writeAll(int fd, const void* data, std::size_t size);
// UTF-8 text on stderr, line ends as the terminal wants them (CR LF becomes LF).
void printError(TextView text);

}  // namespace ravmo::cli
