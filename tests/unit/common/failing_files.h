#pragma once
// Files that fail the way a disk can, handed to the engines in their run request: the real
// file underneath, with a device that runs out of room, fails reads part-way, moves few bytes
// per call or reports an error at close.
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/runtime/files.h"

namespace ravmo::testutil {

// What goes wrong with the files of one use. All files of the use share it, so a room of N
// bytes is N bytes over every piece file together, as on one disk.
struct DiskFaults {
    std::int64_t writeRoom = -1;  // bytes writes may still put down, then ENOSPC (-1: no limit)
    std::int64_t readable = -1;   // bytes reads may still deliver, then EIO (-1: no limit)
    std::size_t perCall = 0;      // at most this many bytes per read or write (0: no limit)
    bool closeFails = false;      // close reports EIO, as a delayed write error does
    // What got through.
    std::int64_t written = 0;
    std::int64_t read = 0;
    int closes = 0;
};

class FailingFiles : public platform::FileOpener {
public:
    // The faults of every file opened for `use` from now on (none until asked for).
    DiskFaults& on(platform::FileUse use) {
        std::lock_guard lock(state_->mutex);
        return state_->faults[use];
    }
    // A copy of what happened to the files of `use` so far (safe while a run reads).
    DiskFaults seen(platform::FileUse use) const {
        std::lock_guard lock(state_->mutex);
        const auto it = state_->faults.find(use);
        return it == state_->faults.end() ? DiskFaults{} : it->second;
    }
    // Only files whose path holds `part` get a failing device (every file when empty).
    void onlyPathsWith(std::string part) { pathPart_ = std::move(part); }

    std::shared_ptr<platform::FileDevice> deviceFor(const std::string& path,
                                                    platform::FileUse use) override {
        if (!pathPart_.empty() && path.find(pathPart_) == std::string::npos) return nullptr;
        std::lock_guard lock(state_->mutex);
        if (state_->faults.count(use) == 0) return nullptr;
        return std::make_shared<Device>(state_, use);
    }

private:
    struct State {
        mutable std::mutex mutex;  // the source is read on the read-ahead thread
        std::map<platform::FileUse, DiskFaults> faults;
    };

    class Device : public platform::FileDevice {
    public:
        Device(std::shared_ptr<State> state, platform::FileUse use)
            : state_(std::move(state)), use_(use) {}

        std::int64_t read(int fd, char* dst, std::size_t maxBytes) override {
            std::size_t want = maxBytes;
            bool exhausted = false;
            {
                std::lock_guard lock(state_->mutex);
                const DiskFaults& f = state_->faults[use_];
                if (f.perCall != 0 && want > f.perCall) want = f.perCall;
                exhausted = f.readable == 0;
                if (f.readable > 0 && static_cast<std::int64_t>(want) > f.readable)
                    want = static_cast<std::size_t>(f.readable);
            }
            if (exhausted) {
                // The end of the file still reads as the end; any byte past the budget fails.
                char probe;
                if (platform::FileDevice::read(fd, &probe, 1) == 0) return 0;
                errno = EIO;
                return -1;
            }
            const std::int64_t n = platform::FileDevice::read(fd, dst, want);
            if (n > 0) {
                std::lock_guard lock(state_->mutex);
                DiskFaults& f = state_->faults[use_];
                f.read += n;
                if (f.readable >= 0) f.readable -= n;
            }
            return n;
        }

        std::int64_t write(int fd, const char* src, std::size_t size) override {
            std::size_t allowed = size;
            {
                std::lock_guard lock(state_->mutex);
                const DiskFaults& f = state_->faults[use_];
                if (f.perCall != 0 && allowed > f.perCall) allowed = f.perCall;
                if (f.writeRoom >= 0) {
                    if (f.writeRoom == 0) {
                        errno = ENOSPC;
                        return -1;
                    }
                    if (static_cast<std::int64_t>(allowed) > f.writeRoom)
                        allowed = static_cast<std::size_t>(f.writeRoom);
                }
            }
            // Like a disk that fills up: what fits is written, the next call fails.
            const std::int64_t n = platform::FileDevice::write(fd, src, allowed);
            if (n > 0) {
                std::lock_guard lock(state_->mutex);
                DiskFaults& f = state_->faults[use_];
                f.written += n;
                if (f.writeRoom >= 0) f.writeRoom -= n;
            }
            return n;
        }

        int close(int fd) override {
            const int result = platform::FileDevice::close(fd);
            std::lock_guard lock(state_->mutex);
            DiskFaults& f = state_->faults[use_];
            ++f.closes;
            if (result == 0 && f.closeFails) {
                errno = EIO;
                return -1;
            }
            return result;
        }

    private:
        std::shared_ptr<State> state_;
        platform::FileUse use_;
    };

    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::string pathPart_;
};

}  // namespace ravmo::testutil
