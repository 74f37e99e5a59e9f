#pragma once
// The two ways between the backend and the page's document in the web view:
// the outbox, through which every message for the page leaves in send order,
// and the kova:// scheme, which serves the built-in assets and the bytes of
// image replies.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace kova::app {

class PageSession;

class PageOutbox : public std::enable_shared_from_this<PageOutbox> {
 public:
  // The view the messages are run in; main thread.
  void set_view(WebKitWebView* view) { view_ = view; }
  // From any thread, in send order: a message written for the page numbered `page`.
  void deliver(std::uint64_t page, std::string message);
  // Main thread: from now on only the messages of `page` reach the view.
  void switch_to(std::uint64_t page);

 private:
  void drain();

  WebKitWebView* view_ = nullptr;
  std::uint64_t current_ = 0;  // main thread
  std::mutex mutex_;
  std::deque<std::pair<std::uint64_t, std::string>> queue_;
  bool drain_scheduled_ = false;
};

// Answers one kova:// request: a frame of `page` under /__frame/N, else the
// built-in asset of that path, else "not found".
void serve_scheme_request(WebKitURISchemeRequest* request, PageSession* page);

}  // namespace kova::app
