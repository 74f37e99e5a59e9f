// The window shell on GTK 3 and WebKitGTK. Every GTK and WebKit call runs on
// the main thread; work from other threads reaches it through idle callbacks.

#include "gtk_shell.hpp"

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "assets.hpp"
#include "host.hpp"
#include "ipc.hpp"
#include "menu.hpp"
#include "kova_ccapi/logging.hpp"
#include "quit_guard.hpp"
#include "startup.hpp"

namespace kova::app {

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* kOrigin = "kova://app";
constexpr const char* kFramePrefix = "kova://app/__frame/";

fs::path xdg_dir(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  if (v && *v) return v;
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "") / fallback;
}

// Runs `fn` on the main thread, always later (never inline, even when called
// from the main thread, so no caller's lock is held while it runs).
template <class F>
void on_main(F fn) {
  auto* boxed = new F(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<F*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<F*>(p); });
}

class GtkShell : public AppHandle, public std::enable_shared_from_this<GtkShell> {
 public:
  void start(GtkApplication* app);

  // AppHandle
  void exit(int code) override {
    auto self = shared_from_this();
    on_main([self, code] { self->request_exit(code); });
  }
  void emit(std::string_view event, json::value payload) override {
    if (page_) page_->emit_event(event, std::move(payload));
  }
  fs::path log_dir() const override { return application_log_dir(); }

  int exit_code() const { return exit_code_; }
  void request_exit(int code);

  std::unique_ptr<Host> host;

 private:
  void build_window();
  void build_menu();
  void deliver(std::string message);
  void drain();
  bool intercept(const std::string& cmd, json::object& args, ReplyHandle& reply);

  static void on_scheme(WebKitURISchemeRequest* request, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);

  GtkApplication* app_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<PageSession> page_;
  std::mutex outbox_mutex_;
  std::deque<std::string> outbox_;
  bool drain_scheduled_ = false;
  int exit_code_ = 0;
  bool exiting_ = false;
};

void GtkShell::deliver(std::string message) {
  // Called in send order under the page session's lock; one queue and one
  // idle drain keep that order on the way into the page.
  std::lock_guard lock(outbox_mutex_);
  outbox_.push_back(std::move(message));
  if (drain_scheduled_) return;
  drain_scheduled_ = true;
  auto self = shared_from_this();
  on_main([self] { self->drain(); });
}

void GtkShell::drain() {
  std::deque<std::string> batch;
  {
    std::lock_guard lock(outbox_mutex_);
    batch.swap(outbox_);
    drain_scheduled_ = false;
  }
  if (!view_ || batch.empty()) return;
  std::string script = "(function(d){if(!d)return;";
  for (const auto& m : batch) script += "d(" + m + ");";
  script += "})(window.__kovaIpc);";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkShell::on_scheme(WebKitURISchemeRequest* request, gpointer p) {
  auto* self = static_cast<GtkShell*>(p);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  GError* error = nullptr;
  if (path.rfind("/__frame/", 0) == 0) {
    const auto n = std::strtoull(path.c_str() + 9, nullptr, 10);
    auto frame = self->page_ ? self->page_->take_frame(n) : std::nullopt;
    if (frame) {
      GBytes* bytes = g_bytes_new(frame->data(), frame->size());
      GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
      webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(frame->size()), "application/octet-stream");
      g_object_unref(stream);
      g_bytes_unref(bytes);
      return;
    }
  } else if (auto asset = find_asset(path)) {
    GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset->bytes.size()), asset->mime.c_str());
    g_object_unref(stream);
    g_bytes_unref(bytes);
    return;
  }
  error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void GtkShell::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
  auto* self = static_cast<GtkShell*>(p);
  // Only the program's own page may call commands.
  const char* uri = webkit_web_view_get_uri(self->view_);
  if (!uri || std::string_view(uri).rfind(std::string(kOrigin) + "/", 0) != 0) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  if (self->page_) self->page_->handle_call(text);
  g_free(text);
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer) {
  if (t != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && t != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The window shows our own page only.
  if (t == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
      std::string_view(uri).rfind(std::string(kOrigin) + "/", 0) == 0) {
    webkit_policy_decision_use(d);
  } else {
    webkit_policy_decision_ignore(d);
  }
  return TRUE;
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  auto* self = static_cast<GtkShell*>(p);
  if (on_close_requested(*self->host->state(), *self)) return TRUE;
  self->request_exit(0);
  return TRUE;
}

void GtkShell::request_exit(int code) {
  if (exiting_) return;
  if (on_app_event_exit(*host->state(), *this, code)) return;
  exiting_ = true;
  exit_code_ = code;
  g_application_quit(G_APPLICATION(app_));
}

bool GtkShell::intercept(const std::string& cmd, json::object& args, ReplyHandle& reply) {
  if (cmd.rfind("plugin:dialog|", 0) != 0) return false;
  const std::string what = cmd.substr(14);
  auto self = shared_from_this();
  auto a = args;
  on_main([self, what, a, reply] {
    if (what == "open") {
      const auto* title = a.if_contains("title");
      GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
          title && title->is_string() ? title->get_string().c_str() : "选择导出目录", GTK_WINDOW(self->window_),
          GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
      const gint rc = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
      if (rc == GTK_RESPONSE_ACCEPT) {
        char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        reply.ok(path ? json::value(path) : json::value(nullptr));
        g_free(path);
      } else {
        reply.ok_null();
      }
      g_object_unref(chooser);
    } else if (what == "message" || what == "ask" || what == "confirm") {
      const auto* m = a.if_contains("message");
      const std::string text = m && m->is_string() ? std::string(m->get_string()) : std::string();
      const bool question = what != "message";
      GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(self->window_), GTK_DIALOG_MODAL,
                                                 question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                                 question ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text.c_str());
      const gint rc = gtk_dialog_run(GTK_DIALOG(dialog));
      gtk_widget_destroy(dialog);
      reply.ok(rc == GTK_RESPONSE_OK);
    } else {
      reply.reject("Command plugin:dialog|" + what + " not found");
    }
  });
  return true;
}

void GtkShell::build_menu() {
  struct Action {
    const char* name;
    void (*fn)(GSimpleAction*, GVariant*, gpointer);
  };
  static const Action actions[] = {
      {"kova-quit", [](GSimpleAction*, GVariant*, gpointer p) {
         auto* s = static_cast<GtkShell*>(p);
         on_quit_menu(*s->host->state(), *s);
       }},
      {"about", [](GSimpleAction*, GVariant*, gpointer p) {
         auto* s = static_cast<GtkShell*>(p);
         gtk_show_about_dialog(GTK_WINDOW(s->window_), "program-name", "KovaExport", "version", "0.1.0", nullptr);
       }},
      {"minimize", [](GSimpleAction*, GVariant*, gpointer p) { gtk_window_iconify(GTK_WINDOW(static_cast<GtkShell*>(p)->window_)); }},
      {"close-window", [](GSimpleAction*, GVariant*, gpointer p) { gtk_window_close(GTK_WINDOW(static_cast<GtkShell*>(p)->window_)); }},
      {"undo", [](GSimpleAction*, GVariant*, gpointer p) { webkit_web_view_execute_editing_command(static_cast<GtkShell*>(p)->view_, WEBKIT_EDITING_COMMAND_UNDO); }},
      {"redo", [](GSimpleAction*, GVariant*, gpointer p) { webkit_web_view_execute_editing_command(static_cast<GtkShell*>(p)->view_, WEBKIT_EDITING_COMMAND_REDO); }},
      {"cut", [](GSimpleAction*, GVariant*, gpointer p) { webkit_web_view_execute_editing_command(static_cast<GtkShell*>(p)->view_, WEBKIT_EDITING_COMMAND_CUT); }},
      {"copy", [](GSimpleAction*, GVariant*, gpointer p) { webkit_web_view_execute_editing_command(static_cast<GtkShell*>(p)->view_, WEBKIT_EDITING_COMMAND_COPY); }},
      {"paste", [](GSimpleAction*, GVariant*, gpointer p) { webkit_web_view_execute_editing_command(static_cast<GtkShell*>(p)->view_, WEBKIT_EDITING_COMMAND_PASTE); }},
      {"select-all", [](GSimpleAction*, GVariant*, gpointer p) { webkit_web_view_execute_editing_command(static_cast<GtkShell*>(p)->view_, WEBKIT_EDITING_COMMAND_SELECT_ALL); }},
  };
  for (const auto& a : actions) {
    GSimpleAction* action = g_simple_action_new(a.name, nullptr);
    g_signal_connect(action, "activate", G_CALLBACK(a.fn), this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
    g_object_unref(action);
  }
  // The menu follows the model; a separator starts a new section.
  GMenu* menu = g_menu_new();
  std::vector<GMenu*> owned{menu};
  for (const auto& sub : application_menu()) {
    GMenu* submenu = g_menu_new();
    GMenu* section = g_menu_new();
    owned.push_back(submenu);
    owned.push_back(section);
    for (const auto& item : sub.items) {
      if (item.separator()) {
        g_menu_append_section(submenu, nullptr, G_MENU_MODEL(section));
        section = g_menu_new();
        owned.push_back(section);
        continue;
      }
      const std::string action = "app." + item.id;
      g_menu_append(section, item.label.c_str(), action.c_str());
      if (!item.accelerator.empty()) {
        const char* accels[] = {item.accelerator.c_str(), nullptr};
        gtk_application_set_accels_for_action(app_, action.c_str(), accels);
      }
    }
    g_menu_append_section(submenu, nullptr, G_MENU_MODEL(section));
    g_menu_append_submenu(menu, sub.title.c_str(), G_MENU_MODEL(submenu));
  }

  GtkWidget* header = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
  gtk_header_bar_set_custom_title(GTK_HEADER_BAR(header), gtk_label_new(""));  // the title stays hidden
  GtkWidget* button = gtk_menu_button_new();
  gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(button), G_MENU_MODEL(menu));
  gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
  gtk_header_bar_pack_end(GTK_HEADER_BAR(header), button);
  gtk_window_set_titlebar(GTK_WINDOW(window_), header);
  for (GMenu* m : owned) g_object_unref(m);
}

void GtkShell::build_window() {
  window_ = gtk_application_window_new(app_);
  gtk_window_set_title(GTK_WINDOW(window_), "KovaExport");
  gtk_window_set_default_size(GTK_WINDOW(window_), 600, 720);
  GdkGeometry hints{};
  hints.min_width = 360;
  hints.min_height = 600;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  build_menu();

  // A persistent data manager keeps local storage and IndexedDB across runs.
  const auto data = (xdg_dir("XDG_DATA_HOME", ".local/share") / "com.tebrin.kovaexport" / "webkit").string();
  const auto cache = (xdg_dir("XDG_CACHE_HOME", ".cache") / "com.tebrin.kovaexport" / "webkit").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(context, "kova", on_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "kova");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kova");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::kova", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content, "kova");

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, std::getenv("KOVA_DEVTOOLS") != nullptr);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, "kova://app/index.html");
  gtk_widget_show_all(window_);
}

void GtkShell::start(GtkApplication* app) {
  app_ = app;
  std::weak_ptr<GtkShell> weak = weak_from_this();
  page_ = std::make_shared<PageSession>(
      *host, [weak](std::string m) { if (auto s = weak.lock()) s->deliver(std::move(m)); }, kFramePrefix,
      [weak](const std::string& cmd, json::object& args, ReplyHandle& reply) {
        auto s = weak.lock();
        return s && s->intercept(cmd, args, reply);
      });
  build_window();
  attach_log_file();  // the setup hook: the log file joins once the window exists
  g_unix_signal_add(SIGTERM, [](gpointer p) -> gboolean { static_cast<GtkShell*>(p)->request_exit(0); return G_SOURCE_CONTINUE; }, this);
  g_unix_signal_add(SIGINT, [](gpointer p) -> gboolean { static_cast<GtkShell*>(p)->request_exit(0); return G_SOURCE_CONTINUE; }, this);
}

}  // namespace

int run(int argc, char** argv) {
  start_headless();
  auto shell = std::make_shared<GtkShell>();
  shell->host = std::make_unique<Host>(shell);
  GtkApplication* app = gtk_application_new("com.tebrin.kovaexport", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(+[](GtkApplication* a, gpointer p) { static_cast<GtkShell*>(p)->start(a); }), shell.get());
  g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  const int code = shell->exit_code();
  return code;
}

}  // namespace kova::app
