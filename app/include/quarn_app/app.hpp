#pragma once

// The running application as the commands see it: the event hub, the shared
// asynchronous runtime (created on first use), the managed states and the
// per-user folders.

#include "quarn_app/events.hpp"
#include "quarn_app/json.hpp"
#include "quarn_app/runtime.hpp"
#include "quarn_common/version.hpp"
#include "quarn_env/paths.hpp"

#include <atomic>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>

namespace quarn::app {

inline constexpr std::string_view kProductName = "Quarn";
using quarn::kVersion;  // the application's version (quarn_common/version.hpp)
inline constexpr std::string_view kDescription = "LaTeX project editor & configurator";
inline constexpr std::string_view kIdentifier = "dev.quarn.studio";

// The per-user folders of the application, derived from its identifier.
struct AppDirs {
    std::filesystem::path data;   // $XDG_DATA_HOME/<identifier>
    std::filesystem::path cache;  // $XDG_CACHE_HOME/<identifier>
    std::filesystem::path logs;   // $XDG_STATE_HOME/<identifier>/logs
};

// Answers the folders, or an error when no home folder can be found.
std::expected<AppDirs, std::string> resolve_app_dirs();

class DiffCancelFlag;    // diff.hpp (app/src)
class DiffWorkerHandle;  // diff.hpp (app/src)

// Streamed comparisons in flight, by task id: their cancel flags and their
// running workers. Each map has its own lock; only cancel_diff holds both
// (workers first).
struct DiffStreamState {
    std::mutex cancel_mutex;
    std::map<std::string, std::shared_ptr<DiffCancelFlag>> cancel_flags;
    std::mutex workers_mutex;
    std::map<std::string, std::shared_ptr<DiffWorkerHandle>> workers;
};

// The folder that holds the font registry and the `fonts` folder.
struct FontManagerState {
    std::filesystem::path base_dir;
};

class App {
public:
    explicit App(AppDirs dirs = {}) : dirs_(std::move(dirs)) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    EventHub& events() { return events_; }
    const AppDirs& dirs() const { return dirs_; }

    // What the user's folders and the tool home are read from besides the
    // environment; set before the commands run.
    const quarn::env::UserDirsInputs& user_dirs_inputs() const { return user_dirs_inputs_; }
    void set_user_dirs_inputs(quarn::env::UserDirsInputs inputs) { user_dirs_inputs_ = std::move(inputs); }

    // The shared runtime; created by the first asynchronous command.
    Runtime& runtime();

    // The App's state, one instance per type, in one map. A managed state is
    // registered at start-up (`manage`) and may be missing (`state` answers
    // nullptr); an owned one is made on first use (`owned`).
    //
    // `manage` answers false (and drops the value) when a state of that type
    // is already there.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(state_mutex_);
        return states_.emplace(std::type_index(typeid(T)), std::move(value)).second;
    }
    template <class T>
    std::shared_ptr<T> state() const {
        std::lock_guard lock(state_mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

    // State of type T that this App owns, made (default-constructed) on first
    // use and kept while the App lives: the commands' gates, guards, locks and
    // settings, so that two Apps (two tests) never share them. Reachable from
    // a const App: such state is no part of the App's value.
    template <class T>
    T& owned() const {
        std::lock_guard lock(state_mutex_);
        std::shared_ptr<void>& slot = states_[std::type_index(typeid(T))];
        if (!slot) slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

private:
    AppDirs dirs_;
    quarn::env::UserDirsInputs user_dirs_inputs_;
    EventHub events_;
    std::once_flag runtime_once_;
    std::unique_ptr<Runtime> runtime_;
    mutable std::mutex state_mutex_;
    mutable std::map<std::type_index, std::shared_ptr<void>> states_;
};

// Sends one named event with a JSON payload to every web view listening for it.
// The payload is serialised once. Callers may drop the answer.
std::expected<void, std::string> emit_json_event(App& app, std::string_view event, Json payload);

// "close-requested" with the payload null.
std::expected<void, std::string> emit_close_requested(App& app);

}  // namespace quarn::app
