/*
 * Starts xdg-open through GLib and turns a failed start into an error text; success means only
 * that the process was started, not that the target was opened.
 */
#include "opener.hpp"

#include <glib.h>

namespace quarn::host {

std::expected<void, std::string> open_with_desktop(const std::string& target) {
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(target.c_str()), nullptr};
    GError* error = nullptr;
    // Without DO_NOT_REAP_CHILD GLib reaps the child itself: nobody waits for it.
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL);
    if (!g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, nullptr, &error)) {
        // Copied before the GError that owns the text is freed.
        std::string message = error ? error->message : "failed to start xdg-open";
        if (error) g_error_free(error);
        return std::unexpected(message);
    }
    return {};
}

}  // namespace quarn::host
