// Window mode: one GTK window "main" with a WebKit web view showing the page
// from the bridge. The token reaches the page through a user script.

#include "desktop.hpp"
#include "opener.hpp"

#include "quarn_common/log.hpp"
#include "quarn_common/text.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>
#include <webkit2/webkit2.h>

#include <array>
#include <algorithm>
#include <ranges>

namespace quarn::host {
namespace {

// The page shown when the application's own page cannot be shown: the
// reason as text and a link that loads the page again (the window has no
// reload control of its own).
std::string error_page(std::string_view reason, std::string_view page_url) {
    // The doubled braces are fmt's escape for literal ones, so any CSS added here needs them too;
    // the two single pairs take the reason and the link, in that order. Both values pass through
    // markup_escape because one lands in element text and the other inside a quoted attribute.
    return fmt::format(
        R"html(<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>Quarn</title><style>
body{{margin:0;height:100vh;display:flex;align-items:center;justify-content:center;background:#1e1e1e;color:#ccc;
font-family:system-ui,"Noto Sans CJK SC",sans-serif}}main{{max-width:36rem;padding:24px}}h1{{font-size:20px;color:#f14c4c;margin:0 0 12px}}
p{{font-size:13px;line-height:1.5;white-space:pre-wrap;word-break:break-word;background:#0e0e0e;padding:12px;border-radius:4px}}
a{{display:inline-block;margin-top:12px;padding:6px 16px;font-size:14px;border-radius:4px;background:#0e639c;color:#fff;text-decoration:none}}
</style></head><body><main><h1>页面加载失败</h1><p id="reason">{}</p>
<a id="reload" href="{}">重新加载</a></main></body></html>)html",
        quarn::markup_escape(reason), quarn::markup_escape(page_url));
}

// The CJK faces of the page's own font stack, in its order.
constexpr std::array<std::string_view, 5> kCjkFaces = {"Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Micro Hei",
                                                       "Microsoft YaHei", "PingFang SC"};

// The family string belongs to the description, so it is copied before the description is freed. A
// font without a family name gives an empty string, which the callers must be ready for.
std::string family_of(PangoFont* font) {
    PangoFontDescription* desc = pango_font_describe(font);
    const char* family = pango_font_description_get_family(desc);
    std::string out = family ? family : "";
    pango_font_description_free(desc);
    return out;
}

// GTK draws the program's own dialogs (questions; the file chooser unless a
// desktop portal shows it) in its font setting, and where that font has no
// Chinese, Pango takes the first face fontconfig offers, under a C locale a
// Kai brush face. The setting gets the page's CJK faces after the face that
// draws the user's font, named: a generic first name ("Sans") would let a
// named face after it take the Latin text too.
void name_cjk_faces_in_gtk_font() {
    // GTK has no default settings object when there is no default screen, and then there is
    // nothing to adjust.
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    gchar* current = nullptr;
    g_object_get(settings, "gtk-font-name", &current, nullptr);
    // Size and style come from this parsed description and survive to the end, since only its
    // family list is replaced below. An unset or empty setting starts from "Sans 10".
    PangoFontDescription* desc = pango_font_description_from_string(current && *current ? current : "Sans 10");
    g_free(current);
    std::vector<std::string> families;
    // A family may itself be a comma-separated list. The names are split and trimmed so that the
    // first one can be replaced and the rest compared with the CJK faces one by one.
    if (const char* f = pango_font_description_get_family(desc))
        for (auto part : std::string_view(f) | std::views::split(','))
            if (auto name = quarn::trim_white_space(std::string_view(part.begin(), part.end())); !name.empty())
                families.emplace_back(name);
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* context = pango_font_map_create_context(map);
    // Loading the full description shows which face the setting really resolves to, and that name
    // takes the place of the first entry only. If "Sans" resolves to "DejaVu Sans", the list
    // "Sans,Foo" becomes "DejaVu Sans,Foo" and then gets the CJK faces appended. When no font
    // loads, the names stay as the user set them.
    if (PangoFont* font = pango_font_map_load_font(map, context, desc)) {
        if (std::string used = family_of(font); !used.empty()) {
            if (families.empty()) families.push_back(used);
            else families.front() = used;
        }
        g_object_unref(font);
    }
    g_object_unref(context);
    // A face the user already lists keeps its earlier place and is not added again; the comparison
    // is exact, including case.
    for (auto face : kCjkFaces)
        if (std::ranges::find(families, face) == families.end()) families.emplace_back(face);
    std::string joined;
    for (const auto& f : families) joined += (joined.empty() ? "" : ",") + f;
    pango_font_description_set_family(desc, joined.c_str());
    gchar* name = pango_font_description_to_string(desc);
    // GTK copies the string into the property, so it can be freed straight after.
    g_object_set(settings, "gtk-font-name", name, nullptr);
    g_free(name);
    pango_font_description_free(desc);
}

// Each run of text of the visible labels below `widget` with the family of
// the face that draws it.
void label_runs(GtkWidget* widget, Json& out) {
    // A hidden widget ends the walk for its whole subtree, so labels inside it are not reported
    // even if they are marked visible themselves.
    if (!gtk_widget_get_visible(widget)) return;
    if (GTK_IS_LABEL(widget)) {
        PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(widget));
        const char* text = pango_layout_get_text(layout);
        PangoLayoutIter* it = pango_layout_get_iter(layout);
        // The iterator starts on a valid position even for empty text, hence the test at the end
        // of the loop. Pango yields a null run at the end of each line, which the check inside
        // skips.
        do {
            PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
            if (run && run->item->analysis.font)
                out.push_back({{"text", std::string(text + run->item->offset, static_cast<std::size_t>(run->item->length))},
                               {"family", family_of(run->item->analysis.font)}});
        } while (pango_layout_iter_next_run(it));
        pango_layout_iter_free(it);
    }
    // gtk_container_forall also visits internal children, which gtk_container_foreach would leave
    // out. The walk is synchronous, so passing the address of the caller's array is enough.
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(
            GTK_CONTAINER(widget), +[](GtkWidget* child, gpointer o) { label_runs(child, *static_cast<Json*>(o)); }, &out);
}

// The top-level window and the view in it belong to GTK, and this object follows their life
// through signals that carry a plain pointer to it. window_ turns null once GTK destroys the
// window, which is why the window methods test it first. Answers that come later, from dialogs or
// scripts, travel as heap copies of Done that their callback deletes after the one call.
class GtkShellWindow final : public PlatformWindow {
public:
    // Builds the window and begins or schedules the load, but leaves the window hidden until
    // show() is called. The order matters: the token script must be in the content manager before
    // the view loads anything, and the signals must be connected before the load so that its first
    // events are seen.
    GtkShellWindow(DesktopShell& shell, const quarn::app::WindowConfig& config, std::string url,
                   const std::string& token, const std::filesystem::path& data_dir, unsigned load_delay_ms)
        : shell_(shell), url_(std::move(url)) {
        // A function-level static runs its initialiser once per process, here before the first
        // window's widgets exist. The comma expression only gives the void call a value to store;
        // calling it for each window would rework a setting it has already changed.
        static const bool fonts_named = (name_cjk_faces_in_gtk_font(), true);
        (void)fonts_named;
        std::error_code ec;
        std::filesystem::create_directories(data_dir, ec);
        // Persistent web data (local storage survives restarts).
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
            "base-data-directory", (data_dir / "data").c_str(), "base-cache-directory", (data_dir / "cache").c_str(),
            nullptr);
        WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        // Only the page's own origin gets the token (URL patterns cannot name a port).
        std::string origin = url_;
        if (origin.ends_with('/')) origin.pop_back();
        // Doubled braces again stand for literal ones. The token is defined as a non-writable,
        // non-configurable property, so later page code can read it but neither assign nor
        // redefine it.
        const std::string source = fmt::format(
            "if(location.origin==='{}'){{"
            "Object.defineProperty(window,'__QUARN_TOKEN__',{{value:'{}',writable:false,configurable:false}});"
            "window.__QUARN_WINDOW_MODE__=true;}}",
            origin, token);
        // Injection at document start makes the token available before the page's own scripts run,
        // and frames inside the page are left out. The two null lists put no URL filter on the
        // script, so the origin test in its text does the selecting.
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);

        // Both properties can be set only at construction, and WebKit's simple constructors take
        // one or the other, so the view is created through g_object_new.
        view_ = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
        // The view holds its own references to the context and the content manager, so the ones
        // from creation are given up here.
        g_object_unref(context);
        g_object_unref(content);
        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

        window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_title(window_, config.title.c_str());
        gtk_window_set_default_size(window_, static_cast<gint>(config.width), static_cast<gint>(config.height));
        gtk_window_set_decorated(window_, config.decorations ? TRUE : FALSE);
        if (config.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
        // The container takes over the view's floating reference, so the view lives as long as the
        // window and needs no release of its own.
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show(GTK_WIDGET(view_));

        // TRUE from this handler stops the close, so a true close_requested() keeps the window
        // open. With FALSE GTK goes on to destroy the window, which leads to the "destroy"
        // handler.
        g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             return static_cast<GtkShellWindow*>(self)->shell_.close_requested() ? TRUE : FALSE;
                         }),
                         this);
        // Runs for every way the window can go: a close that was let through, destroy(), or the
        // destructor. Clearing window_ first keeps later calls, and the destructor, from touching
        // a window that is gone.
        g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                             auto* w = static_cast<GtkShellWindow*>(self);
                             w->window_ = nullptr;
                             w->shell_.quit();
                         }),
                         this);
        g_signal_connect(window_, "configure-event",
                         G_CALLBACK(+[](GtkWidget* widget, GdkEventConfigure* e, gpointer self) -> gboolean {
                             auto* w = static_cast<GtkShellWindow*>(self);
                             const int scale = gtk_widget_get_scale_factor(widget);
                             // GTK sends this event for moves as well, so only a changed size is
                             // passed on. Both last sizes start at -1, which makes the first event
                             // count as a change.
                             if (e->width != w->last_w_ || e->height != w->last_h_) {
                                 w->last_w_ = e->width;
                                 w->last_h_ = e->height;
                                 (void)quarn::app::emit_json_event(
                                     w->shell_.app(), "window://resized",
                                     Json{{"width", e->width * scale}, {"height", e->height * scale}});
                                 // The event just emitted carries device pixels: a logical 800 by
                                 // 600 at scale factor 2 is reported as 1600 by 1200. The shell is
                                 // told after the page's event has gone out.
                                 w->shell_.window_event(quarn::app::WindowEventKind::Resized);
                             }
                             // FALSE lets GTK's own handling of the event go on; TRUE would cut it
                             // short.
                             return FALSE;
                         }),
                         this);
        g_signal_connect(window_, "window-state-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer self) -> gboolean {
                             static_cast<GtkShellWindow*>(self)->state_ = e->new_window_state;
                             return FALSE;
                         }),
                         this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                             auto* w = static_cast<GtkShellWindow*>(self);
                             // The redirected and committed stages in between are not passed on;
                             // the shell hears of the start and the end only.
                             if (e == WEBKIT_LOAD_STARTED) w->shell_.page_load(quarn::app::PageLoadEvent::Started);
                             if (e == WEBKIT_LOAD_FINISHED) w->shell_.page_load(quarn::app::PageLoadEvent::Finished);
                         }),
                         this);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShellWindow::decide_policy), this);
        g_signal_connect(view_, "load-failed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) -> gboolean {
                             return static_cast<GtkShellWindow*>(self)->load_failed(uri, error) ? TRUE : FALSE;
                         }),
                         this);
        g_signal_connect(view_, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                             static_cast<GtkShellWindow*>(self)->web_process_ended(reason);
                         }),
                         this);
        g_signal_connect(view_, "drag-data-received",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* selection, guint,
                                        guint, gpointer self) {
                             gchar** uris = gtk_selection_data_get_uris(selection);
                             // Drags that carry no URI list, such as plain text, give null here
                             // and are left alone.
                             if (!uris) return;
                             std::vector<std::string> paths;
                             for (gchar** u = uris; *u; ++u) {
                                 // Addresses that are not local files yield null and are skipped,
                                 // so a mixed drop still delivers its files. A drop without a
                                 // single local file is not reported.
                                 if (gchar* f = g_filename_from_uri(*u, nullptr, nullptr)) {
                                     paths.emplace_back(f);
                                     g_free(f);
                                 }
                             }
                             g_strfreev(uris);
                             if (!paths.empty()) static_cast<GtkShellWindow*>(self)->shell_.files_dropped(paths, x, y);
                         }),
                         this);

        if (load_delay_ms == 0) {
            webkit_web_view_load_uri(view_, url_.c_str());
        } else {
            // A delay postpones the first load through the main loop rather than blocking it.
            // G_SOURCE_REMOVE makes the timer fire once; otherwise the page would be loaded again
            // at each interval.
            g_timeout_add(load_delay_ms, +[](gpointer self) -> gboolean {
                auto* w = static_cast<GtkShellWindow*>(self);
                webkit_web_view_load_uri(w->view_, w->url_.c_str());
                return G_SOURCE_REMOVE;
            }, this);
        }
    }

    ~GtkShellWindow() override {
        // The window may already be gone because the user closed it. If it is not, destroying it
        // runs the "destroy" handler at once, which calls the shell, so the shell must outlive
        // this object.
        if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
    }

    bool show() override {
        if (!window_) return false;
        gtk_widget_show(GTK_WIDGET(window_));
        gtk_window_present(window_);
        return true;
    }
    bool set_icon(const quarn::app::RgbaImage& icon) override {
        // The buffer must hold exactly four bytes per pixel, since the pixbuf reads it by width
        // and height alone: 32 by 32 needs 4096 bytes. Starting the product with a size_t keeps it
        // from overflowing in a narrower type.
        if (!window_ || icon.pixels.size() != std::size_t{icon.width} * icon.height * 4) return false;
        // g_bytes_new copies the pixels, so the caller's image need not outlive this call. The row
        // stride passed below is the width times four, with no padding between rows.
        GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
        GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
        g_bytes_unref(bytes);
        gtk_window_set_icon(window_, pb);
        g_object_unref(pb);
        return true;
    }
    void minimize() override {
        if (window_) gtk_window_iconify(window_);
    }
    void toggle_maximize() override {
        if (!window_) return;
        if (is_maximized())
            gtk_window_unmaximize(window_);
        else
            gtk_window_maximize(window_);
    }
    bool is_maximized() override { return window_ && gtk_window_is_maximized(window_); }
    void set_always_on_top(bool on) override {
        if (window_) gtk_window_set_keep_above(window_, on ? TRUE : FALSE);
        // This remembers what was last asked for, and is_always_on_top() answers from it; whether
        // the window manager complied is not checked.
        on_top_ = on;
    }
    bool is_always_on_top() override { return on_top_; }
    void set_fullscreen(bool on) override {
        if (!window_) return;
        if (on)
            gtk_window_fullscreen(window_);
        else
            gtk_window_unfullscreen(window_);
    }
    // Answers from the last "window-state-event", so straight after set_fullscreen() it can still
    // give the old value until the window system reports the change.
    bool is_fullscreen() override { return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
    void start_dragging() override {
        if (!window_) return;
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return;
        gint x = 0, y = 0;
        // The window manager needs the pointer's position in root coordinates to take over the
        // move. Button 1 is named as the one held, so this is meant to be called during a
        // primary-button press.
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
    }
    void set_zoom(double factor) override { webkit_web_view_set_zoom_level(view_, factor); }
    // The result says only that the request was made. The end itself arrives through
    // "web-process-terminated", so the first call leads to a reload and a later one to the error
    // page.
    bool terminate_web_process() override {
        webkit_web_view_terminate_web_process(view_);
        return true;
    }
    // Both branches end in the shell's quit(): with a live window through its "destroy" handler,
    // without one directly.
    void destroy() override {
        if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
        else shell_.quit();
    }

    void dialog_open(const Json& options, Done done) override {
        const bool folder = options.value("directory", false);
        file_dialog(folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, options,
                    options.value("multiple", false), std::move(done));
    }
    void dialog_save(const Json& options, Done done) override {
        file_dialog(GTK_FILE_CHOOSER_ACTION_SAVE, options, false, std::move(done));
    }
    void dialog_message(const Json& args, Done done) override {
        const std::string kind = args.value("kind", std::string("info"));
        // Any kind other than "warning" or "error", including an unknown one, is shown as
        // information.
        GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                              : kind == "error" ? GTK_MESSAGE_ERROR
                                                : GTK_MESSAGE_INFO;
        // The message is passed as an argument to "%s" because this parameter is a printf format;
        // a percent sign in the page's text would otherwise be read as a directive.
        GtkWidget* dialog = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                                   args.value("message", std::string()).c_str());
        if (args.contains("title") && args["title"].is_string())
            gtk_window_set_title(GTK_WINDOW(dialog), args["title"].get<std::string>().c_str());
        gtk_dialog_add_button(GTK_DIALOG(dialog), args.value("cancelLabel", std::string("否")).c_str(),
                              GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dialog), args.value("okLabel", std::string("是")).c_str(), GTK_RESPONSE_OK);
        // The dialog answers after this function has returned, so the callback moves to the heap.
        // The response handler calls it, deletes it and destroys the dialog, which rules out a
        // second answer through the freed pointer.
        auto* holder = new Done(std::move(done));
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer h) {
                             auto* cb = static_cast<Done*>(h);
                             // Escape or the window's own close button answer neither
                             // button: null, so the page can tell "dismissed" from "no".
                             (*cb)(response == GTK_RESPONSE_OK       ? Json(true)
                                   : response == GTK_RESPONSE_CANCEL ? Json(false)
                                                                     : Json(nullptr));
                             delete cb;
                             gtk_widget_destroy(GTK_WIDGET(d));
                         }),
                         holder);
        gtk_widget_show(dialog);
    }

    Json dialog_fonts() const override {
        Json out = Json::array();
        // The list is newly allocated but its widgets are borrowed, so only the list is freed. The
        // main window is left out, and hidden windows add nothing because label_runs stops at
        // them.
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next)
            if (w->data != window_) label_runs(GTK_WIDGET(w->data), out);
        g_list_free(windows);
        return out;
    }

    // Returns at once; done is called later from the main loop with either the value or an error
    // text. The length -1 marks the script as null-terminated, and the null world name runs it
    // among the page's own globals.
    void evaluate(const std::string& script, Done done) override {
        auto* holder = new Done(std::move(done));
        webkit_web_view_evaluate_javascript(
            view_, script.c_str(), -1, nullptr, nullptr, nullptr,
            +[](GObject* view, GAsyncResult* result, gpointer h) {
                auto* cb = static_cast<Done*>(h);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
                // A null value means the script threw or could not run, and this is the only path
                // that answers with an error instead of a value.
                if (!value) {
                    (*cb)(std::unexpected(std::string(error ? error->message : "script failed")));
                    if (error) g_error_free(error);
                } else {
                    char* json = jsc_value_to_json(value, 0);
                    // The depth is checked on the text before parsing, so a result nested too
                    // deeply is never handed to the parser. Parsing runs without exceptions and
                    // marks bad text as discarded. A result without a JSON form, one that is too
                    // deep and one that fails to parse all reach the caller as null, not as an
                    // error.
                    Json out = json && !quarn::app::json_depth_error(json) ? Json::parse(json, nullptr, false)
                                                                            : Json(nullptr);
                    g_free(json);
                    g_object_unref(value);
                    (*cb)(out.is_discarded() ? Json(nullptr) : out);
                }
                delete cb;
            },
            holder);
    }

private:
    void file_dialog(GtkFileChooserAction action, const Json& options, bool multiple, Done done) {
        const std::string title = options.value("title", std::string());
        // Null for the title and for both button labels lets GTK use its own defaults.
        GtkFileChooserNative* chooser =
            gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), window_, action, nullptr, nullptr);
        auto* fc = GTK_FILE_CHOOSER(chooser);
        gtk_file_chooser_set_select_multiple(fc, multiple ? TRUE : FALSE);
        if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        if (options.contains("defaultPath") && options["defaultPath"].is_string()) {
            std::filesystem::path p = options["defaultPath"].get<std::string>();
            std::error_code ec;
            // An existing folder is opened as it is. Anything else, including a path that does not
            // exist, is split: "/data/out/a.txt" opens "/data/out" and, when saving, suggests
            // "a.txt". A bare "a.txt" has no parent, so only the name is used. The error_code
            // overload keeps an unreadable path from throwing.
            if (std::filesystem::is_directory(p, ec)) {
                gtk_file_chooser_set_current_folder(fc, p.c_str());
            } else {
                if (p.has_parent_path()) gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
                if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_current_name(fc, p.filename().c_str());
            }
        }
        if (options.contains("filters") && options["filters"].is_array()) {
            for (const auto& f : options["filters"]) {
                if (!f.is_object()) continue;
                GtkFileFilter* filter = gtk_file_filter_new();
                gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
                // Extensions come without a dot, so "png" becomes the pattern "*.png"; entries
                // that are not strings are skipped.
                for (const auto& e : f.value("extensions", Json::array()))
                    if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
                // The chooser takes over the filter's floating reference, so it must not be
                // released here.
                gtk_file_chooser_add_filter(fc, filter);
            }
        }
        // A C callback gets a single pointer, so the callback and the wanted answer shape travel
        // together. The response handler deletes the pair.
        struct Pending {
            Done done;
            bool multiple;
        };
        auto* pending = new Pending{std::move(done), multiple};
        g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer h) {
                             auto* p = static_cast<Pending*>(h);
                             // Null stays the answer for a cancelled or closed dialog, and for an
                             // accepted one without any file names.
                             Json answer = nullptr;
                             if (response == GTK_RESPONSE_ACCEPT) {
                                 // Both the list and each name in it belong to the caller, so each
                                 // string is freed after it is copied and the list itself
                                 // afterwards.
                                 GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                                 Json list = Json::array();
                                 for (GSList* f = files; f; f = f->next) {
                                     list.push_back(std::string(static_cast<char*>(f->data)));
                                     g_free(f->data);
                                 }
                                 g_slist_free(files);
                                 // The shape follows the request, not the number of files: with
                                 // multiple set, one chosen file is still an array of one; without
                                 // it the answer is a plain string.
                                 if (p->multiple)
                                     answer = list;
                                 else if (!list.empty())
                                     answer = list[0];
                             }
                             p->done(answer);
                             delete p;
                             // A native chooser is not a widget and no parent owns it, so the
                             // reference from its creation must live until the answer and is
                             // dropped here.
                             g_object_unref(d);
                         }),
                         pending);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    }

    // The page stays on its own origin; other addresses go to the desktop's
    // handler when the opener allows them.
    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self_) {
        auto* self = static_cast<GtkShellWindow*>(self_);
        // Response decisions are left to WebKit by returning FALSE; only navigations and requests
        // for new windows are judged below.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string target = uri ? uri : "";
        // Only a navigation in place may go ahead, and the reload link of the error page passes
        // this way because it points at url_. A new-window request is never let through, even for
        // the page's own address.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && target.starts_with(self->url_)) return FALSE;
        // Ignoring the decision cancels the navigation in the view, and TRUE tells WebKit that the
        // decision has been made. An address that url_allowed refuses therefore goes nowhere.
        webkit_policy_decision_ignore(decision);
        if (url_allowed(target)) (void)open_with_desktop(target);
        return TRUE;
    }

    // A failed load of the page itself: the window is shown (it is hidden
    // until the page loads, and a hidden window cannot be closed) with an
    // error page. Cancelled loads and other addresses are not ours to report.
    bool load_failed(const gchar* uri, GError* error) {
        // Returning false hands the failure back to WebKit's default handling; true means the
        // error page has been put in its place.
        if (!uri || !std::string_view(uri).starts_with(url_)) return false;
        // Policy interruptions are filtered along with cancellations because they also end a load
        // without the page itself being at fault.
        if (error && (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)))
            return false;
        show_error(error ? error->message : "unknown error", uri);
        return true;
    }

    // The web process ended: the page is reloaded once; when it ends again
    // the error page says so.
    void web_process_ended(WebKitWebProcessTerminationReason reason) {
        const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED            ? "the web process crashed"
                          : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the web process exceeded its memory limit"
                                                                              : "the web process was ended";
        quarn::log::get("quarn_studio_lib")->warn("{}", why);
        // The count is never reset, so the single reload covers the whole life of the window: a
        // second end long after a successful reload still goes to the error page.
        if (process_deaths_++ == 0) {
            webkit_web_view_load_uri(view_, url_.c_str());
            return;
        }
        show_error(why, url_.c_str());
    }

    void show_error(const std::string& reason, const char* uri) {
        quarn::log::get("quarn_studio_lib")->error("the page could not be shown: {}", reason);
        // The error text is shown under the address that failed, while its link leads to url_, the
        // page's start. The content comes from memory, so showing it does not depend on the server
        // that just failed.
        webkit_web_view_load_alternate_html(view_, error_page(reason, url_).c_str(), uri, nullptr);
        show();
    }

    // Held by reference and used from the signal handlers, including the one that runs during
    // destruction.
    DesktopShell& shell_;
    std::string url_;
    int process_deaths_ = 0;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GdkWindowState state_ = static_cast<GdkWindowState>(0);
    bool on_top_ = false;
    int last_w_ = -1, last_h_ = -1;
};

}  // namespace

std::unique_ptr<PlatformWindow> make_gtk_window(DesktopShell& shell, const quarn::app::WindowConfig& config,
                                                const std::string& url, const std::string& token,
                                                const std::filesystem::path& data_dir, unsigned load_delay_ms) {
    // The class sits in an unnamed namespace, so this function is how other code obtains the
    // window. It comes back hidden, with its load started or scheduled, and the caller owns it.
    return std::make_unique<GtkShellWindow>(shell, config, url, token, data_dir, load_delay_ms);
}

}  // namespace quarn::host
