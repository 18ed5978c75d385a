#pragma once

// The log facade. Every module logs through a logger named after its module
// path ("quarn_studio_lib::commands::update"); all loggers share one set of
// sinks that start-up installs (standard output, the log file, the page).

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quarn::log {

// The logger of a module; created on first use and shared afterwards.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Adds a sink that every logger, present and future, writes to.
void add_sink(spdlog::sink_ptr sink);

// Removes every sink (tests).
void clear_sinks();

// The line layout of every text sink: date and time in UTC, level, target, message.
std::unique_ptr<spdlog::formatter> line_formatter();

// A file that never grows past `limit` bytes: before a record that would take it
// past the limit is written, the file is deleted and logging goes on in a new,
// empty file of the same name. Only one file ever exists.
class SingleFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    SingleFileSink(std::filesystem::path path, std::uintmax_t limit);
    ~SingleFileSink() override;

    const std::filesystem::path& path() const { return path_; }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    void open_file(bool truncate);

    std::filesystem::path path_;
    std::uintmax_t limit_;
    std::uintmax_t size_ = 0;
    std::FILE* file_ = nullptr;
};

// The page's level numbers: 1 trace, 2 debug, 3 info, 4 warn, 5 error.
int page_level(spdlog::level::level_enum level);

// Hands every record's text and page level to a callback (the page's `log://log`
// events). A record logged while the callback itself runs on the same thread is
// dropped, so a sender that logs can never loop.
class CallbackSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    using Callback = std::function<void(const std::string& message, int level)>;
    explicit CallbackSink(Callback cb) : cb_(std::move(cb)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    Callback cb_;
};

}  // namespace quarn::log
