/*
 * Creates the runtime on first use and derives the per-user application folders.
 */
#include "quarn_app/app.hpp"

#include "quarn_env/paths.hpp"

namespace quarn::app {

Runtime& App::runtime() {
    // Concurrent first callers wait for one construction; if it throws, a later call retries.
    std::call_once(runtime_once_, [this] { runtime_ = std::make_unique<Runtime>(); });
    return *runtime_;
}

std::expected<AppDirs, std::string> resolve_app_dirs() {
    auto dirs = quarn::env::user_dirs();
    // On this error the package lookup keeps its default cache root.
    if (!dirs) return std::unexpected(std::string("cannot determine the home folder"));
    const std::string id(kIdentifier);
    return AppDirs{dirs->data / id, dirs->cache / id, dirs->state / id / "logs"};
}

}  // namespace quarn::app
