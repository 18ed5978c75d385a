#include "quarn_app/app.hpp"

#include "quarn_env/paths.hpp"

#include <algorithm>
#include <thread>

namespace quarn::app {

Runtime::Runtime()
    : workers_(std::max(2u, std::thread::hardware_concurrency())),
      blocking_(std::max(16u, 4 * std::thread::hardware_concurrency())) {}

Runtime::~Runtime() {
    workers_.join();
    blocking_.join();
}

Runtime& App::runtime() {
    std::call_once(runtime_once_, [this] { runtime_ = std::make_unique<Runtime>(); });
    return *runtime_;
}

std::expected<AppDirs, std::string> resolve_app_dirs() {
    auto dirs = quarn::env::user_dirs();
    if (!dirs) return std::unexpected(std::string("cannot determine the home folder"));
    const std::string id(kIdentifier);
    return AppDirs{dirs->data / id, dirs->cache / id, dirs->state / id / "logs"};
}

}  // namespace quarn::app
