// End-to-end tests of the ravmo-dedup binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct CliRun {
    int status = -1;  // exit status; 128 + signal when killed by one
    std::string out;
    std::string err;
};

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Lines of a result without their CR LF, sorted: the record set.
std::vector<std::string> recordSet(const std::string& bytes) {
    std::vector<std::string> records;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) {
            records.push_back(bytes.substr(start) + "<no CR LF>");
            break;
        }
        records.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    std::sort(records.begin(), records.end());
    return records;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "ravmo-cli-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path path(const std::string& name) const { return dir_ / name; }

    // Runs the binary with `args`, stdin from `input`, stdout and stderr into files.
    // `unprivileged`: root runs it as "nobody", so file permissions apply.
    CliRun run(const std::vector<std::string>& args, const std::string& input = {},
               bool unprivileged = false) {
        writeBytes(path("stdin"), input);
        const pid_t pid = spawn(args, path("stdin").string(), unprivileged);
        CliRun r;
        r.status = waitFor(pid);
        r.out = readBytes(path("stdout"));
        r.err = readBytes(path("stderr"));
        return r;
    }

    // `beforeExec` runs in the child just before the program starts (limits, signal masks).
    pid_t spawn(const std::vector<std::string>& args, const std::string& stdinPath,
                bool unprivileged = false, const std::function<void()>& beforeExec = {}) {
        const std::string outPath = path("stdout").string();
        const std::string errPath = path("stderr").string();
        std::vector<std::string> all{RAVMO_DEDUP_BIN};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int in = ::open(stdinPath.c_str(), O_RDONLY);
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0) ::_exit(126);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::chdir(dir_.c_str());
            if (unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(125);
            if (beforeExec) beforeExec();
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    }

    static int waitFor(pid_t pid) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return -1;
        }
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return -1;
    }

    fs::path dir_;
};

// UTF-16LE bytes of a text.
std::string utf16le(std::u16string_view text) {
    std::string out;
    for (char16_t u : text) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

const std::string kSummaryStart = "去除重复行数:";

TEST_F(CliTest, UsageErrorsExitTwoWithUsage) {
    writeBytes(path("in.txt"), "a\r\n");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"sort"},
        {"text", "--bogus"},
        {"text", "--order", "random"},
        {"text", "--order"},
        {"text", "a.txt", "b.txt"},
        {"text", "--encoding", "GBK"},
        {"file", "in.txt"},
        {"file", "in.txt", "out.txt", "extra"},
        {"file", "in.txt", "out.txt", "--order", "random"},
        {"file", "in.txt", "out.txt", "--only", "twice"},
        {"file", "in.txt", "out.txt", "--exclude"},
        {"text", "--only", "once"},
        {"text", "--exclude", "in.txt"},
        {"file", "in.txt", "out.txt", "--encoding", "latin1"},
        {"file", "in.txt", "out.txt", "--split-dir", "pieces"},
        {"split", "in.txt", "out.txt", "--memory-budget", "12X"},
        {"split", "in.txt", "out.txt", "--memory-budget", "M"},
        // Below the 1 MiB minimum: bytes by mistake, or a few kilobytes.
        {"split", "in.txt", "out.txt", "--memory-budget", "4"},
        {"split", "in.txt", "out.txt", "--memory-budget", "1K"},
        {"split", "in.txt", "out.txt", "--memory-budget", "1048575"},
        {"split", "in.txt", "out.txt", "--counts=yes"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        const CliRun r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("Usage:"), std::string::npos);
        EXPECT_TRUE(r.out.empty());
    }
    EXPECT_FALSE(fs::exists(path("out.txt")));
}

TEST_F(CliTest, HelpAndVersion) {
    for (const char* flag : {"--help", "-h"}) {
        const CliRun r = run({flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("Usage:"), std::string::npos);
        EXPECT_NE(r.out.find("--memory-budget"), std::string::npos);
        EXPECT_TRUE(r.err.empty());
    }
    const CliRun sub = run({"split", "--help"});
    EXPECT_EQ(sub.status, 0);
    EXPECT_NE(sub.out.find("Usage:"), std::string::npos);

    const CliRun v = run({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("ravmo-dedup ", 0), 0u);
    EXPECT_EQ(v.out.back(), '\n');
}

// "a" lies in bucket 61511 and "b" in 120344: table order is a, b.
TEST_F(CliTest, TextFromStdinInEveryOrder) {
    const std::string input = "b\r\na\nb\r  \r\n";
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"text"}, "a\r\nb\r\n"},
        {{"text", "-", "--order", "unordered"}, "a\r\nb\r\n"},
        {{"text", "--order", "input"}, "b\r\na\r\n"},
        {{"text", "--order=input", "--counts"}, "b=2\r\na=1\r\n"},
        {{"text", "--order", "count", "--counts"}, "b=2\r\na=1\r\n"},
        {{"text", "--order", "text", "--counts"}, "a=1\r\nb=2\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args.back() : "default");
        const CliRun r = run(c.args, input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.expected);
        // stderr is no terminal: the summary line alone, no live progress.
        EXPECT_EQ(r.err.rfind(kSummaryStart + "1   /   剩余行数:2   /   耗时:", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
        EXPECT_EQ(r.err.find('\r'), std::string::npos);
    }

    const CliRun cs = run({"text", "--order", "input", "--case-sensitive"}, "Abc\nabc\nABC\nabc\n");
    EXPECT_EQ(cs.out, "Abc\r\nabc\r\nABC\r\n");
    const CliRun ci = run({"text", "--order", "input", "--counts"}, "Abc\nabc\nABC\nabc\n");
    EXPECT_EQ(ci.out, "Abc=4\r\n");
}

TEST_F(CliTest, TextFromFileToFile) {
    writeBytes(path("in.txt"), "x=1\nx=1\n");
    const CliRun r = run({"text", "in.txt", "-o", "out.txt", "--counts"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(readBytes(path("out.txt")), "x=1=2\r\n");

    const CliRun same = run({"text", "in.txt", "-o", "in.txt"});
    EXPECT_EQ(same.status, 1);
    EXPECT_NE(same.err.find("处理文件和保存文件,不能为同一个文件!"), std::string::npos);
    EXPECT_EQ(readBytes(path("in.txt")), "x=1\nx=1\n");
}

// Walk order: 数据 (bucket 40176), 中文 (81600), abc (99622).
TEST_F(CliTest, FileGbkInUtf16Out) {
    // abc, 中文, 数据, 中文 in code page 936.
    writeBytes(path("gbk.txt"),
               "abc\r\n\xD6\xD0\xCE\xC4\r\n\xCA\xFD\xBE\xDD\r\n\xD6\xD0\xCE\xC4\r\n");
    const CliRun r = run({"file", "gbk.txt", "out.txt", "--encoding", "GBK", "--save-encoding",
                          "UTF-16", "--counts"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string expected = utf16le(u"数据=1\r\n中文=2\r\nabc=1\r\n");
    EXPECT_EQ(readBytes(path("out.txt")), expected);
    EXPECT_EQ(r.err.rfind(kSummaryStart + "1   /   剩余行数:3   /   耗时:", 0), 0u) << r.err;

    // Another separator, UTF-8 in and GBK out.
    writeBytes(path("semi.txt"), "a;\xE4\xB8\xAD;A;b");
    const CliRun s =
        run({"file", "semi.txt", "out2.txt", "--separator", ";", "--save-encoding", "gbk"});
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(recordSet(readBytes(path("out2.txt"))), recordSet("a\r\nb\r\n\xD6\xD0\r\n"));
}

TEST_F(CliTest, SplitGivesTheSameRecordsAsFile) {
    std::string source;
    std::uint32_t seed = 12345;
    // Enough that the pieces exceed the smallest budget and are split again.
    for (int i = 0; i < 90000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const unsigned v = (seed >> 8) % 21000;
        source += (v % 3 == 0 ? "Line-" : "line-") + std::to_string(v) + "\tx";
        source += (i % 5 == 0) ? "\n" : "\r\n";
    }
    writeBytes(path("big.txt"), source);
    const CliRun f = run({"file", "big.txt", "file.txt", "--counts", "--separator", "\\n"});
    ASSERT_EQ(f.status, 0) << f.err;
    const CliRun s = run({"split", "big.txt", "split.txt", "--counts", "--separator", "\\n",
                          "--split-dir", path("pieces").string(), "--memory-budget", "1M"});
    ASSERT_EQ(s.status, 0) << s.err;
    const std::string fileResult = readBytes(path("file.txt"));
    EXPECT_FALSE(fileResult.empty());
    // The split run ends its records with the run's separator.
    std::string splitResult = readBytes(path("split.txt"));
    std::string asCrLf;
    for (char c : splitResult) {
        if (c == '\n')
            asCrLf += "\r\n";
        else
            asCrLf += c;
    }
    EXPECT_EQ(recordSet(asCrLf), recordSet(fileResult));
    // The same summary numbers.
    EXPECT_EQ(f.err.substr(0, f.err.find("耗时")), s.err.substr(0, s.err.find("耗时")));

    std::size_t leftovers = 0;
    if (fs::exists(path("pieces")))
        for (const auto& e : fs::recursive_directory_iterator(path("pieces")))
            leftovers += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(leftovers, 0u);
}

TEST_F(CliTest, MissingSourceFailsWithTheMessage) {
    for (const char* command : {"file", "split"}) {
        SCOPED_TRACE(command);
        const CliRun r = run({command, "missing.txt", "out.txt"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("文件不存在!"), std::string::npos);
        EXPECT_NE(r.err.find("does not exist"), std::string::npos);
        EXPECT_FALSE(fs::exists(path("out.txt")));
    }
    const CliRun t = run({"text", "missing.txt"});
    EXPECT_EQ(t.status, 1);
    EXPECT_NE(t.err.find("文件不存在!"), std::string::npos);
    EXPECT_TRUE(t.out.empty());
}

// A source the user may not read (as root the run drops to "nobody"): the read failure is
// reported and no result is left behind.
TEST_F(CliTest, UnreadableSourceFailsWithTheMessage) {
    fs::permissions(dir_, fs::perms::all);  // the unprivileged run writes its result here
    writeBytes(path("src.txt"), "a\nb\na\n");
    fs::permissions(path("src.txt"), fs::perms::none);
    const std::vector<std::vector<std::string>> commands = {
        {"file", "src.txt", "out.txt"},
        {"split", "src.txt", "out.txt", "--split-dir", path("pieces").string()},
        {"text", "src.txt", "-o", "out.txt"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args.front());
        const CliRun r = run(args, {}, true);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("文件读取失败!"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(path("out.txt")));
    }
}

TEST_F(CliTest, InvalidUtf8BytesSurvive) {
    const std::string stray =
        "\xFF\xFE"
        "ab\x80"
        "\r\nok\r\n\xC3\x28\r\n\xED\xA0\x80\r\nok\r\n";
    writeBytes(path("stray.txt"), stray);
    const std::vector<std::string> expected = recordSet(
        "\xFF\xFE"
        "ab\x80\r\nok\r\n\xC3\x28\r\n\xED\xA0\x80\r\n");

    const CliRun f = run({"file", "stray.txt", "out.txt"});
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(recordSet(readBytes(path("out.txt"))), expected);

    const CliRun t = run({"text", "--order", "input"}, stray);
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.out,
              "\xFF\xFE"
              "ab\x80\r\nok\r\n\xC3\x28\r\n\xED\xA0\x80\r\n");
}

// Whether `pid` catches `signo` (its handler is installed), from /proc.
bool catchesSignal(pid_t pid, int signo) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> (signo - 1)) & 1u;
        }
    }
    return false;
}

// A stop signal while text is being read from stdin cancels the run: nothing on stdout,
// "处理已取消!" on stderr, exit 128 + signal.
TEST_F(CliTest, StopSignalCancels) {
    if (!fs::exists("/proc/self/status")) GTEST_SKIP() << "no /proc to see the signal handler";
    for (int signo : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signo);
        ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
        const pid_t pid = spawn({"text"}, path("fifo").string());
        // Opening the FIFO for writing waits for the child to open it for reading.
        const int writer = ::open(path("fifo").c_str(), O_WRONLY);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::write(writer, "a\nb\n", 4), 4);
        int polls = 0;
        while (!catchesSignal(pid, signo) && polls++ < 10000) ::usleep(1000);
        ASSERT_TRUE(catchesSignal(pid, signo));
        ::kill(pid, signo);
        ::close(writer);  // whether or not the read was interrupted, the run must stop
        EXPECT_EQ(waitFor(pid), 128 + signo);
        EXPECT_TRUE(readBytes(path("stdout")).empty());
        EXPECT_NE(readBytes(path("stderr")).find("处理已取消!"), std::string::npos);
        fs::remove(path("fifo"));
    }
}

// A separator the source encoding cannot hold is refused before anything is created, instead
// of splitting at the question marks it would become.
TEST_F(CliTest, SeparatorTheEncodingCannotHoldIsRefused) {
    writeBytes(path("gbk.txt"), "a?b?a\r\n");
    const std::vector<std::vector<std::string>> commands = {
        {"file", "gbk.txt", "out.txt", "--encoding", "GBK", "--separator", "\xF0\x9F\x98\x80"},
        {"split", "gbk.txt", "out.txt", "--encoding", "GBK", "--separator", "\xF0\x9F\x98\x80",
         "--split-dir", "pieces"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0]);
        const CliRun r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("分割符不能用所选的文件编码表示!"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(path("out.txt")));
        EXPECT_FALSE(fs::exists(path("pieces")));
    }
}

// Regular files anywhere under `dir` (piece files, whatever their names or subdirectories).
std::size_t filesUnder(const fs::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        n += it->is_regular_file() ? 1 : 0;
    return n;
}

// Lines "<i>-<some text>" for i < lines, LF-terminated, all distinct.
std::string distinctLines(int lines) {
    std::string s;
    for (int i = 0; i < lines; ++i) s += std::to_string(i) + "-some line of text\n";
    return s;
}

// Every signal that would otherwise end the program where it stands (a closed terminal, kill,
// a timer) stops a split like Ctrl-C: "处理已取消!", exit 128 + the signal, no result and no
// piece left. A second Ctrl-C during the clean-up changes nothing.
TEST_F(CliTest, TerminatingSignalsStopTheRunAndRemoveItsFiles) {
    if (!fs::exists("/proc/self/status")) GTEST_SKIP() << "no /proc to see the signal handler";
    writeBytes(path("big.txt"), distinctLines(1'500'000));
    writeBytes(path("stdin"), "");
    struct Case {
        int signo;
        int times;
    };
    for (const Case c : {Case{SIGHUP, 1}, Case{SIGQUIT, 1}, Case{SIGUSR1, 1}, Case{SIGUSR2, 1},
                         Case{SIGALRM, 1}, Case{SIGTERM, 1}, Case{SIGINT, 2}}) {
        SCOPED_TRACE("signal " + std::to_string(c.signo) + " x" + std::to_string(c.times));
        fs::remove_all(path("pieces"));
        const pid_t pid = spawn({"split", "big.txt", "out.txt", "--separator", "\\n", "--split-dir",
                                 "pieces", "--memory-budget", "64M"},  // through piece files
                                path("stdin").string());
        // Wait until the split has made its pieces, then interrupt it.
        int polls = 0;
        while ((filesUnder(path("pieces")) == 0 || !catchesSignal(pid, c.signo)) && polls++ < 20000)
            ::usleep(500);
        ASSERT_GT(filesUnder(path("pieces")), 0u) << "the split never started";
        for (int k = 0; k < c.times; ++k) {
            ::kill(pid, c.signo);
            ::usleep(20'000);
        }
        EXPECT_EQ(waitFor(pid), 128 + c.signo);
        EXPECT_NE(readBytes(path("stderr")).find("处理已取消!"), std::string::npos)
            << readBytes(path("stderr"));
        EXPECT_FALSE(fs::exists(path("out.txt")));
        EXPECT_EQ(filesUnder(path("pieces")), 0u) << "pieces were left behind";
    }
}

// Beyond the file size limit (ulimit -f) a write fails and is told as such; the run removes
// what it wrote instead of being killed with a result cut in the middle.
TEST_F(CliTest, TheFileSizeLimitFailsTheWrite) {
    writeBytes(path("in.txt"), distinctLines(50'000));
    writeBytes(path("stdin"), "");
    const auto limit = [] {
        rlimit lim{64 << 10, 64 << 10};
        ::setrlimit(RLIMIT_FSIZE, &lim);
    };
    const std::vector<std::vector<std::string>> commands = {
        {"file", "in.txt", "out.txt"},
        {"text", "in.txt", "-o", "out.txt"},
        {"split", "in.txt", "out.txt", "--split-dir", "pieces", "--memory-budget", "16M"},
        // Counted in memory: only the result is written.
        {"split", "in.txt", "out.txt", "--split-dir", "pieces"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0]);
        const pid_t pid = spawn(args, path("stdin").string(), false, limit);
        EXPECT_EQ(waitFor(pid), 1);
        const std::string err = readBytes(path("stderr"));
        const bool pieces = args.back() == "16M";
        EXPECT_NE(err.find(pieces ? "拆分失败!" : "保存文件写入失败!"), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(path("out.txt")));
        for (const auto& e : fs::directory_iterator(dir_))
            EXPECT_EQ(e.path().filename().string().find(".ravmo-"), std::string::npos) << e.path();
        EXPECT_EQ(filesUnder(path("pieces")), 0u);
    }
}

// The text command's output is written like the results of the others: a device stays, and an
// earlier output is replaced only by a finished run.
TEST_F(CliTest, TextOutputIsNeverRemovedWhenItWasNotOurs) {
    writeBytes(path("in.txt"), "a\nb\na\n");
    if (::mknod(path("full").c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot create a device node here (needs root)";
    const CliRun r = run({"text", "in.txt", "-o", "full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("保存文件写入失败!"), std::string::npos) << r.err;
    struct stat st {};
    ASSERT_EQ(::lstat(path("full").c_str(), &st), 0) << "the device node was removed";
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    writeBytes(path("out.txt"), "earlier\r\n");
    fs::create_directory(path("folder"));
    const CliRun unreadable = run({"text", "folder", "-o", "out.txt"});
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(readBytes(path("out.txt")), "earlier\r\n");
    const CliRun done = run({"text", "in.txt", "-o", "out.txt"});
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(readBytes(path("out.txt")), "a\r\nb\r\n");
}

}  // namespace
