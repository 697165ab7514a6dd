// What a run does to the path it writes its result to: a regular result is replaced only by a
// finished run; a device, a FIFO or a link is never removed; an unreadable source leaves the
// result untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>

#include "faults_util.h"
#include "unit/common/recording_host.h"

namespace ravmo::faults {
namespace {

bool isCharDevice(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

bool isSymlink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// No ".ravmo-" temporary result is left in `dir`.
void expectNoTemporaryIn(const std::string& dir) {
    for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".ravmo-"), std::string::npos) << e.path();
}

// A character device like /dev/full as the result: every write fails, the run fails, and the
// device node stays where it is.
TEST(ResultPath, AFailingDeviceIsNeverRemoved) {
    Workspace run;
    writeBytes(run.source, repeatedLines(1000, 100));
    const std::string full = run.dir.file("full");
    if (::mknod(full.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot create a device node here (needs root)";
    for (Engine e : kBothEngines) {
        SCOPED_TRACE(nameOf(e));
        const RunSummary r = run.runEngine(e, {.resultPath = full});
        EXPECT_EQ(r.message, RunMessage::WriteFailed);
        EXPECT_TRUE(isCharDevice(full)) << "the device node was removed";
        EXPECT_TRUE(pieceFilesIn(run.pieces).empty());
        expectNoTemporaryIn(run.dir.path());
    }
}

// A FIFO with a reader at the other end is written in place; it stays a FIFO after a
// finished run and after a failed one.
TEST(ResultPath, AFifoIsWrittenInPlaceAndKept) {
    Workspace run;
    const std::string source = "b\na\nb\n";
    writeBytes(run.source, source);
    const std::string fifo = run.dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (Engine e : kBothEngines) {
        SCOPED_TRACE(nameOf(e));
        for (bool failing : {false, true}) {
            SCOPED_TRACE(failing ? "failing write" : "finished run");
            std::string got;
            std::thread reader([&] { got = readBytes(fifo); });
            FailingFiles files;
            if (failing) files.on(FileUse::Result).writeRoom = 2;
            const RunSummary r = run.runEngine(e, {.resultPath = fifo, .files = &files});
            reader.join();
            struct stat st {};
            ASSERT_EQ(::lstat(fifo.c_str(), &st), 0) << "the FIFO was removed";
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
            if (failing) {
                EXPECT_EQ(r.message, RunMessage::WriteFailed);
            } else {
                EXPECT_EQ(r.message, RunMessage::Done);
                EXPECT_EQ(recordsOf(got, recordEndOf(e)).size(), 2u);
            }
        }
    }
}

// A FIFO with nobody at the other end: as the source it is refused at once; as the result the
// run waits for a reader only until it is asked to stop. (Before, open() blocked for good: the
// alarm ends the child then.)
TEST(ResultPath, AFifoWithNobodyAtTheOtherEndNeverHoldsTheRun) {
    Workspace run;
    writeBytes(run.source, "a\nb\n");
    const std::string fifo = run.dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int code = testutil::runInChild([&] {
        ::alarm(20);
        for (Engine e : kBothEngines) {
            RunSummary r = run.runEngine(e, {.sourcePath = fifo});
            if (r.message != RunMessage::ReadFailed) return 10 + static_cast<int>(r.message);

            testutil::RecordingHost stopping;
            stopping.stopWhen = [](testutil::RecordingHost& h) { return h.stopChecks >= 5; };
            r = run.runEngine(e, {.resultPath = fifo, .host = &stopping});
            if (r.message != RunMessage::Cancelled) return 30 + static_cast<int>(r.message);
        }
        return 0;
    });
    EXPECT_EQ(code, 0);
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A link as the result: a failed run leaves the link and what it names exactly as they were;
// a finished run writes the file the link names and the link stays a link.
TEST(ResultPath, ALinkStaysALinkAndItsTargetIsReplacedOnlyWhenDone) {
    Workspace run;
    const std::string source = repeatedLines(200'000, 100'000);
    writeBytes(run.source, source);
    const std::string target = run.dir.file("real-result.txt");
    const std::string link = run.dir.file("link.txt");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    for (Engine e : kBothEngines) {
        SCOPED_TRACE(nameOf(e));
        writeBytes(target, "an earlier result\r\n");
        // Half a megabyte goes down before the disk is full.
        FailingFiles files;
        files.on(FileUse::Result).writeRoom = 500'000;
        EXPECT_EQ(run.runEngine(e, {.resultPath = link, .files = &files}).message,
                  RunMessage::WriteFailed);
        EXPECT_EQ(files.seen(FileUse::Result).written, 500'000);
        EXPECT_TRUE(isSymlink(link));
        EXPECT_EQ(readBytes(target), "an earlier result\r\n");
        expectNoTemporaryIn(run.dir.path());

        EXPECT_EQ(run.runEngine(e, {.resultPath = link}).message, RunMessage::Done);
        EXPECT_TRUE(isSymlink(link));
        EXPECT_EQ(recordsOf(readBytes(target), recordEndOf(e)).size(), 100'000u);
    }
}

// A source that exists but cannot be read (a directory, a device, no permission) fails the run
// before the result is touched: an existing result keeps its bytes, no result is created.
TEST(ResultPath, AnUnreadableSourceLeavesTheResultUntouched) {
    Workspace run;
    const std::string folder = run.dir.file("folder");
    ASSERT_TRUE(platform::createDirectories(folder));
    const std::string locked = run.dir.file("locked.txt");
    writeBytes(locked, "a\nb\n");
    ::chmod(locked.c_str(), 0);
    std::filesystem::permissions(run.dir.path(), std::filesystem::perms::all);
    const std::string sources[] = {folder, "/dev/zero", locked};
    for (Engine e : kBothEngines) {
        for (const std::string& sourcePath : sources) {
            SCOPED_TRACE(std::string(nameOf(e)) + " reading " + sourcePath);
            for (bool resultExists : {true, false}) {
                if (resultExists) {
                    writeBytes(run.result, "an earlier result\r\n");
                    ::chmod(run.result.c_str(), 0666);
                } else {
                    std::filesystem::remove(run.result);
                }
                // Without root's right to read anything, as a user would run it.
                const int code = runAsNobody([&] {
                    const RunSummary r = run.runEngine(e, {.sourcePath = sourcePath});
                    return r.message == RunMessage::ReadFailed ? 0
                                                               : 10 + static_cast<int>(r.message);
                });
                if (code == 77) GTEST_SKIP() << "cannot drop privileges";
                EXPECT_EQ(code, 0);
                if (resultExists) {
                    EXPECT_EQ(readBytes(run.result), "an earlier result\r\n");
                } else {
                    EXPECT_FALSE(exists(run.result));
                }
                expectNoTemporaryIn(run.dir.path());
            }
        }
    }
}

// A cancelled run leaves an earlier result as it was; a finished one replaces it and keeps its
// permission bits.
TEST(ResultPath, OnlyAFinishedRunReplacesAnExistingResult) {
    Workspace run;
    writeBytes(run.source, repeatedLines(200'000, 100'000));
    for (Engine e : kBothEngines) {
        SCOPED_TRACE(nameOf(e));
        writeBytes(run.result, "an earlier result\r\n");
        ASSERT_EQ(::chmod(run.result.c_str(), 0640), 0);
        testutil::RecordingHost stopping;
        stopping.stopWhen = [](testutil::RecordingHost& h) { return h.pumps > 1000; };
        const RunSummary cancelled = run.runEngine(e, {.host = &stopping});
        EXPECT_EQ(cancelled.message, RunMessage::Cancelled);
        EXPECT_EQ(readBytes(run.result), "an earlier result\r\n");
        expectNoTemporaryIn(run.dir.path());

        EXPECT_EQ(run.runEngine(e).message, RunMessage::Done);
        EXPECT_EQ(recordsOf(readBytes(run.result), recordEndOf(e)).size(), 100'000u);
        struct stat st {};
        ASSERT_EQ(::stat(run.result.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
}

}  // namespace
}  // namespace ravmo::faults
