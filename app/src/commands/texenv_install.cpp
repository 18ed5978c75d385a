// The installer's progress as events to the page.

#include "texenv_install.hpp"

#include "event_payloads.hpp"

#include "quarn_common/text.hpp"

namespace quarn::app::commands {
namespace {

// The result of emit_json_event is dropped here and in the other calls of this file, so the
// installer goes on whether or not an event could be sent.
void emit_progress(App& app, const TexInstallProgressPayload& payload) {
    (void)emit_json_event(app, "env:install:progress", to_json(payload));
}

}  // namespace

void EventInstallProgress::on_mirror_selected(std::string_view url) {
    emit_progress(app_, {.mirror = std::string(url), .phase = "probing"});
}

void EventInstallProgress::on_scheme_resolved(std::string_view scheme, std::size_t total) {
    emit_progress(app_, {.phase = "installing", .scheme = std::string(scheme), .total = total});
}

// The package's name is not passed on: the page gets only how far the count has come, with index
// exactly as the installer gave it.
void EventInstallProgress::on_package_installed(std::size_t index, std::size_t total, std::string_view) {
    emit_progress(app_, {.index = index, .phase = "installing", .total = total});
}

void EventInstallProgress::on_finalizing() { emit_progress(app_, {.phase = "finalizing"}); }

void EventInstallProgress::on_warning(std::string_view text) {
    (void)emit_json_event(app_, "env:install:warning", to_json(MessagePayload{std::string(text)}));
}

void emit_install_done(App& app, const std::expected<std::filesystem::path, std::string>& outcome) {
    // The braces fill error, install folder and success by position, so one of the two texts is
    // set and it always agrees with the flag.
    const TexInstallDonePayload payload =
        outcome ? TexInstallDonePayload{std::nullopt, path_text(*outcome), true}
                : TexInstallDonePayload{outcome.error(), std::nullopt, false};
    (void)emit_json_event(app, "env:install:done", to_json(payload));
}

}  // namespace quarn::app::commands
