#include "quarn_common/process.hpp"

#include "quarn_common/text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace quarn::proc {
namespace fs = std::filesystem;

// Ties a run's child to its stop signal: while attached, request_stop() kills
// the child's group itself. Attaching happens under the signal's lock taken
// before the child starts, so a stop either prevents the start or sees the
// child; the group is detached before the child is reaped, so a stop never
// reaches a process that reused its number.
struct StopAttachment {
    StopSignal* signal = nullptr;
    std::unique_lock<std::mutex> lock;

    // Locks the signal before a start; false when a stop was requested already.
    bool begin(StopSignal* s) {
        signal = s;
        if (!signal) return true;
        lock = std::unique_lock<std::mutex>(signal->mutex_);
        return !signal->flag_.load();
    }
    // The child started (or not, with -1): record its group and let stops in.
    void started(int group) {
        if (!signal) return;
        signal->group_ = group;
        if (lock.owns_lock()) lock.unlock();
    }
    void detach() {
        if (!signal) return;
        if (!lock.owns_lock()) lock.lock();
        signal->group_ = -1;
        lock.unlock();
        signal = nullptr;
    }
    ~StopAttachment() { detach(); }
};

namespace {

// Pipes are read in chunks of this size.
constexpr std::size_t kReadChunk = 64 * 1024;

std::string errno_text(int err) {
    char buf[256];
    // GNU strerror_r answers a pointer that may or may not be `buf`.
    const char* s = ::strerror_r(err, buf, sizeof buf);
    return fmt::format("{} (os error {})", s, err);
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

bool make_pipe(Fd& r, Fd& w) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    r = Fd(p[0]);
    w = Fd(p[1]);
    return true;
}

std::string_view var_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The absolute folders of a PATH value: the only ones a program is looked up
// in, and the only ones a child gets. An empty or relative element names a
// folder of the working folder (a project from elsewhere), and the programs a
// child starts by name itself (an engine's mktexpk, tlmgr's kpsewhich, git's
// helpers) would be looked up there too.
std::vector<std::string_view> absolute_path_elements(std::string_view value) {
    std::vector<std::string_view> kept;
    for (;;) {
        auto colon = value.find(':');
        std::string_view dir = value.substr(0, colon);
        if (dir.starts_with('/')) kept.push_back(dir);
        if (colon == std::string_view::npos) break;
        value.remove_prefix(colon + 1);
    }
    return kept;
}

std::vector<std::string> child_environment(const Command& cmd) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    for (const auto& [name, value] : cmd.env) {
        std::erase_if(env, [&](const std::string& entry) { return var_name(entry) == name; });
        if (value) env.push_back(name + "=" + *value);
    }
    for (auto& entry : env) {
        if (var_name(entry) == "PATH")
            entry = fmt::format("PATH={}", fmt::join(absolute_path_elements(std::string_view(entry).substr(5)), ":"));
    }
    return env;
}

std::optional<std::string_view> lookup(const std::vector<std::string>& env, std::string_view name) {
    for (const auto& entry : env) {
        if (var_name(entry) == name) return std::string_view(entry).substr(name.size() + 1);
    }
    return std::nullopt;
}

// Waits until the child has exited without reaping it, so its process
// group stays valid for a kill meanwhile; answers false when the child is
// gone already (reaped elsewhere) or cannot be waited for.
bool has_exited(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return info.si_pid == pid;
}

// A command made ready for posix_spawn: the file to execute, its argument
// vector and its environment. The argument vector points into the command,
// the environment into `env_strings` (whose heap buffers survive a move).
struct PreparedSpawn {
    std::string program_text;
    fs::path exe;
    std::vector<std::string> env_strings;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

std::expected<PreparedSpawn, ProcessError> prepare_spawn(const Command& cmd) {
    PreparedSpawn p;
    p.env_strings = child_environment(cmd);
    p.program_text = cmd.program.native();
    if (p.program_text.find('/') != std::string::npos) {
        p.exe = cmd.program;
        // A relative program is meant relative to our working folder, not the child's.
        if (cmd.cwd && p.exe.is_relative()) {
            std::error_code ec;
            auto abs = fs::absolute(p.exe, ec);
            if (!ec) p.exe = abs;
        }
    } else {
        auto found = find_program(p.program_text, lookup(p.env_strings, "PATH").value_or(""));
        if (!found) {
            return std::unexpected(ProcessError{ProcessError::Kind::Spawn,
                                                fmt::format("{}: {}", p.program_text, errno_text(ENOENT))});
        }
        p.exe = *found;
    }
    p.argv.push_back(const_cast<char*>(cmd.program.c_str()));
    for (const auto& a : cmd.args) p.argv.push_back(const_cast<char*>(a.c_str()));
    p.argv.push_back(nullptr);
    for (const auto& e : p.env_strings) p.envp.push_back(const_cast<char*>(e.c_str()));
    p.envp.push_back(nullptr);
    return p;
}

// A new session (its own process group, no controlling terminal), or with
// `own_session` false a process group of its own in this session; default
// signal dispositions and an empty mask whatever this process uses.
void new_group(posix_spawnattr_t& attr, bool own_session = true) {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &all);
    ::posix_spawnattr_setpgroup(&attr, 0);
    ::posix_spawnattr_setflags(&attr, static_cast<short>((own_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP) |
                                                         POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

// The child, killed and reaped if the run is left early (a sink that throws).
struct ChildGuard {
    pid_t pid = -1;
    ~ChildGuard() {
        if (pid <= 0) return;
        ::killpg(pid, SIGKILL);
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    }
};

struct Sinks {
    std::function<void(Stream, std::string_view)> chunk;
    std::function<void(Stream)> eof;
};

std::expected<ExitStatus, ProcessError> run_impl(const Command& cmd, const Sinks& sinks) {
    using Clock = std::chrono::steady_clock;
    ExitStatus status;
    if (cmd.stop && cmd.stop->stop_requested()) {
        status.stopped = true;
        return status;
    }

    const PreparedSpawn prepared = QUARN_TRY(prepare_spawn(cmd));
    const std::string& program_text = prepared.program_text;
    const fs::path& exe = prepared.exe;

    Fd out_r, out_w, err_r, err_w;
    if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w)) {
        return std::unexpected(ProcessError{ProcessError::Kind::Spawn, errno_text(errno)});
    }

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&fa);
    ::posix_spawnattr_init(&attr);
    ::posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&fa, out_w.get(), 1);
    ::posix_spawn_file_actions_adddup2(&fa, err_w.get(), 2);
    const std::string cwd_text = cmd.cwd ? cmd.cwd->native() : std::string();
    if (cmd.cwd) ::posix_spawn_file_actions_addchdir_np(&fa, cwd_text.c_str());
    // Descriptors this process inherited without close-on-exec stay with us too.
    ::posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    new_group(attr, cmd.own_session);

    ChildGuard child;
    StopAttachment attachment;
    if (!attachment.begin(cmd.stop.get())) {
        ::posix_spawn_file_actions_destroy(&fa);
        ::posix_spawnattr_destroy(&attr);
        status.stopped = true;
        return status;
    }
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &fa, &attr, prepared.argv.data(), prepared.envp.data());
    ::posix_spawn_file_actions_destroy(&fa);
    ::posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        attachment.started(-1);
        return std::unexpected(
            ProcessError{ProcessError::Kind::Spawn, fmt::format("{}: {}", lossy_utf8(program_text), errno_text(rc))});
    }
    child.pid = pid;
    attachment.started(pid);
    out_w.reset();
    err_w.reset();
    // Readable once the child has exited: the time limit and a stop also
    // cover a child that closed its output and goes on running.
    Fd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    bool exited = false;

    const auto start = Clock::now();
    std::optional<Clock::time_point> deadline;
    if (cmd.time_limit.count() > 0) deadline = start + cmd.time_limit;
    std::optional<Clock::time_point> drain_deadline;
    const int stop_fd = cmd.stop ? cmd.stop->fd() : -1;

    auto kill_group = [&](bool by_time) {
        ::killpg(pid, SIGKILL);
        if (by_time) status.timed_out = true;
        else status.stopped = true;
        drain_deadline = Clock::now() + cmd.drain_after_kill;
    };

    std::array<Fd*, 2> pipes{&out_r, &err_r};
    std::array<Stream, 2> names{Stream::Stdout, Stream::Stderr};
    std::vector<char> buf(kReadChunk);
    auto close_pipe = [&](int i) {
        pipes[i]->reset();
        if (sinks.eof) sinks.eof(names[i]);
    };
    auto ceil_ms = [](Clock::duration d) {
        return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(d).count());
    };

    while (out_r || err_r || !exited) {
        const bool killed = status.timed_out || status.stopped;
        int timeout_ms = -1;
        auto now = Clock::now();
        if (!killed) {
            if (deadline && now >= *deadline) {
                kill_group(true);
                continue;
            }
            if (cmd.stop && cmd.stop->stop_requested()) {
                kill_group(false);
                continue;
            }
            if (deadline) timeout_ms = ceil_ms(*deadline - now);
        } else if (drain_deadline && (out_r || err_r)) {
            if (now >= *drain_deadline) {
                // Pipes still open here belong to descendants that escaped the kill.
                for (int i = 0; i < 2; ++i)
                    if (*pipes[i]) close_pipe(i);
                continue;
            }
            timeout_ms = ceil_ms(*drain_deadline - now);
        }
        auto at_most = [&](int ms) { timeout_ms = timeout_ms < 0 ? ms : std::min(timeout_ms, ms); };
        // No descriptor to wait on: look at the flag now and then.
        if (cmd.stop && stop_fd < 0 && !killed) at_most(100);
        // No exit descriptor: look for the child's exit now and then.
        if (!exit_fd && !exited) at_most(20);

        std::array<pollfd, 4> pfds{};
        std::array<int, 4> which{};
        nfds_t n = 0;
        for (int i = 0; i < 2; ++i) {
            if (*pipes[i]) {
                pfds[n] = {pipes[i]->get(), POLLIN, 0};
                which[n++] = i;
            }
        }
        if (stop_fd >= 0 && !killed) {
            pfds[n] = {stop_fd, POLLIN, 0};
            which[n++] = 2;
        }
        if (exit_fd && !exited) {
            pfds[n] = {exit_fd.get(), POLLIN, 0};
            which[n++] = 3;
        }
        const int pr = ::poll(pfds.data(), n, timeout_ms);
        if (pr < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            return std::unexpected(ProcessError{ProcessError::Kind::Io, errno_text(err)});
        }
        for (nfds_t k = 0; k < n; ++k) {
            if (pfds[k].revents == 0) continue;
            if (which[k] == 2) {
                kill_group(false);
                continue;
            }
            if (which[k] == 3) {
                exited = true;
                continue;
            }
            const int i = which[k];
            const ssize_t got = ::read(pipes[i]->get(), buf.data(), buf.size());
            if (got > 0) {
                sinks.chunk(names[i], std::string_view(buf.data(), static_cast<std::size_t>(got)));
            } else if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            } else {
                // End of the stream (or a read error, which ends it the same way).
                close_pipe(i);
            }
        }
        if (!exit_fd && !exited) exited = has_exited(pid);
    }

    // A stop kills the group at once from the requesting thread, so the loop
    // may have seen the child end before it saw the request: it still counts.
    if (!status.timed_out && !status.stopped && cmd.stop && cmd.stop->stop_requested()) status.stopped = true;
    // Whatever the leader left behind in its group goes with it, while the
    // unreaped leader still holds the group's number.
    if (status.timed_out || status.stopped) ::killpg(pid, SIGKILL);
    attachment.detach();
    int wst = 0;
    pid_t w;
    while ((w = ::waitpid(pid, &wst, 0)) < 0 && errno == EINTR) {
    }
    if (w < 0) {
        const int err = errno;
        child.pid = -1;
        return std::unexpected(ProcessError{ProcessError::Kind::Wait, errno_text(err)});
    }
    child.pid = -1;
    if (WIFEXITED(wst)) status.code = WEXITSTATUS(wst);
    else if (WIFSIGNALED(wst)) status.signal = WTERMSIG(wst);
    return status;
}

// Output kept whole while a captured run goes on: blocks mapped straight from
// the system, so that turning them into one string at the end (block by block,
// each unmapped once copied) never holds the output twice in memory.
class ByteRope {
public:
    ByteRope() = default;
    ByteRope(const ByteRope&) = delete;
    ByteRope& operator=(const ByteRope&) = delete;
    ~ByteRope() {
        for (auto& b : blocks_) ::munmap(b.data, kBlock);
    }
    bool append(std::string_view bytes) {
        while (!bytes.empty()) {
            if (blocks_.empty() || blocks_.back().used == kBlock) {
                void* p = ::mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (p == MAP_FAILED) return false;
                blocks_.push_back({static_cast<char*>(p), 0});
            }
            auto& b = blocks_.back();
            const std::size_t n = std::min(bytes.size(), kBlock - b.used);
            std::memcpy(b.data + b.used, bytes.data(), n);
            b.used += n;
            size_ += n;
            bytes.remove_prefix(n);
        }
        return true;
    }
    std::size_t size() const { return size_; }
    std::string take() {
        std::string out;
        out.resize_and_overwrite(size_, [&](char* dst, std::size_t) {
            for (auto& b : blocks_) {
                std::memcpy(dst, b.data, b.used);
                dst += b.used;
                ::munmap(b.data, kBlock);
            }
            return size_;
        });
        blocks_.clear();
        size_ = 0;
        return out;
    }

private:
    static constexpr std::size_t kBlock = 1 << 20;
    struct Block {
        char* data;
        std::size_t used;
    };
    std::vector<Block> blocks_;
    std::size_t size_ = 0;
};

}  // namespace

StopSignal::StopSignal() { fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

StopSignal::~StopSignal() {
    if (fd_ >= 0) ::close(fd_);
}

void StopSignal::request_stop() noexcept {
    {
        std::lock_guard lock(mutex_);
        flag_.store(true);
        // Killed here and now, not only when the run next looks at the signal.
        if (group_ > 0) ::killpg(group_, SIGKILL);
    }
    if (fd_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto r = ::write(fd_, &one, sizeof one);
    }
}

bool StopSignal::stop_requested() const noexcept { return flag_.load(); }

std::string ExitStatus::describe() const {
    if (timed_out) return "time limit reached";
    if (stopped) return "stopped";
    if (code) return fmt::format("exit code {}", *code);
    if (signal) {
        const char* abbrev = ::sigabbrev_np(*signal);
        return abbrev ? fmt::format("killed by signal {} (SIG{})", *signal, abbrev)
                      : fmt::format("killed by signal {}", *signal);
    }
    return "unknown exit status";
}

std::string_view error_pattern(ProcessErrorKind) noexcept { return "{}"; }

std::string_view stream_name(Stream s) noexcept { return s == Stream::Stdout ? "stdout" : "stderr"; }

std::string_view LineSplitter::decode(std::string_view line) {
    if (is_valid_utf8(line)) return line;
    decoded_ = lossy_utf8(line);
    return decoded_;
}

std::expected<Captured, ProcessError> run_captured(const Command& cmd) {
    ByteRope out, err;
    bool memory_ok = true;
    bool too_much = false;
    Sinks s;
    s.chunk = [&](Stream st, std::string_view bytes) {
        // Without memory or past the bound the bytes are dropped, but the
        // child is still read to its end.
        ByteRope& rope = st == Stream::Stdout ? out : err;
        if (rope.size() + bytes.size() > cmd.max_captured_bytes) too_much = true;
        if (memory_ok && !too_much) memory_ok = rope.append(bytes);
    };
    const ExitStatus status = QUARN_TRY(run_impl(cmd, s));
    if (too_much)
        return std::unexpected(ProcessError{
            ProcessError::Kind::Io, fmt::format("{} wrote more than {} bytes of output", cmd.program.filename().string(),
                                                cmd.max_captured_bytes)});
    if (!memory_ok) return std::unexpected(ProcessError{ProcessError::Kind::Io, errno_text(ENOMEM)});
    Captured c;
    c.status = status;
    c.out = out.take();
    c.err = err.take();
    return c;
}

std::expected<ExitStatus, ProcessError> run_chunks(const Command& cmd, const ChunkSink& sink) {
    Sinks s;
    s.chunk = sink;
    return run_impl(cmd, s);
}

std::expected<ExitStatus, ProcessError> run_lines(const Command& cmd, const LineSink& sink) {
    LineSplitter out, err;
    Sinks s;
    s.chunk = [&](Stream st, std::string_view bytes) {
        (st == Stream::Stdout ? out : err).feed(bytes, [&](std::string_view line) { sink(st, line); });
    };
    s.eof = [&](Stream st) {
        (st == Stream::Stdout ? out : err).finish_stream([&](std::string_view line) { sink(st, line); });
    };
    return run_impl(cmd, s);
}

std::expected<void, ProcessError> spawn_detached(const Command& cmd) {
    auto prepared = prepare_spawn(cmd);
    if (!prepared) {
        // The message of a program that is not there is the system's text alone.
        return std::unexpected(ProcessError{ProcessError::Kind::Spawn, errno_text(ENOENT)});
    }
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&fa);
    ::posix_spawnattr_init(&attr);
    for (int fd : {0, 1, 2}) ::posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    const std::string cwd_text = cmd.cwd ? cmd.cwd->native() : std::string();
    if (cmd.cwd) ::posix_spawn_file_actions_addchdir_np(&fa, cwd_text.c_str());
    ::posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    new_group(attr);
    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, prepared->exe.c_str(), &fa, &attr, prepared->argv.data(), prepared->envp.data());
    ::posix_spawn_file_actions_destroy(&fa);
    ::posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(ProcessError{ProcessError::Kind::Spawn, errno_text(rc)});
    // Nobody waits for the child; a thread of its own reaps it when it ends.
    try {
        std::thread([pid] {
            int st = 0;
            while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // Without a thread the ended child stays a zombie until this process ends.
    }
    return {};
}

std::optional<fs::path> find_program(std::string_view name, std::string_view path_value) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string_view::npos) return fs::path(std::string(name));
    for (std::string_view dir : absolute_path_elements(path_value)) {
        const fs::path candidate = fs::path(std::string(dir)) / std::string(name);
        struct stat st{};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

}  // namespace quarn::proc
