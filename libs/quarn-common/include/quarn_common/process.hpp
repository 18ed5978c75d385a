#pragma once

// The one way this program starts other programs.
//
// A child is started with posix_spawn from an argument vector (never through a
// shell), in a session and process group of its own (so it has no controlling
// terminal and can be killed as a group; `Command::own_session` false keeps it
// in this process's session, in a process group of its own), with standard
// input from /dev/null
// and standard output and standard error on close-on-exec pipes; no other
// descriptor of this process reaches the child, not even one this process
// inherited without close-on-exec. Both pipes are read together with poll
// until both are at their end, so a child that fills one pipe while the other
// is being read never blocks, and output is always
// read to the end: a line that is not UTF-8 is passed on decoded lossily and is
// never a reason to stop reading (closing a pipe early kills the writer with
// SIGPIPE). The run ends when the child has exited and both pipes are at
// their end. An optional time limit and an optional stop signal kill the
// whole process group at any moment of the child's life, also while it waits
// after closing its output; descendants that left the group and keep a pipe
// open are given two more seconds, then their pipes are closed unread.
//
// Nothing here throws; every failure is a value.

#include "quarn_common/error.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::proc {

// Lets another thread end a running child: request_stop() kills the child's
// process group before it returns (so a caller may exit the process right
// after it) and makes the run answer with `stopped` set. A run that has not
// started its child yet starts none. The stop reaches the child for its whole
// life, also after it has closed its output. One signal may serve several
// runs; once requested it stays requested.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void request_stop() noexcept;
    bool stop_requested() const noexcept;
    // The descriptor that becomes readable once a stop is requested (-1 if the
    // signal could not be created; stop_requested() still works then).
    int fd() const noexcept { return fd_; }

private:
    friend struct StopAttachment;
    int fd_ = -1;
    std::atomic<bool> flag_{false};
    // The process group of the child that runs under this signal, -1 when
    // none; held from just before the start until the child is reaped.
    std::mutex mutex_;
    int group_ = -1;
};

struct Command {
    // The program: a path (with a "/") is used as it is; a bare name is looked
    // up in the child's PATH (after `env` is applied).
    std::filesystem::path program;
    // The arguments after the program name (argv[1..]).
    std::vector<std::string> args;
    // The child's working folder; the caller's when unset.
    std::optional<std::filesystem::path> cwd;
    // Changes to the inherited environment, in order: a value sets the
    // variable, std::nullopt removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    // Kill the process group when the run takes longer; zero means no limit.
    std::chrono::milliseconds time_limit{0};
    // Kill the process group when a stop is requested.
    std::shared_ptr<StopSignal> stop;
    // A session of its own (no controlling terminal: a program that would ask
    // on the terminal, as ssh does for a password, cannot). False: a process
    // group of its own in this process's session, which keeps the session's
    // scheduling group (the desktop's, the user's nice), for programs that
    // work for the user and ask nothing (the TeX engines and their helpers).
    // Either way a time limit or a stop kills the whole group.
    bool own_session = true;
    // After such a kill, how long output of descendants that left the group
    // may keep the pipes open before they are closed unread.
    std::chrono::milliseconds drain_after_kill{2000};
    // run_captured: the most bytes kept of each stream. A child that writes
    // more is still read to its end, and the run fails.
    std::size_t max_captured_bytes = std::size_t{256} << 20;
};

// How a child ended.
struct ExitStatus {
    std::optional<int> code;    // the exit code when the child exited
    std::optional<int> signal;  // the signal that ended it otherwise
    bool timed_out = false;     // the time limit killed the group
    bool stopped = false;       // a stop request killed the group

    // Exited by itself with code 0.
    bool success() const noexcept { return code && *code == 0 && !timed_out && !stopped; }
    // "exit code 2", "killed by signal 9 (Killed)", "time limit of 5 s reached", "stopped".
    std::string describe() const;
};

// Where a run failed: starting the child, reading its output, or waiting for it.
enum class ProcessErrorKind { Spawn, Io, Wait };

// Every kind shows its message alone: "{}".
std::string_view error_pattern(ProcessErrorKind kind) noexcept;

// The message is the system's, with the program's name where it helps.
struct ProcessError : quarn::Error<ProcessErrorKind> {
    using quarn::Error<ProcessErrorKind>::Error;
};

enum class Stream { Stdout, Stderr };

// "stdout" or "stderr".
std::string_view stream_name(Stream s) noexcept;

// The whole output of a captured run, as raw bytes.
struct Captured {
    ExitStatus status;
    std::string out;
    std::string err;
};

// Runs the command to its end and answers everything it wrote.
std::expected<Captured, ProcessError> run_captured(const Command& cmd);

// One line of output, without its line feed and without one carriage return
// before the line feed; decoded lossily (invalid UTF-8 becomes U+FFFD). Bytes
// left at the end of a stream without a line feed form a last line as they are.
// Called on the caller's thread, one line at a time, in the order the lines
// arrive; the lines of one stream keep their order. It must return promptly:
// the pipes are drained only as fast as lines are handed on.
using LineSink = std::function<void(Stream, std::string_view line)>;

// Runs the command to its end and hands every line to `sink` as it is read.
std::expected<ExitStatus, ProcessError> run_lines(const Command& cmd, const LineSink& sink);

// Runs the command to its end and hands every chunk of raw bytes to `sink` as
// it is read (for callers that keep or parse output themselves).
using ChunkSink = std::function<void(Stream, std::string_view bytes)>;
std::expected<ExitStatus, ProcessError> run_chunks(const Command& cmd, const ChunkSink& sink);

// Splits a byte stream into lines as run_lines does; for callers that read
// output from elsewhere. A line longer than kMaxLineBytes is handed on in
// pieces of at most that many bytes, each ending at a character boundary:
// output without a line feed never grows the pending line without bound.
class LineSplitter {
public:
    static constexpr std::size_t kMaxLineBytes = std::size_t{64} << 10;

    // Calls `emit` for every complete line in `bytes`, and for every piece of
    // a line that reached the bound.
    template <class F>
    void feed(std::string_view bytes, F&& emit) {
        while (!bytes.empty()) {
            const auto nl = bytes.find('\n');
            const std::size_t length = nl == std::string_view::npos ? bytes.size() : nl;
            if (pending_.size() + length > kMaxLineBytes) {
                const std::size_t take = kMaxLineBytes - pending_.size();
                pending_.append(bytes.substr(0, take));
                bytes.remove_prefix(take);
                // The piece ends before a character that goes on past it
                // (in what is pending or in the bytes still to come).
                auto continues = [&](std::size_t at) {
                    const char c = at < pending_.size() ? pending_[at] : (bytes.empty() ? '\0' : bytes.front());
                    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
                };
                std::size_t cut = pending_.size();
                while (cut > 0 && pending_.size() - cut < 3 && continues(cut)) --cut;
                if (cut == 0) cut = pending_.size();
                std::string piece = pending_.substr(0, cut);
                pending_.erase(0, cut);
                emit(decode(piece));
                continue;
            }
            std::string_view part = bytes.substr(0, length);
            if (nl == std::string_view::npos) {
                pending_.append(part);
                return;
            }
            bytes.remove_prefix(nl + 1);
            if (pending_.empty()) {
                emit(finish(part));
            } else {
                pending_.append(part);
                std::string line = std::move(pending_);
                pending_.clear();
                emit(finish(line));
            }
        }
    }
    // Calls `emit` for the bytes left without a line feed, if any.
    template <class F>
    void finish_stream(F&& emit) {
        if (pending_.empty()) return;
        std::string line = std::move(pending_);
        pending_.clear();
        emit(decode(line));
    }

private:
    std::string_view finish(std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return decode(line);
    }
    std::string_view decode(std::string_view line);
    std::string pending_;
    std::string decoded_;
};

// Starts the command and returns at once, without waiting for it: standard
// input, output and error on /dev/null, a session of its own, no descriptor of
// this process; `time_limit` and `stop` are not used. The child is reaped when
// it ends. A failure to start it answers the system's error text alone ("No
// such file or directory (os error 2)"), also for a program not on PATH.
std::expected<void, ProcessError> spawn_detached(const Command& cmd);

// The program's path as it would be started: `name` itself when it holds a
// "/", else the first executable file named `name` in the absolute folders of
// `path_value` (":"-separated; empty and relative elements are skipped, so a
// program is never taken from the working folder).
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path_value);

}  // namespace quarn::proc
