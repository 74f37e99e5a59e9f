// kova_bench_startup_floor: the least a program on this toolkit does before
// its page can call it. GTK starts, a web view loads a one-line page whose
// first script posts one message, and a window shows the view; on that
// message the program prints the wall clock and ends:
//   first message at <nanoseconds since the epoch>
// bench/startup.sh starts it and the program alternately and compares the
// times from start to first call: what the program needs beyond this is its own.

#include <cstdio>
#include <ctime>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kPage = "<!doctype html><script>webkit.messageHandlers.floor.postMessage('ready')</script>";

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::fprintf(stderr, "first message at %lld\n",
               static_cast<long long>(now.tv_sec) * 1000000000LL + static_cast<long long>(now.tv_nsec));
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // The page first, as the program does: its process starts while the window is built.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "floor");
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 720);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
