// The outbox into the page and the kova:// scheme handler.

#include "page_outbox.hpp"

#include <cstdlib>

#include "assets.hpp"
#include "ipc.hpp"
#include "main_thread.hpp"

namespace kova::app {

void PageOutbox::deliver(std::uint64_t page, std::string message) {
  // Called in send order under the page session's lock; one queue and one
  // idle drain keep that order on the way into the page.
  std::lock_guard lock(mutex_);
  queue_.emplace_back(page, std::move(message));
  if (drain_scheduled_) return;
  drain_scheduled_ = true;
  on_main([self = shared_from_this()] { self->drain(); });
}

void PageOutbox::switch_to(std::uint64_t page) {
  current_ = page;
  std::lock_guard lock(mutex_);
  std::erase_if(queue_, [page](const auto& m) { return m.first != page; });
}

void PageOutbox::drain() {
  std::deque<std::pair<std::uint64_t, std::string>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
    drain_scheduled_ = false;
  }
  if (!view_ || batch.empty()) return;
  // The page runs the continuations of a settled call only once the script
  // that settled it has ended. So a reply ends its script: what was sent
  // after it reaches the page after the code awaiting the reply has run, as
  // it was sent. Messages that settle no call share one script.
  const std::string head = "(function(d){if(!d)return;";
  const std::string tail = "})(window.__kovaIpc);";
  std::string script;
  auto flush = [&] {
    if (script.empty()) return;
    script += tail;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    script.clear();
  };
  for (const auto& [page, m] : batch) {
    if (page != current_) continue;  // written for a page that is gone
    if (script.empty()) script = head;
    script += "d(" + m + ");";
    if (m.rfind(R"({"id":)", 0) == 0) flush();
  }
  flush();
}

namespace {

void finish_with_bytes(WebKitURISchemeRequest* request, const void* data, std::size_t size, const char* mime) {
  GBytes* bytes = g_bytes_new(data, size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), mime);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void serve_scheme_request(WebKitURISchemeRequest* request, PageSession* page) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.rfind("/__frame/", 0) == 0) {
    const auto n = std::strtoull(path.c_str() + 9, nullptr, 10);
    if (auto frame = page ? page->take_frame(n) : std::nullopt) {
      finish_with_bytes(request, frame->data(), frame->size(), "application/octet-stream");
      return;
    }
  } else if (auto asset = find_asset(path)) {
    finish_with_bytes(request, asset->bytes.data(), asset->bytes.size(), asset->mime.c_str());
    return;
  }
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace kova::app
