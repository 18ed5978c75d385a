/*
 * Hands out named loggers that share one set of sinks, so a sink added later also reaches the
 * loggers made before it. One sink writes a single file that starts over at a size limit, another
 * passes each message and a numeric level to a callback.
 */
#include "quarn_common/log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink-inl.h>
#include <spdlog/sinks/dist_sink.h>

#include <system_error>

namespace quarn::log {
namespace {

// A recursive mutex: a sink whose delivery logs again (the page's sink) re-enters
// on the same thread instead of deadlocking; the page sink itself drops the echo.
using SharedSinks = spdlog::sinks::dist_sink<std::recursive_mutex>;

std::shared_ptr<SharedSinks>& shared_sinks() {
    static auto sinks = std::make_shared<SharedSinks>();
    return sinks;
}

std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

std::unique_ptr<spdlog::formatter> line_formatter() {
    return std::make_unique<spdlog::pattern_formatter>("[%Y-%m-%d][%H:%M:%S][%l][%n] %v",
                                                       spdlog::pattern_time_type::utc);
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
    // Held across lookup and registration: two threads asking for a new name could otherwise both
    // register it, and spdlog throws on a duplicate.
    std::lock_guard lock(registry_mutex());
    std::string name(target);
    if (auto existing = spdlog::get(name)) return existing;
    auto logger = std::make_shared<spdlog::logger>(name, shared_sinks());
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    spdlog::register_logger(logger);
    return logger;
}

void add_sink(spdlog::sink_ptr sink) {
    sink->set_formatter(line_formatter());
    sink->set_level(spdlog::level::trace);
    shared_sinks()->add_sink(std::move(sink));
}

void clear_sinks() { shared_sinks()->set_sinks({}); }

SingleFileSink::SingleFileSink(std::filesystem::path path, std::uintmax_t limit)
    : path_(std::move(path)), limit_(limit) {
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    open_file(false);
}

SingleFileSink::~SingleFileSink() {
    if (file_) std::fclose(file_);
}

void SingleFileSink::open_file(bool truncate) {
    if (file_) std::fclose(file_);
    file_ = std::fopen(path_.c_str(), truncate ? "wbe" : "abe");
    // Appending continues an existing file, so its present size has to count towards the limit.
    size_ = 0;
    if (file_ && !truncate) {
        std::error_code ec;
        auto s = std::filesystem::file_size(path_, ec);
        size_ = ec ? 0 : s;
    }
}

void SingleFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // With a limit of 100, 90 bytes written and a line of 20, the sum 110 starts the file afresh.
    // An empty file takes any line, even one longer than the limit.
    if (size_ > 0 && size_ + line.size() > limit_) {
        if (file_) std::fclose(file_);
        file_ = nullptr;
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        open_file(true);
    }
    // A file that could not be opened is tried again with each line; until then lines are dropped.
    if (!file_) open_file(false);
    if (!file_) return;
    if (std::fwrite(line.data(), 1, line.size(), file_) == line.size()) size_ += line.size();
}

void SingleFileSink::flush_() {
    if (file_) std::fflush(file_);
}

int page_level(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return 1;
        case spdlog::level::debug: return 2;
        case spdlog::level::info: return 3;
        case spdlog::level::warn: return 4;
        default: return 5;
    }
}

void CallbackSink::sink_it_(const spdlog::details::log_msg& msg) {
    // Per thread, so a callback that logs is cut off without silencing other threads.
    static thread_local bool inside = false;
    if (inside) return;
    inside = true;
    // An exception must not skip the reset below, or this thread would stay mute.
    try {
        cb_(std::string(msg.payload.data(), msg.payload.size()), page_level(msg.level));
    } catch (...) {
    }
    inside = false;
}

}  // namespace quarn::log
