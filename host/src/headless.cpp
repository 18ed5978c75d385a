// Headless mode: no window. Window operations are recorded and answered from
// flags; dialogs answer from a queue that the test hooks fill (empty: cancelled;
// {"error": text}: the dialog failed).

#include "desktop.hpp"

namespace quarn::host {
namespace {

class HeadlessWindow final : public PlatformWindow {
public:
    HeadlessWindow(DesktopShell& shell, std::deque<Json>& answers) : shell_(shell), answers_(answers) {}

    bool show() override {
        record("show");
        visible_ = true;
        return true;
    }
    bool set_icon(const quarn::app::RgbaImage& icon) override {
        record("set_icon");
        icon_ = Json{{"width", icon.width}, {"height", icon.height}};
        return true;
    }
    void minimize() override { record("minimize"); minimized_ = true; }
    void toggle_maximize() override { record("toggle_maximize"); maximized_ = !maximized_; }
    bool is_maximized() override { return maximized_; }
    void set_always_on_top(bool on) override { record("set_always_on_top"); on_top_ = on; }
    bool is_always_on_top() override { return on_top_; }
    void set_fullscreen(bool on) override { record("set_fullscreen"); fullscreen_ = on; }
    bool is_fullscreen() override { return fullscreen_; }
    void start_dragging() override { record("start_dragging"); }
    void set_zoom(double f) override { record("set_zoom"); zoom_ = f; }
    void destroy() override {
        record("destroy");
        shell_.quit();
    }
    void dialog_open(const Json&, Done done) override { done(picked()); }
    void dialog_save(const Json&, Done done) override { done(picked()); }
    void dialog_message(const Json& args, Done done) override {
        Json shown = Json::object();
        for (const char* key : {"title", "message", "kind", "okLabel", "cancelLabel"})
            if (args.contains(key)) shown[key] = args[key];
        messages_.push_back(std::move(shown));
        Json a = next();
        // true or false, or the label of the button "clicked"; null (or an
        // empty queue) is a question dismissed without a button
        if (a.is_string()) a = Json(a.get<std::string>() == args.value("okLabel", std::string("是")));
        done(a.is_boolean() ? a : Json(nullptr));
    }
    Json state() const override {
        Json s = Json::object();
        s["visible"] = visible_;
        s["maximized"] = maximized_;
        s["minimized"] = minimized_;
        s["fullscreen"] = fullscreen_;
        s["alwaysOnTop"] = on_top_;
        s["zoom"] = zoom_;
        s["icon"] = icon_;
        s["operations"] = ops_;
        s["messages"] = messages_;
        return s;
    }

private:
    void record(const char* op) { ops_.push_back(op); }
    // A path, a list, null (cancelled), or {"error": text}: the picker failed.
    CommandResult picked() {
        Json a = next();
        if (a.is_object() && a.contains("error") && a["error"].is_string())
            return std::unexpected(a["error"].get<std::string>());
        return a;
    }
    Json next() {
        if (answers_.empty()) return Json(nullptr);
        Json a = std::move(answers_.front());
        answers_.pop_front();
        return a;
    }
    DesktopShell& shell_;
    std::deque<Json>& answers_;
    bool visible_ = false, maximized_ = false, minimized_ = false, fullscreen_ = false, on_top_ = false;
    double zoom_ = 1.0;
    Json icon_ = nullptr;
    Json ops_ = Json::array();
    Json messages_ = Json::array();
};

}  // namespace

std::unique_ptr<PlatformWindow> make_headless_window(DesktopShell& shell, std::deque<Json>& answers) {
    return std::make_unique<HeadlessWindow>(shell, answers);
}

}  // namespace quarn::host
