// The child-process runner, driven with /bin/sh scripts written by the tests.

#include "quarn_test/temp_dir.hpp"
#include "quarn_common/package_name.hpp"
#include "quarn_common/process.hpp"
#include "quarn_common/text.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

using namespace quarn::proc;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

Command sh(std::string script) {
    Command c;
    c.program = "/bin/sh";
    c.args = {"-c", std::move(script)};
    return c;
}

struct Line {
    Stream stream;
    std::string text;
    bool operator==(const Line&) const = default;
};

std::vector<Line> lines_of(const Command& c, ExitStatus* st = nullptr) {
    std::vector<Line> out;
    auto r = run_lines(c, [&](Stream s, std::string_view l) { out.push_back({s, std::string(l)}); });
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    if (r && st) *st = *r;
    return out;
}

std::vector<std::string> texts(const std::vector<Line>& lines, Stream s) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.stream == s) out.push_back(l.text);
    return out;
}

bool process_gone(pid_t pid) {
    // Gone, or a zombie waiting for its new parent to reap it.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string all((std::istreambuf_iterator<char>(stat)), {});
    auto close = all.rfind(')');
    return close != std::string::npos && all.size() > close + 2 && all[close + 2] == 'Z';
}

using TempDir = quarn::test_support::TempDir;

}  // namespace

TEST(Process, BothStreamsFullNeverDeadlock) {
    // A megabyte on standard error before anything on standard output, then a
    // megabyte on standard output: a reader that waited on one pipe only would
    // block for ever with the child blocked on the other.
    auto c = sh("head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr '\\0' o; "
                "echo; echo done");
    auto r = run_captured(c);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->status.success());
    EXPECT_EQ(r->err, std::string(1048576, 'e'));
    EXPECT_EQ(r->out, std::string(1048576, 'o') + "\ndone\n");
}

TEST(Process, LinesKeepEveryByteAfterInvalidUtf8) {
    // CRLF ends, a lone CR inside a line, invalid UTF-8 in the middle followed
    // by more output on the same stream, and a last line without a line feed.
    auto c = sh("printf 'one\\r\\ntwo\\rtwo\\n\\377bad\\376\\nafter\\nlast' ; printf 'e1\\r\\n\\300\\n' >&2; "
                "printf 'e-last\\r' >&2; exit 0");
    ExitStatus st;
    auto lines = lines_of(c, &st);
    EXPECT_TRUE(st.success());
    EXPECT_EQ(texts(lines, Stream::Stdout),
              (std::vector<std::string>{"one", "two\rtwo", "\xEF\xBF\xBD" "bad\xEF\xBF\xBD", "after", "last"}));
    // The last line is left as it is: no line feed, so its carriage return stays.
    EXPECT_EQ(texts(lines, Stream::Stderr), (std::vector<std::string>{"e1", "\xEF\xBF\xBD", "e-last\r"}));
}

TEST(Process, LinesSplitAcrossReads) {
    // Lines far longer than one read, and many short ones.
    auto c = sh("head -c 60000 /dev/zero | tr '\\0' x; echo; seq 1 5000");
    auto lines = lines_of(c);
    auto out = texts(lines, Stream::Stdout);
    ASSERT_EQ(out.size(), 5001u);
    EXPECT_EQ(out[0], std::string(60000, 'x'));
    EXPECT_EQ(out[1], "1");
    EXPECT_EQ(out.back(), "5000");
}

// A child that writes without a line feed (for ever, or 20 MB as here) never
// grows the pending line past the bound: it arrives in pieces, each cut at a
// character boundary, that together are the line.
TEST(Process, ALineWithoutEndArrivesInBoundedPieces) {
    // "中" is three bytes: 64 KiB is no multiple of three, so pieces would cut one.
    auto c = sh("yes 中 | tr -d '\\n' | head -c 20000001; echo; echo after");
    std::size_t pieces = 0, bytes = 0, longest = 0;
    bool whole = true;
    std::string last;
    auto st = run_lines(c, [&](Stream s, std::string_view line) {
        if (s != Stream::Stdout) return;
        ++pieces;
        bytes += line.size();
        longest = std::max(longest, line.size());
        whole = whole && line.find("\xEF\xBF\xBD") == std::string_view::npos;
        last = line;
    });
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(last, "after");
    // 64 KiB at most.
    EXPECT_EQ(LineSplitter::kMaxLineBytes, std::size_t{64} << 10);
    EXPECT_LE(longest, std::size_t{64} << 10);
    EXPECT_GE(pieces, 20000001u / (std::size_t{64} << 10));
    EXPECT_TRUE(whole) << "a piece ended inside a character";
    EXPECT_EQ(bytes, 20000001u - 20000001u % 3 + 5);
}

// run_captured keeps a bounded part of each stream; a child that writes more
// is read to its end and the run fails with a clear error.
TEST(Process, CapturedOutputIsBounded) {
    auto c = sh("head -c 3000000 /dev/zero; echo done >&2");
    c.max_captured_bytes = 1000000;
    auto r = run_captured(c);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "sh wrote more than 1000000 bytes of output");
    c.max_captured_bytes = 3000000;
    auto whole = run_captured(c);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->out.size(), 3000000u);
    EXPECT_EQ(whole->err, "done\n");
}

TEST(Process, ExitCodesAndSignals) {
    struct Case {
        std::string script;
        std::optional<int> code;
        std::optional<int> signal;
        bool success;
        std::string description;
    };
    const Case cases[] = {
        {"exit 0", 0, std::nullopt, true, "exit code 0"},
        {"exit 3", 3, std::nullopt, false, "exit code 3"},
        {"kill -TERM $$", std::nullopt, SIGTERM, false, "killed by signal 15 (SIGTERM)"},
        {"kill -SEGV $$", std::nullopt, SIGSEGV, false, "killed by signal 11 (SIGSEGV)"},
    };
    for (const auto& k : cases) {
        auto r = run_captured(sh(k.script));
        ASSERT_TRUE(r) << k.script;
        EXPECT_EQ(r->status.code, k.code) << k.script;
        EXPECT_EQ(r->status.signal, k.signal) << k.script;
        EXPECT_EQ(r->status.success(), k.success) << k.script;
        EXPECT_EQ(r->status.describe(), k.description) << k.script;
    }
}

TEST(Process, ChildGetsDefaultSignalsEvenWhenWeIgnoreThem) {
    // This process ignores SIGPIPE (as servers do); a child must not inherit that.
    auto old = ::signal(SIGPIPE, SIG_IGN);
    auto r = run_captured(sh("grep -E '^SigIgn' /proc/self/status"));
    ::signal(SIGPIPE, old);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->out.rfind("SigIgn:\t", 0), 0u) << r->out;
    const auto ignored = std::stoull(r->out.substr(8), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << r->out;
}

TEST(Process, TimeLimitKillsTheWholeGroup) {
    // The shell starts a grandchild that would outlive it; the time limit must
    // take both, and the run must not wait for the grandchild's 30 seconds.
    auto c = sh("sleep 30 & echo $!; wait");
    c.time_limit = 300ms;
    auto r = run_captured(c);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->status.timed_out);
    EXPECT_FALSE(r->status.success());
    EXPECT_EQ(r->status.signal, SIGKILL);
    EXPECT_EQ(r->status.describe(), "time limit reached");
    const pid_t grandchild = std::stoi(r->out);
    for (int i = 0; i < 3000 && !process_gone(grandchild); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(process_gone(grandchild));
}

// A child starts in a process group of its own: in a session of its own by
// default, in this process's session when asked; a stop ends what it started
// either way.
TEST(Process, AChildGetsAGroupOfItsOwnInItsOwnSessionOrInOurs) {
    for (const bool own_session : {true, false}) {
        // The shell's group and session (fields 5 and 6 of its stat line),
        // then the program it started.
        auto c = sh("set -- $(sed 's/.*) //' /proc/$$/stat); echo $$ $3 $4; sleep 30 & echo $!; wait");
        c.own_session = own_session;
        c.stop = std::make_shared<StopSignal>();
        std::vector<std::string> lines;
        std::thread stopper;
        auto r = run_lines(c, [&](Stream, std::string_view line) {
            lines.emplace_back(line);
            if (lines.size() == 2) stopper = std::thread([s = c.stop] { s->request_stop(); });
        });
        if (stopper.joinable()) stopper.join();
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->stopped);
        ASSERT_EQ(lines.size(), 2u);
        std::istringstream ids(lines[0]);
        long pid = 0, group = 0, session = 0;
        ids >> pid >> group >> session;
        EXPECT_EQ(group, pid);
        if (own_session) {
            EXPECT_EQ(session, pid);
        } else {
            EXPECT_EQ(session, static_cast<long>(::getsid(0)));
        }
        const pid_t grandchild = std::stoi(lines[1]);
        for (int i = 0; i < 100 && !process_gone(grandchild); ++i) std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(process_gone(grandchild)) << own_session;
    }
}

TEST(Process, DescendantThatLeftTheGroupCannotHoldTheRunOpen) {
    // A grandchild in a session of its own survives the group kill and keeps
    // standard output open; the run still ends (after its short drain time).
    auto c = sh("setsid sleep 30 & echo $!; sleep 30");
    c.time_limit = 200ms;
    c.drain_after_kill = 100ms;
    auto r = run_captured(c);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->status.timed_out);
    ASSERT_FALSE(r->out.empty());
    ::kill(std::stoi(r->out), SIGKILL);
}

TEST(Process, StopFromAnotherThreadKillsTheGroup) {
    auto c = sh("sleep 30 & echo $!; wait");
    c.stop = std::make_shared<StopSignal>();
    std::string first;
    std::thread stopper;
    auto r = run_lines(c, [&](Stream, std::string_view line) {
        if (stopper.joinable()) return;
        first = line;
        stopper = std::thread([s = c.stop] { s->request_stop(); });
    });
    if (stopper.joinable()) stopper.join();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->stopped);
    EXPECT_FALSE(r->success());
    const pid_t grandchild = std::stoi(first);
    for (int i = 0; i < 3000 && !process_gone(grandchild); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(process_gone(grandchild));
    // A signal that was already raised starts nothing.
    auto c2 = sh("echo should-not-run");
    c2.stop = c.stop;
    auto r2 = run_captured(c2);
    ASSERT_TRUE(r2);
    EXPECT_TRUE(r2->status.stopped);
    EXPECT_EQ(r2->out, "");
}

TEST(Process, LimitAndStopCoverAChildThatClosedItsOutput) {
    // The child closes both streams at once and goes on running.
    auto c = sh("echo $$; exec >&- 2>&-; sleep 30");
    c.time_limit = 300ms;
    auto r = run_captured(c);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->status.timed_out);
    EXPECT_TRUE(process_gone(std::stoi(r->out)));

    // A stop requested while it waits ends it too.
    auto d = sh("echo $$; exec >&- 2>&-; sleep 30");
    d.stop = std::make_shared<StopSignal>();
    pid_t pid = 0;
    std::thread stopper;
    auto s = run_lines(d, [&](Stream, std::string_view line) {
        pid = std::stoi(std::string(line));
        stopper = std::thread([sig = d.stop] {
            std::this_thread::sleep_for(100ms);  // past the close of its streams
            sig->request_stop();
        });
    });
    stopper.join();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->stopped);
    EXPECT_TRUE(process_gone(pid));
}

TEST(Process, ChildIsolation) {
    // Standard input is /dev/null, and the child leads a session and group of its own.
    auto r = run_captured(sh("readlink /proc/self/fd/0; cut -d' ' -f1,5,6 /proc/$$/stat"));
    ASSERT_TRUE(r);
    std::istringstream in(r->out);
    std::string stdin_target, pid, pgrp, sid;
    in >> stdin_target >> pid >> pgrp >> sid;
    EXPECT_EQ(stdin_target, "/dev/null");
    EXPECT_EQ(pgrp, pid);
    EXPECT_EQ(sid, pid);
}

TEST(Process, NoDescriptorLeaksIntoConcurrentChildren) {
    // While one child holds its pipes open, a second one started from another
    // thread must see only its own three standard descriptors.
    auto slow = sh("echo started; sleep 30");
    slow.stop = std::make_shared<StopSignal>();
    std::promise<void> started;
    std::thread t([&] {
        bool first = true;
        (void)run_lines(slow, [&](Stream, std::string_view) {
            if (std::exchange(first, false)) started.set_value();
        });
        if (first) started.set_value();
    });
    started.get_future().wait();
    Command ls;
    ls.program = "ls";
    ls.args = {"/proc/self/fd"};
    auto r = run_captured(ls);
    slow.stop->request_stop();
    t.join();
    ASSERT_TRUE(r);
    // 3 is the folder ls itself opened to list it.
    EXPECT_EQ(r->out, "0\n1\n2\n3\n");
}

TEST(Process, EnvironmentWorkingFolderAndLookup) {
    TempDir dir;
    fs::create_directories(dir.path() / "bin");
    {
        std::ofstream f(dir.path() / "bin" / "hello-tool");
        f << "#!/bin/sh\necho \"tool in $(pwd) A=$QUARN_T_A B=${QUARN_T_B-unset}\"\n";
    }
    fs::permissions(dir.path() / "bin" / "hello-tool", fs::perms::owner_all);
    ::setenv("QUARN_T_B", "inherited", 1);
    Command c;
    c.program = "hello-tool";  // found in the child's PATH, not ours
    c.cwd = dir.path();
    c.env = {{"PATH", (dir.path() / "bin").string() + ":/usr/bin:/bin"}, {"QUARN_T_A", "a b"}, {"QUARN_T_B", std::nullopt}};
    auto r = run_captured(c);
    ::unsetenv("QUARN_T_B");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->out, "tool in " + dir.path().string() + " A=a b B=unset\n");
}

// Empty and relative PATH elements name folders of the working folder, which
// may be a project from elsewhere: no program is found or started there.
TEST(Process, RelativePathElementsAreNeverSearched) {
    TempDir dir;
    const fs::path marker = dir.path() / "ran";
    for (const char* at : {"bin/tool", "tool"}) {
        fs::create_directories((dir.path() / at).parent_path());
        std::ofstream(dir.path() / at) << "#!/bin/sh\necho ran > '" << marker.string() << "'\n";
        fs::permissions(dir.path() / at, fs::perms::owner_all);
    }
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_FALSE(find_program("tool", "bin::.:./bin").has_value());
    EXPECT_EQ(find_program("tool", "/nonexistent:" + (dir.path() / "bin").string()), dir.path() / "bin" / "tool");
    Command c;
    c.program = "tool";
    c.env = {{"PATH", "bin::.:/usr/bin:/bin"}};
    auto r = run_captured(c);
    // Nor does a child find them when it starts a program by name itself (an
    // engine's mktexpk, tlmgr's kpsewhich): it gets the absolute folders only.
    Command sh;
    sh.program = "/bin/sh";
    sh.args = {"-c", "echo \"$PATH\"; tool; exit 0"};
    sh.cwd = dir.path();
    sh.env = {{"PATH", "bin::.:./bin:/usr/bin::/bin:"}};
    auto child = run_captured(sh);
    fs::current_path(old);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ProcessError::Kind::Spawn);
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_EQ(child->out, "/usr/bin:/bin\n");
    EXPECT_FALSE(fs::exists(marker));
}

TEST(Process, ArgumentsAreNeverInterpretedByAShell) {
    Command c;
    c.program = "/usr/bin/printf";
    c.args = {"%s|", "$(echo no)", "a b", "; rm -rf /", "*"};
    auto r = run_captured(c);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "$(echo no)|a b|; rm -rf /|*|");
}

TEST(Process, StartFailuresAreErrors) {
    TempDir dir;
    auto not_exec = dir.path() / "script";
    std::ofstream(not_exec) << "#!/bin/sh\n";
    struct Case {
        Command cmd;
        std::string contains;
    };
    Command missing;
    missing.program = dir.path() / "nope";
    Command missing_bare;
    missing_bare.program = "quarn-no-such-program";
    Command no_exec;
    no_exec.program = not_exec;
    Command bad_cwd = sh("true");
    bad_cwd.cwd = dir.path() / "no-folder";
    for (const auto& [cmd, contains] : {Case{missing, "No such file"}, Case{missing_bare, "No such file"},
                                        Case{no_exec, "Permission denied"}, Case{bad_cwd, "No such file"}}) {
        auto r = run_captured(cmd);
        ASSERT_FALSE(r) << cmd.program;
        EXPECT_EQ(r.error().kind, ProcessError::Kind::Spawn);
        EXPECT_NE(r.error().message.find(contains), std::string::npos) << r.error().message;
    }
}

TEST(Process, DetachedChildrenAreNotWaitedFor) {
    quarn::test_support::TempDir tmp("detached");
    const fs::path out = tmp.path() / "out";
    const fs::path gate = tmp.path() / "gate";
    // The child outlives the call: it writes only once the test opens its
    // gate after the call has returned (a minute at most, so that a call
    // that waits for it ends and fails). Its one argument arrives as it was
    // given, its standard streams are not ours.
    Command c = sh("i=0; while [ ! -e \"$3\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done; "
                   "printf '%s|' \"$1\" > \"$2.tmp\"; [ -t 0 ] || printf 'no-tty' >> \"$2.tmp\"; mv \"$2.tmp\" \"$2\"");
    c.args.push_back("sh");
    c.args.push_back("a b; $(rm -rf /)");
    c.args.push_back(out.string());
    c.args.push_back(gate.string());
    auto r = spawn_detached(c);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_FALSE(fs::exists(out)) << "the call waited for the child";
    std::ofstream(gate).put('x');
    for (int i = 0; i < 3000 && !fs::exists(out); ++i) std::this_thread::sleep_for(20ms);
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "a b; $(rm -rf /)|no-tty");

    Command missing;
    missing.program = "quarn-no-such-program";
    missing.env = {{"PATH", tmp.path().string()}};
    auto m = spawn_detached(missing);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().message, "No such file or directory (os error 2)");
    missing.program = tmp.path() / "absent";
    m = spawn_detached(missing);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().message, "No such file or directory (os error 2)");
}

TEST(PackageName, Syntax) {
    for (const char* ok : {"amsmath", "l3kernel", "00texlive.config", "texlive.infra", "collection-latexextra",
                           "c++", "a_b", "X"}) {
        EXPECT_TRUE(quarn::is_valid_package_name(ok)) << ok;
    }
    for (const char* bad : {"", "--repository=x", "-x", ".hidden", "_a", "+a", "a b", "a/b", "../x", "a\nb",
                            "名前", "a=b", "a;b"}) {
        EXPECT_FALSE(quarn::is_valid_package_name(bad)) << bad;
    }
    std::vector<std::string> names{"amsmath", "--repository=x", "-y"};
    auto r = quarn::check_package_names(names);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "invalid package name \"--repository=x\": a TeX Live package name starts with a letter or digit and "
              "holds only letters, digits, '.', '_', '+' and '-'");
    std::vector<std::string> good{"amsmath", "ctex"};
    EXPECT_TRUE(quarn::check_package_names(good));
}
