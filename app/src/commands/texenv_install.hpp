#pragma once

// The installer's progress, sent to the page as env:install:progress events,
// its warnings as env:install:warning events, and the env:install:done event
// that ends every installation thread.
// Payload keys are written in ascending byte order.

#include "quarn_app/app.hpp"

#include "kelvath_install/types.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace quarn::app::commands {

class EventInstallProgress final : public kelvath::install::InstallProgress {
public:
    explicit EventInstallProgress(App& app) : app_(app) {}
    // env:install:progress, one TexInstallProgressPayload (event_payloads.hpp) each.
    void on_mirror_selected(std::string_view url) override;
    void on_scheme_resolved(std::string_view scheme, std::size_t total) override;
    void on_package_installed(std::size_t index, std::size_t total, std::string_view name) override;
    void on_finalizing() override;
    // env:install:warning {"message": TEXT}
    void on_warning(std::string_view text) override;

private:
    App& app_;
};

// {"installDir": PATH, "success": true} or {"error": TEXT, "success": false}.
void emit_install_done(App& app, const std::expected<std::filesystem::path, std::string>& outcome);

}  // namespace quarn::app::commands
