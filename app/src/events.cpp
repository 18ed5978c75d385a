/*
 * Delivers named events to web views and in-process listeners. Both emit helpers end in the hub's
 * emit_text, which checks the name, then hands the same serialised text first to the views that
 * listen and then to the matching listeners. One mutex guards the two lists and stays held during
 * delivery, so a registration from another thread waits until an emit has finished.
 */
#include "quarn_app/events.hpp"

#include "quarn_app/app.hpp"

#include <algorithm>

namespace quarn::app {

bool is_valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '/' || c == ':' || c == '_';
    });
}

void EventHub::add_webview(std::shared_ptr<Webview> view) {
    std::lock_guard lock(mutex_);
    views_.push_back(std::move(view));
}

void EventHub::remove_webview(const Webview* view) {
    std::lock_guard lock(mutex_);
    std::erase_if(views_, [view](const auto& v) { return v.get() == view; });
}

// Ids count up, so unlisten removes exactly the registration it was given.
EventHub::ListenerId EventHub::listen(std::string event, Listener listener) {
    std::lock_guard lock(mutex_);
    auto id = ++next_id_;
    listeners_.push_back({id, std::move(event), std::move(listener)});
    return id;
}

void EventHub::unlisten(ListenerId id) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [id](const auto& l) { return l.id == id; });
}

std::expected<void, std::string> EventHub::emit_text(std::string_view event, std::string payload) {
    if (!is_valid_event_name(event))
        return std::unexpected("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    // Views share one copy of the text through the pointer, which lets a view hold it beyond this
    // call.
    auto text = std::make_shared<const std::string>(std::move(payload));
    std::expected<void, std::string> result;
    std::lock_guard lock(mutex_);
    for (const auto& view : views_) {
        if (!view->has_listener(event)) continue;
        // Only the first failure is kept; later views and the listeners still get the event.
        if (!view->deliver(event, text) && result)
            result = std::unexpected("failed to deliver event " + std::string(event) + " to web view " + view->label());
    }
    for (const auto& l : listeners_) {
        if (l.event == event) l.fn(event, *text);
    }
    return result;
}

std::expected<void, std::string> emit_json_event(App& app, std::string_view event, Json payload) {
    if (!is_valid_event_name(event))
        return std::unexpected("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    std::string text;
    // Strict handling makes dump throw on text that is not UTF-8, and the exception becomes the
    // returned error.
    try {
        text = payload.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    return app.events().emit_text(event, std::move(text));
}

std::expected<void, std::string> emit_close_requested(App& app) {
    return app.events().emit_text("close-requested", "null");
}

}  // namespace quarn::app
