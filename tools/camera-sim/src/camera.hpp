#pragma once
// The camera's side of the control API, free of any networking: a request
// (method, target, a few headers) goes in, a reply (status, headers, body made
// of memory and file slices) comes out. The HTTP server feeds it and sends
// what it answers; long polls are held by the server, which asks for the
// camera's changes until there are some.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "card.hpp"
#include "media.hpp"

namespace camsim {

// A piece of a reply body: bytes in memory, or a run of bytes of an open file.
struct Segment {
  std::string memory;
  std::shared_ptr<File> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;

  std::uint64_t size() const { return file ? length : memory.size(); }
};

struct Reply {
  unsigned status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<Segment> body;
  // Set on a long poll: the server holds the request and asks for the
  // changes of this API version until there are some or the hold is released.
  std::optional<std::string> hold_version;

  std::uint64_t length() const;
  // The body as one text (reads file slices); used to corrupt a JSON reply.
  std::string flatten() const;
};

struct Request {
  std::string method;  // upper case
  std::string target;  // path and query as sent
  std::string host;    // the Host header, used to write full URLs
  std::optional<std::string> range;
  std::string body;
};

struct CameraOptions {
  bool api_v100 = false;
  std::string base_url;  // http://host:port, for URLs when a request has no Host
};

class Camera {
 public:
  Camera(std::shared_ptr<Card> card, CameraOptions options);

  Reply handle(const Request& request);

  // The changes since the last event answer, for a long poll held by the
  // server; absent while nothing changed.
  std::optional<Reply> pending_events(const std::string& version, const std::string& host);
  // An event answer that reports nothing, for a hold that ended empty.
  static Reply empty_events();
  // Bumped by a DELETE of the event endpoint: every held long poll ends.
  std::uint64_t release_generation() const { return release_.load(); }

  std::string description_xml(const std::string& host) const;
  std::string udn() const;
  const CameraOptions& options() const { return options_; }

 private:
  struct Endpoint {
    std::string version;
    std::string name;
    bool get = false, post = false, put = false, del = false;
  };

  bool url_form(const std::string& version) const;
  std::string contents_version(const std::string& version) const;
  std::string content_ref(const std::string& version, const std::string& host, const std::string& relative) const;
  std::string device(const char* key) const;

  Reply api_list(const std::string& host) const;
  Reply device_information() const;
  Reply battery() const;
  boost::json::object battery_json() const;
  boost::json::object storage_json(const std::string& version, const std::string& host, const std::string& storage) const;
  boost::json::value current_storage_json(const std::string& version, const std::string& host) const;
  Reply storage_list(const std::string& version, const std::string& host) const;
  Reply current_storage(const std::string& version, const std::string& host) const;
  Reply datetime(const Request& r);
  Reply events(const std::string& version, const std::string& host, bool only_changes, bool* changed);
  Reply contents(const Request& r, const std::string& version, const std::vector<std::string>& rest,
                 const std::string& query);
  Reply file_get(const Request& r, const CardFile& f, const std::string& kind);
  Reply file_delete(const CardFile& f);

  std::shared_ptr<Card> card_;
  CameraOptions options_;
  std::vector<Endpoint> endpoints_;

  std::mutex events_mutex_;
  Snapshot last_;
  bool first_poll_ = true;
  std::string last_battery_;
  std::atomic<std::uint64_t> release_{0};

  std::mutex clock_mutex_;
  std::optional<boost::json::object> clock_;  // set by a PUT of the clock
};

}  // namespace camsim
