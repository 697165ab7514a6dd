// A stop asked for while the file engine reads one very long line ends the run at once, not
// when the line ends: the reading thread stops between two blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "faults_util.h"
#include "support/line_source.h"
#include "unit/common/recording_host.h"

namespace ravmo::faults {
namespace {

// Lines of `lineBytes` bytes ('x'... and '\n'), made up as they are read: hundreds of
// megabytes without a disk. After the first block the reads wait until `release()` (or, so
// that a run that never asks the host does not hang, a few seconds once).
class LongLines : public platform::FileDevice {
public:
    LongLines(std::int64_t lineBytes, int lines)
        : lineBytes_(lineBytes), total_(lineBytes * lines) {}

    std::int64_t read(int, char* dst, std::size_t maxBytes) override {
        if (delivered_ >= static_cast<std::int64_t>(kCutBlockSize)) {
            std::unique_lock lock(mutex_);
            released_.wait_for(lock, std::chrono::seconds(5), [this] { return free_; });
            free_ = true;
        }
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(maxBytes), total_ - position_));
        std::memset(dst, 'x', n);
        // The line ends inside [position_, position_ + n).
        for (std::int64_t end = (position_ / lineBytes_ + 1) * lineBytes_ - 1;
             end < position_ + static_cast<std::int64_t>(n); end += lineBytes_)
            dst[end - position_] = '\n';
        position_ += static_cast<std::int64_t>(n);
        delivered_ += static_cast<std::int64_t>(n);
        return static_cast<std::int64_t>(n);
    }

    void release() {
        std::lock_guard lock(mutex_);
        free_ = true;
        released_.notify_all();
    }
    std::int64_t delivered() const { return delivered_; }
    std::int64_t total() const { return total_; }

private:
    const std::int64_t lineBytes_;
    const std::int64_t total_;
    std::int64_t position_ = 0;  // the reading thread's alone
    std::atomic<std::int64_t> delivered_{0};
    std::mutex mutex_;
    std::condition_variable released_;
    bool free_ = false;
};

class LongLinesSource : public platform::FileOpener {
public:
    explicit LongLinesSource(std::shared_ptr<LongLines> device) : device_(std::move(device)) {}
    std::shared_ptr<platform::FileDevice> deviceFor(const std::string&,
                                                    platform::FileUse use) override {
        return use == platform::FileUse::Source ? device_ : nullptr;
    }

private:
    std::shared_ptr<LongLines> device_;
};

TEST(LongLineStop, AStopInsideALineEndsTheRunBeforeTheLineIsRead) {
    Workspace run;
    writeBytes(run.source, "a stand-in: the device makes up the bytes\n");
    writeBytes(run.result, "an earlier result\r\n");
    const std::int64_t lineBytes = std::int64_t{64} << 20;
    for (Encoding encoding : {Encoding::Utf8, Encoding::Gbk}) {
        SCOPED_TRACE(encoding == Encoding::Utf8 ? "UTF-8" : "GBK");
        auto device = std::make_shared<LongLines>(lineBytes, 3);
        LongLinesSource files(device);
        // The user cancels as soon as the window is first pumped.
        testutil::RecordingHost host;
        host.stopWhen = [&device](testutil::RecordingHost& h) {
            if (h.pumps == 0) return false;
            device->release();
            return true;
        };
        FileRunRequest request;
        request.sourcePath = run.source;
        request.resultPath = run.result;
        request.separator = Text(1, u'\n');
        request.sourceEncoding = encoding;
        request.files = &files;
        rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu table;
        const RunSummary s = runFileDedup(request, table, host);
        device->release();
        EXPECT_EQ(s.message, RunMessage::Cancelled);
        EXPECT_EQ(s.totalLines, 0);
        // Not even the first line was read to its end.
        EXPECT_LT(device->delivered(), lineBytes) << "of " << device->total();
        EXPECT_EQ(readBytes(run.result), "an earlier result\r\n");
    }
}

}  // namespace
}  // namespace ravmo::faults
