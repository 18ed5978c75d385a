// The installer's progress as events to the page.

#include "texenv_install.hpp"

#include "event_payloads.hpp"

#include "quarn_common/text.hpp"

namespace quarn::app::commands {
namespace {

void emit_progress(App& app, Json payload) { (void)emit_json_event(app, "env:install:progress", std::move(payload)); }

}  // namespace

void EventInstallProgress::on_mirror_selected(std::string_view url) {
    Json payload = Json::object();
    payload["mirror"] = std::string(url);
    payload["phase"] = "probing";
    emit_progress(app_, std::move(payload));
}

void EventInstallProgress::on_scheme_resolved(std::string_view scheme, std::size_t total) {
    Json payload = Json::object();
    payload["phase"] = "installing";
    payload["scheme"] = std::string(scheme);
    payload["total"] = static_cast<std::uint64_t>(total);
    emit_progress(app_, std::move(payload));
}

void EventInstallProgress::on_package_installed(std::size_t index, std::size_t total, std::string_view) {
    Json payload = Json::object();
    payload["index"] = static_cast<std::uint64_t>(index);
    payload["phase"] = "installing";
    payload["total"] = static_cast<std::uint64_t>(total);
    emit_progress(app_, std::move(payload));
}

void EventInstallProgress::on_finalizing() {
    Json payload = Json::object();
    payload["phase"] = "finalizing";
    emit_progress(app_, std::move(payload));
}

void EventInstallProgress::on_warning(std::string_view text) {
    (void)emit_json_event(app_, "env:install:warning", to_json(MessagePayload{std::string(text)}));
}

void emit_install_done(App& app, const std::expected<std::filesystem::path, std::string>& outcome) {
    const TexInstallDonePayload payload =
        outcome ? TexInstallDonePayload{std::nullopt, path_text(*outcome), true}
                : TexInstallDonePayload{outcome.error(), std::nullopt, false};
    (void)emit_json_event(app, "env:install:done", to_json(payload));
}

}  // namespace quarn::app::commands
