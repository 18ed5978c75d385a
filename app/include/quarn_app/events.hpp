#pragma once

// Named events to the page. A web view receives an event only while it has a
// listener for that name; nothing is queued for later. Each event is serialised
// once and the same text goes to every web view. Deliveries happen under one
// lock, so events sent by one thread reach each web view in the order sent.

#include "quarn_app/json.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::app {

// One web view as the event hub sees it; the host implements it per page connection.
class Webview {
public:
    virtual ~Webview() = default;
    virtual std::string label() const = 0;
    virtual bool has_listener(std::string_view event) const = 0;
    // Hands the event to the page; answers false when it cannot be delivered.
    virtual bool deliver(std::string_view event, const std::shared_ptr<const std::string>& payload) = 0;
};

class EventHub {
public:
    using ListenerId = std::uint64_t;
    using Listener = std::function<void(std::string_view event, const std::string& payload)>;

    void add_webview(std::shared_ptr<Webview> view);
    void remove_webview(const Webview* view);

    // The shell's own listeners (not web views).
    ListenerId listen(std::string event, Listener listener);
    void unlisten(ListenerId id);

    // Delivers already serialised JSON text. Answers the first failure.
    std::expected<void, std::string> emit_text(std::string_view event, std::string payload);

private:
    struct OwnListener {
        ListenerId id;
        std::string event;
        Listener fn;
    };
    std::mutex mutex_;
    std::vector<std::shared_ptr<Webview>> views_;
    std::vector<OwnListener> listeners_;
    ListenerId next_id_ = 0;
};

// Event names are letters, digits and '-', '/', ':', '_'.
bool is_valid_event_name(std::string_view name);

}  // namespace quarn::app
