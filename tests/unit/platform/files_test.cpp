/*
 * Runs the file services against the real file system and checks what is on disk afterwards, not
 * just the return values. Tests on the fixture get a fresh temporary directory from SetUp and
 * place their files in it through path(); put() and get() use standard streams, so bytes are not
 * checked with the code that wrote them. Device faults come from FailingFiles, which a RuntimeFile
 * takes up after it has been opened, and missing rights from runWithoutPrivileges. The GUID,
 * program directory and memory checks need no directory and stand outside the fixture.
 */
#include "platform/runtime/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "unit/common/failing_files.h"
#include "unit/common/test_files.h"

namespace ravmo::platform {
namespace {

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ravmo-files-XXXXXX";
        // mkdtemp replaces the six X in place, so the directory's real name is in pattern only
        // after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern + "/";
    }
    void TearDown() override {
        // The chmod has to come first: a test may leave a directory read-only, and rm could not
        // empty it then.
        std::string cmd = "chmod -R u+w '" + dir_ + "' && rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string path(const std::string& name) const { return dir_ + name; }
    static void put(const std::string& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    static std::string get(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // ASSERT_EQ returns from this helper only; after a failure here the calling test still runs
    // on.
    static void makeDir(const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0) << p; }

    std::string dir_;
};

TEST_F(FilesTest, PathExistsIgnoresOneTrailingSlash) {
    put(path("f"), "x");
    makeDir(path("d"));
    // The system itself rejects "f/" when f is a plain file, so the slash has to be dropped before
    // asking. The root is the exception: "/" without its slash would be the empty path, which does
    // not exist.
    const std::pair<std::string, bool> cases[] = {
        {path("f"), true},     {path("f/"), true},     {path("d"), true}, {path("d/"), true},
        {path("nope"), false}, {path("nope/"), false}, {"", false},       {"/", true},
    };
    for (const auto& [p, expected] : cases) EXPECT_EQ(pathExists(p), expected) << p;
    EXPECT_TRUE(isDirectory(path("d")));
    EXPECT_FALSE(isDirectory(path("f")));
}

TEST_F(FilesTest, SameFileFollowsLinksAndDotDot) {
    put(path("a"), "1");
    put(path("b"), "1");
    makeDir(path("sub"));
    ASSERT_EQ(::symlink(path("a").c_str(), path("link").c_str()), 0);
    ASSERT_EQ(::link(path("a").c_str(), path("hard").c_str()), 0);
    // Links, hard links and ".." count as the same file because they reach one file on disk, while
    // b has the same content as a and is still another file. With nothing on disk to compare, only
    // equal path texts can make two missing paths the same.
    const std::tuple<std::string, std::string, bool> cases[] = {
        {path("a"), path("a"), true},
        {path("a"), path("sub/../a"), true},
        {path("a"), path("link"), true},
        {path("hard"), path("a"), true},
        {path("a"), path("b"), false},
        {path("a"), path("missing"), false},
        {path("missing"), path("missing"), true},  // identical texts
    };
    for (const auto& [x, y, expected] : cases)
        EXPECT_EQ(sameFile(x, y), expected) << x << " vs " << y;
}

TEST_F(FilesTest, ReadWriteAppendAndSize) {
    RuntimeFile f;
    EXPECT_FALSE(f.write("x"));  // nothing open
    ASSERT_TRUE(f.createForWriting(path("out")));
    EXPECT_TRUE(f.write(std::string_view("")));
    // The length is given because the literal holds a zero byte; without it the view would end
    // after "ab".
    EXPECT_TRUE(f.write(std::string_view("ab\0c", 4)));
    EXPECT_EQ(f.size(), 4);
    EXPECT_TRUE(f.close());
    EXPECT_TRUE(f.close());  // closing nothing is fine

    ASSERT_TRUE(f.openForAppend(path("out")));
    EXPECT_TRUE(f.write("de"));
    // The open file passes to moved, which now has to close it; f is left closed and can be opened
    // again, as happens below.
    RuntimeFile moved = std::move(f);
    EXPECT_FALSE(f.isOpen());
    EXPECT_TRUE(moved.close());
    EXPECT_EQ(get(path("out")), std::string("ab\0cde", 6));

    ASSERT_TRUE(f.openForReading(path("out")));
    char buf[16];
    // The file holds six bytes: four come now, the next request for 16 gets the remaining two, and
    // 0 then marks the end. A short count is not an error.
    EXPECT_EQ(f.read(buf, 4), 4);
    EXPECT_EQ(f.read(buf, sizeof buf), 2);
    EXPECT_EQ(std::string(buf, 2), "de");
    EXPECT_EQ(f.read(buf, sizeof buf), 0);
    f.close();

    ASSERT_TRUE(f.createForWriting(path("out")));  // truncates
    EXPECT_EQ(f.size(), 0);
    f.close();

    EXPECT_FALSE(f.openForReading(path("missing")));
    makeDir(path("d"));
    // Linux lets a directory be opened read-only, so refusing one takes a check beyond the open
    // itself.
    EXPECT_FALSE(f.openForReading(path("d")));
    EXPECT_FALSE(f.isOpen());
    EXPECT_FALSE(f.createForWriting(path("nodir/x")));
    EXPECT_FALSE(f.isOpen());
}

// Directories made here (the split directory) are never writable by others, also under a
// umask of 0, so that the split engine does not refuse its own directory.
TEST_F(FilesTest, CreatedDirectoriesAreNotWritableByOthers) {
    // With no umask the permission bits are exactly those createDirectories asks for. The umask
    // belongs to the whole process, so the outcome is kept in a variable and asserted only after
    // the old mask is back; an assertion in between could return with it still 0.
    const mode_t old = ::umask(0);
    const bool made = createDirectories(path("a/b/c"));
    ::umask(old);
    ASSERT_TRUE(made);
    for (const char* d : {"a", "a/b", "a/b/c"}) {
        struct stat st {};
        ASSERT_EQ(::stat(path(d).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << d;
    }
}

TEST_F(FilesTest, WriteFailsOnAFullDevice) {
    RuntimeFile f;
    // Opening this device works and each write to it fails for lack of space, so the error has to
    // show in write() itself, not first in close().
    if (!f.createForWriting("/dev/full")) GTEST_SKIP() << "/dev/full not available";
    EXPECT_FALSE(f.write("data"));
}

// The device an opener chooses carries every byte of the file: a full disk keeps what fitted
// and fails the rest, calls that move few bytes still read and write everything, a failing
// close is reported, and the device goes with the file when it is closed.
TEST_F(FilesTest, AnOpenersDeviceCarriesTheFilesBytes) {
    testutil::FailingFiles files;
    files.on(FileUse::Result).writeRoom = 10;
    files.on(FileUse::Source).perCall = 3;
    RuntimeFile r, other;
    ASSERT_TRUE(r.createForWriting(path("result.txt")));
    // The device is taken up after opening and is dropped at close, so each reopening below that
    // wants the faults has to call this again.
    r.useDeviceOf(&files, FileUse::Result);
    ASSERT_TRUE(other.createForWriting(path("piece.txt")));
    other.useDeviceOf(&files, FileUse::PieceWrite);  // no faults asked for this use
    EXPECT_TRUE(r.write("12345678"));
    EXPECT_FALSE(r.write("abcde"));  // crosses the room: what fits is written, then failure
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(r.write("z"));
    EXPECT_TRUE(other.write(std::string(100, 'p')));
    EXPECT_TRUE(r.close());
    other.close();
    // The room of 10 takes the eight bytes of the first write and two of the next five; the final
    // "z" finds none left.
    EXPECT_EQ(get(path("result.txt")), "12345678ab");
    EXPECT_EQ(get(path("piece.txt")), std::string(100, 'p'));

    // Reopened without an opener: the system's device again.
    ASSERT_TRUE(r.openForAppend(path("result.txt")));
    EXPECT_TRUE(r.write("ok"));
    r.close();
    EXPECT_EQ(get(path("result.txt")), "12345678abok");

    put(path("src"), "0123456789");
    char buf[64];
    ASSERT_TRUE(r.openForReading(path("src")));
    r.useDeviceOf(&files, FileUse::Source);
    // At three bytes a call the ten bytes arrive as 3, 3, 3 and 1, so read() has to go on until
    // the request is filled or the file ends.
    EXPECT_EQ(r.read(buf, sizeof buf), 10);  // three bytes a call, the request still filled
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_EQ(r.read(buf, sizeof buf), 0);
    r.close();
    EXPECT_EQ(files.seen(FileUse::Source).read, 10);

    files.on(FileUse::Source).readable = 4;
    ASSERT_TRUE(r.openForReading(path("src")));
    r.useDeviceOf(&files, FileUse::Source);
    // Four bytes could be read before the fault, yet the result is -1 and not 4, so that a broken
    // source is not taken for a short one.
    EXPECT_EQ(r.read(buf, sizeof buf), -1);
    EXPECT_EQ(errno, EIO);
    r.close();

    // -1 lifts the limit: the 15 bytes below would not fit the earlier room of 10.
    files.on(FileUse::Result).writeRoom = -1;
    files.on(FileUse::Result).perCall = 1;
    files.on(FileUse::Result).closeFails = true;
    ASSERT_TRUE(r.createForWriting(path("result.txt")));
    r.useDeviceOf(&files, FileUse::Result);
    EXPECT_TRUE(r.write("one byte a call"));
    // Every write succeeded and the bytes are on disk, so the result of close() is the only sign
    // of this error.
    EXPECT_FALSE(r.close());
    EXPECT_EQ(get(path("result.txt")), "one byte a call");
}

TEST_F(FilesTest, DirectoriesAndFileLists) {
    EXPECT_TRUE(createDirectories(path("a/b/c")));
    EXPECT_TRUE(isDirectory(path("a/b/c")));
    EXPECT_TRUE(createDirectories(path("a/b/")));  // exists already
    put(path("plain"), "x");
    EXPECT_FALSE(createDirectories(path("plain/sub")));

    put(path("a/one"), "1");
    put(path("a/two"), "2");
    ASSERT_EQ(::symlink(path("a/one").c_str(), path("a/link").c_str()), 0);
    // The names come back without their directory and in sorted order. The subdirectory b is left
    // out, while a link to a file is listed like a file.
    EXPECT_EQ(listFiles(path("a")), (std::vector<std::string>{"link", "one", "two"}));
    EXPECT_TRUE(listFiles(path("missing")).empty());

    EXPECT_TRUE(removeFile(path("a/two")));
    EXPECT_FALSE(pathExists(path("a/two")));
    EXPECT_FALSE(removeFile(path("a/two")));
    EXPECT_FALSE(removeFile(path("a/b")));

    EXPECT_TRUE(isWritableDirectory(dir_));
    EXPECT_FALSE(isWritableDirectory(path("missing")));
    EXPECT_FALSE(isWritableDirectory(path("plain")));
    EXPECT_EQ(listFiles(dir_), (std::vector<std::string>{"plain"}));  // no probe left behind
}

// What the file services do where the user lacks the rights (as root: as "nobody").
TEST_F(FilesTest, PermissionsAreHonoured) {
    put(path("secret"), "x");
    ASSERT_EQ(::chmod(path("secret").c_str(), 0), 0);
    makeDir(path("locked"));
    put(path("locked/inside"), "y");
    // Mode 0555 still lets the directory be entered and listed, but no entry can be added or
    // removed.
    ASSERT_EQ(::chmod(path("locked").c_str(), 0555), 0);
    // Each probe returns a number of its own, so the code that comes back tells which one went
    // wrong; 0 means that all held.
    const int code = testutil::runWithoutPrivileges(dir_, [&] {
        RuntimeFile f;
        if (f.openForReading(path("secret"))) return 2;
        if (f.isOpen()) return 3;
        if (f.createForWriting(path("locked/new"))) return 4;
        if (pathExists(path("locked/new"))) return 5;
        if (f.createForWriting(path("locked/inside"))) return 6;  // a file it may not write
        if (isWritableDirectory(path("locked"))) return 7;
        if (createDirectories(path("locked/sub"))) return 8;
        // Removing a file needs the right to write to its directory, whatever the mode of the
        // file.
        if (removeFile(path("locked/inside"))) return 9;
        // Reading what it may read still works.
        if (!f.openForReading(path("locked/inside"))) return 10;
        return 0;
    });
    ASSERT_NE(code, 77) << "cannot drop privileges";
    EXPECT_EQ(code, 0);
    // The refused opening must not have truncated the file on its way to failing.
    EXPECT_EQ(get(path("locked/inside")), "y");
}

// 8-4-4-4-12 upper-case hex digits, version 4, RFC 4122 variant.
bool isGuidText(const std::string& g) {
    if (g.size() != 36) return false;
    for (std::size_t i = 0; i < g.size(); ++i) {
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        char c = g[i];
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    // Index 14 starts the third group and holds the version. Index 19 starts the fourth, where the
    // variant fixes the top two bits to 10 and so leaves 8, 9, A and B.
    return g[14] == '4' && (g[19] == '8' || g[19] == '9' || g[19] == 'A' || g[19] == 'B');
}

TEST(FilesMisc, GuidTextIsVersion4AndUnique) {
    // Checks the checker first, as the loop below proves nothing if it accepts everything: here a
    // version 1 digit, lower-case letters and surrounding braces.
    for (const char* bad :
         {"3F2504E0-4F89-11D3-9A0C-0305E82C3301", "3f2504e0-4f89-41d3-9a0c-0305e82c3301",
          "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}"})
        EXPECT_FALSE(isGuidText(bad)) << bad;
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string g = newGuidText();
        ASSERT_TRUE(isGuidText(g)) << g;
        seen.insert(g);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(FilesMisc, ProgramDirectoryAndMemory) {
    std::string dir = programDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_TRUE(isDirectory(dir));
    char self[4096];
    // readlink adds no terminating zero, so the string below is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(self, static_cast<std::size_t>(n)).rfind(dir, 0), 0u);
    EXPECT_GT(physicalMemoryBytes(), 0u);
}

}  // namespace
}  // namespace ravmo::platform
