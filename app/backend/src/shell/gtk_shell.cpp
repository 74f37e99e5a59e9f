// The window shell on GTK 3 and WebKitGTK. Every GTK and WebKit call runs on
// the main thread; work from other threads reaches it through idle callbacks.

#include "gtk_shell.hpp"

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/json.hpp>

#include "host.hpp"
#include "gtk_menu.hpp"
#include "instance.hpp"
#include "ipc.hpp"
#include "main_thread.hpp"
#include "page_outbox.hpp"
#include "kova_log/log_sink.hpp"
#include "kova_log/logging.hpp"
#include "kova_export/publish.hpp"
#include "quit_guard.hpp"
#include "state.hpp"
#include "startup.hpp"

namespace kova::app {

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* kOrigin = "kova://app";
constexpr const char* kFramePrefix = "kova://app/__frame/";
constexpr const char* kStartPage = "kova://app/index.html";

// The test option that lets WebKitWebDriver drive the window. Without it the
// program enables nothing of WebKit's automation.
constexpr std::string_view kAutomationOption = "--automation";
// Under that option only: the folder the folder dialog answers with at once,
// since a test under Xvfb cannot work the toolkit's file chooser. An empty
// value shows the real dialog.
constexpr const char* kAutomationFolderVariable = "KOVA_AUTOMATION_FOLDER";

bool is_own_page(const char* uri) { return uri && std::string_view(uri).rfind(std::string(kOrigin) + "/", 0) == 0; }

fs::path xdg_dir(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  if (v && *v) return v;
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "") / fallback;
}

// The profile: the folder of the page's lasting data, whose lock keeps a
// second program off it.
fs::path profile_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share") / kova::log::kAppIdentifier; }

class GtkShell;

// What the commands hold of the window shell. It refers to the shell weakly,
// so the host (which the shell owns) never keeps the shell alive.
class ShellHandle : public AppHandle {
 public:
  explicit ShellHandle(std::weak_ptr<GtkShell> shell) : shell_(std::move(shell)) {}
  void exit(int code) override;
  void emit(std::string_view event, json::value payload) override;
  fs::path log_dir() const override { return application_log_dir(); }

 private:
  std::weak_ptr<GtkShell> shell_;
};

class GtkShell : public std::enable_shared_from_this<GtkShell> {
 public:
  explicit GtkShell(bool automation) : automation_(automation), token_(random_token()) {}

  void start(GtkApplication* app);
  void create_page();
  // After the event loop: cancel the rounds, stop and join the runtime, then
  // remove what temporary files are left.
  void shut_down();

  void emit(std::string_view event, json::value payload) {
    if (page_) page_->emit_event(event, std::move(payload));
  }
  int exit_code() const { return exit_code_; }
  void request_exit(int code);
  // A later start of the program asked for the window.
  void raise(const std::string& startup_id);

  std::shared_ptr<InstanceGuard> instance;
  // Why later starts will not find this window (see claim_instance); told
  // to the user once the window is up.
  std::string listen_failure;
  std::shared_ptr<AppHandle> handle;
  std::unique_ptr<Host> host;

 private:
  void build_window();
  void tell_listen_failure();
  WebKitWebView* create_view(WebKitWebContext* context);
  void new_page_session();
  bool intercept(const std::string& cmd, json::object& args, ReplyHandle& reply);
  // Without a page nobody can answer the quit question, so a quit passes
  // (cancelling and cleaning up as a confirmed quit does).
  bool quit_without_page();

  static void on_scheme(WebKitURISchemeRequest* request, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer);
  static gboolean on_signal(gpointer self);

  bool automation_;
  // A secret of this run that the page's own message handler puts in front
  // of every call. The script that adds it runs in the top frame only, so a
  // message posted from any other frame (whatever its source) is not a call.
  std::string token_;
  GtkApplication* app_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // One session per loaded document; main thread only.
  std::shared_ptr<PageSession> page_;
  std::uint64_t page_number_ = 0;
  bool page_loaded_ = false;
  std::shared_ptr<PageOutbox> outbox_ = std::make_shared<PageOutbox>();
  int exit_code_ = 0;
  bool exiting_ = false;
};

void ShellHandle::exit(int code) {
  if (auto shell = shell_.lock()) on_main([shell, code] { shell->request_exit(code); });
}

void ShellHandle::emit(std::string_view event, json::value payload) {
  if (auto shell = shell_.lock()) shell->emit(event, std::move(payload));
}

// A new document gets a new session: what the old page asked is answered to
// nobody (its replies, channel messages and frames go with its session), and
// the new page's call ids never meet the old page's.
void GtkShell::new_page_session() {
  const std::uint64_t number = ++page_number_;
  std::weak_ptr<GtkShell> weak = weak_from_this();
  std::weak_ptr<PageOutbox> outbox = outbox_;
  page_ = std::make_shared<PageSession>(
      *host, [outbox, number](std::string m) { if (auto o = outbox.lock()) o->deliver(number, std::move(m)); },
      kFramePrefix,
      [weak](const std::string& cmd, json::object& args, ReplyHandle& reply) {
        auto s = weak.lock();
        return s && s->intercept(cmd, args, reply);
      });
  outbox_->switch_to(number);
}

void GtkShell::on_scheme(WebKitURISchemeRequest* request, gpointer p) {
  serve_scheme_request(request, static_cast<GtkShell*>(p)->page_.get());
}

void GtkShell::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
  auto* self = static_cast<GtkShell*>(p);
  // Only the program's own page in the top frame may call commands: its
  // messages carry this run's token in front.
  if (!is_own_page(webkit_web_view_get_uri(self->view_))) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  const std::string_view call(text);
  if (call.size() > self->token_.size() && call.substr(0, self->token_.size()) == self->token_) {
    if (self->page_) self->page_->handle_call(call.substr(self->token_.size()));
  } else {
    KOVA_WARN(kova::log::kCommands, "忽略一条不是本程序页面发出的消息");
  }
  g_free(text);
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer) {
  if (t != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && t != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The window shows our own page only; nothing opens another window.
  if (t == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri)) {
    webkit_policy_decision_use(d);
  } else {
    webkit_policy_decision_ignore(d);
  }
  return TRUE;
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  auto* self = static_cast<GtkShell*>(p);
  if (self->quit_without_page()) return TRUE;
  if (on_close_requested(*self->host->state(), *self->handle)) return TRUE;
  self->request_exit(0);
  return TRUE;
}

bool GtkShell::quit_without_page() {
  if (page_loaded_ || exiting_) return false;
  KOVA_WARN(kova::log::kApp, "页面不在，退出不再询问");
  confirm_quit(*host->state(), *handle);
  return true;
}

void GtkShell::request_exit(int code) {
  if (exiting_) return;
  if (!host->state()->quit_confirmed.load(std::memory_order_acquire) && quit_without_page()) return;
  if (on_app_event_exit(*host->state(), *handle, code)) return;
  exiting_ = true;
  exit_code_ = code;
  g_application_quit(G_APPLICATION(app_));
}

gboolean GtkShell::on_key_press(GtkWidget* window, GdkEventKey* event, gpointer p) {
  return route_editing_key(window, static_cast<GtkShell*>(p)->view_, event);
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
  auto* self = static_cast<GtkShell*>(p);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
    case WEBKIT_LOAD_COMMITTED:
      // Once when the old document may still send, once when the new one
      // has replaced it: nothing of either reaches the other.
      self->new_page_session();
      break;
    case WEBKIT_LOAD_FINISHED: self->page_loaded_ = true; break;
    default: break;
  }
}

void GtkShell::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer p) {
  auto* self = static_cast<GtkShell*>(p);
  KOVA_WARN(kova::log::kApp, "页面进程已结束，重新载入页面", {"reason", std::to_string(static_cast<int>(reason))});
  self->page_loaded_ = false;
  self->new_page_session();
  if (!self->exiting_) webkit_web_view_load_uri(self->view_, kStartPage);
}

// The page is the whole program: going back, forward, stopping or reloading
// it from its context menu would only lose what it shows.
gboolean GtkShell::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        webkit_context_menu_remove(menu, item);
        break;
      default: break;
    }
  }
  g_list_free(items);
  return FALSE;
}

bool GtkShell::intercept(const std::string& cmd, json::object& args, ReplyHandle& reply) {
  if (cmd.rfind("plugin:dialog|", 0) != 0) return false;
  const std::string what = cmd.substr(14);
  auto self = shared_from_this();
  auto a = args;
  on_main([self, what, a, reply] {
    if (what == "open") {
      const char* answer = self->automation_ ? std::getenv(kAutomationFolderVariable) : nullptr;
      if (answer && *answer) {
        reply.ok(json::value(answer));
        return;
      }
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

WebKitWebView* GtkShell::create_view(WebKitWebContext* context) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::kova", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content, "kova");
  // The top frame's handler prefixes every message with the token; other
  // frames keep the plain handler, whose messages are dropped.
  const std::string script =
      "(function(){var w=window.webkit,h=w&&w.messageHandlers&&w.messageHandlers.kova;if(!h)return;"
      "var p=h.postMessage.bind(h),t='" + token_ + "';"
      "Object.defineProperty(h,'postMessage',{value:function(m){p(t+String(m));}});})();";
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, std::getenv("KOVA_DEVTOOLS") != nullptr);
  return view;
}

// The web view and its load come before the application registers and
// builds its window: the page's process (which links all of WebKit before
// it can load anything) then starts alongside the rest of the start-up.
void GtkShell::create_page() {
  new_page_session();
  // A persistent data manager keeps local storage and IndexedDB across runs.
  const auto data = (profile_data_dir() / "webkit").string();
  const auto cache = (xdg_dir("XDG_CACHE_HOME", ".cache") / kova::log::kAppIdentifier / "webkit").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(context, "kova", on_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "kova");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kova");
  if (automation_) {
    // Only under the test option: WebKitWebDriver's session drives this window.
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "KovaExport");
                       webkit_application_info_set_version(info, 0, 1, 0);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer q) -> WebKitWebView* {
                                          return static_cast<GtkShell*>(q)->view_;
                                        }),
                                        p);
                     }),
                     this);
  }

  view_ = create_view(context);
  outbox_->set_view(view_);
  g_object_ref_sink(view_);  // held until the window takes it
  g_object_unref(context);
  webkit_web_view_load_uri(view_, kStartPage);
}

void GtkShell::build_window() {
  window_ = gtk_application_window_new(app_);
  // The first size is the program's own (its side rail beside one column),
  // kept within the screen's work area (less its panels) and never below the
  // window's minimum; the layout holds at every width down to that minimum.
  GdkGeometry hints{};
  hints.min_width = 360;
  hints.min_height = 600;
  int width = 600;
  int height = 720;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    // The size is the content's; the title bar and frame come on top of it.
    constexpr int kFrameWidth = 16;
    constexpr int kFrameHeight = 64;
    if (area.width > 0) width = std::max(hints.min_width, std::min(width, area.width - kFrameWidth));
    if (area.height > 0) height = std::max(hints.min_height, std::min(height, area.height - kFrameHeight));
  }
  gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
  install_application_menu(app_, window_, view_, [this] {
    if (!quit_without_page()) on_quit_menu(*host->state(), *handle);
  });

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_object_unref(view_);  // the window holds the view from here on
  gtk_widget_show_all(window_);
  // The page is the window's content: keys go to it first, not to the menu button.
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void GtkShell::start(GtkApplication* app) {
  app_ = app;
  build_window();
  attach_log_file();  // the setup hook: the log file joins once the window exists
  tell_listen_failure();
  // A signal is the system asking the program to end (the session ends, a
  // terminal's Ctrl+C or hang-up): nobody is there to answer the quit
  // question, and a SIGKILL may follow. So it counts as a confirmed quit.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_signal, this);
}

// The rounds are cancelled and this run's temporary files removed, then the
// program exits with status 0, as after the user confirmed the quit.
gboolean GtkShell::on_signal(gpointer p) {
  auto* self = static_cast<GtkShell*>(p);
  if (!self->exiting_) {
    KOVA_INFO(kova::log::kApp, "收到系统的结束信号，按确认过的退出处理");
    confirm_quit(*self->host->state(), *self->handle);
  }
  return G_SOURCE_CONTINUE;
}

// In the log and in a message over the window: the user who starts the
// program again and sees nothing come up has been told why.
void GtkShell::tell_listen_failure() {
  if (listen_failure.empty()) return;
  KOVA_ERROR(kova::log::kApp, listen_failure);
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_OK, "%s", listen_failure.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

void GtkShell::raise(const std::string& startup_id) {
  KOVA_INFO(kova::log::kApp, "再次启动：把已经打开的窗口提到前面");
  if (!window_ || exiting_) return;  // a window still to be built shows by itself
  if (!startup_id.empty()) gtk_window_set_startup_id(GTK_WINDOW(window_), startup_id.c_str());
  gtk_window_present(GTK_WINDOW(window_));
}

void GtkShell::shut_down() {
  // A start from now on waits for this program to end instead of asking it.
  if (instance) instance->stop_listening();
  // Nothing is delivered to a page any more.
  page_.reset();
  outbox_->switch_to(++page_number_);
  if (!host) return;
  // The rounds stop at their next check; stopping and joining the runtime
  // ends every task, so no round can create a temporary file after the
  // removal that follows.
  cancel_all_jobs(*host->state());
  host.reset();
  kova::exporter::remove_live_temporary_files();
  KOVA_INFO(kova::log::kApp, "程序已退出，未完成的临时文件已清理");
}

}  // namespace

int run(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (argv[i] == kAutomationOption) automation = true;
  // The window class and the program name the desktop shows: "KovaExport".
  g_set_prgname("KovaExport");
  g_set_application_name("KovaExport");
  gdk_set_program_class("KovaExport");
  start_headless();
  auto shell = std::make_shared<GtkShell>(automation);
  // One program per profile: starting it again brings the open window to the
  // front. The toolkit's own uniqueness is not used (G_APPLICATION_NON_UNIQUE
  // below): it goes by the session bus, which programs of different profiles
  // share, and needs a bus to work at all.
  std::weak_ptr<GtkShell> weak = shell;
  auto claim = claim_instance(profile_data_dir(), [weak](const std::string& startup_id) {
    if (auto s = weak.lock()) s->raise(startup_id);
  });
  if (claim.already_running) {
    KOVA_INFO(kova::log::kApp, "KovaExport 已经在运行，这次启动只把它的窗口提到前面");
    return claim.reached ? 0 : 1;
  }
  shell->instance = std::move(claim.guard);
  shell->listen_failure = std::move(claim.listen_failure);
  shell->handle = std::make_shared<ShellHandle>(shell);
  shell->host = std::make_unique<Host>(shell->handle);
  GtkApplication* app = gtk_application_new(std::string(kova::log::kAppIdentifier).c_str(), G_APPLICATION_NON_UNIQUE);
  // The toolkit first, then the page: its process starts while the
  // application registers and builds the window.
  gtk_init(nullptr, nullptr);
  shell->create_page();
  g_signal_connect(app, "activate", G_CALLBACK(+[](GtkApplication* a, gpointer p) { static_cast<GtkShell*>(p)->start(a); }), shell.get());
  // The program takes no files: only its own name goes to the application.
  char* args[] = {argv[0], nullptr};
  g_application_run(G_APPLICATION(app), 1, args);
  shell->shut_down();
  g_object_unref(app);
  return shell->exit_code();
}

}  // namespace kova::app
