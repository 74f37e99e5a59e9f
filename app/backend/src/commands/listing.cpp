/*
 * Answers three listing commands for the camera's storage: the number of entries, one page of
 * them, or the whole directory gathered page by page. Each command first turns the optional
 * storage and directory into a ListingTarget, which holds the client, the camera's endpoint list
 * and the checked URL. The list or count requests then run through the busy retry against that
 * target. Their failures go through classify_listing_error, which needs the target because it may
 * ask the camera which storages exist. Paths pass the plausibility filter only after paging has
 * finished, just before they become entries.
 */
#include "commands/listing.hpp"

#include <algorithm>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "commands/reply_with.hpp"
#include "commands/registry.hpp"
#include "kova_log/logging.hpp"
#include "kova_ccapi/contents.hpp"
#include "kova_ccapi/device.hpp"
#include "kova_ccapi/retry.hpp"
#include "router.hpp"
#include "state.hpp"

namespace kova::app {

namespace asio = boost::asio;
namespace json = boost::json;
using ccapi::CameraError;

namespace {

// Gives a problem found on this side the shape of a camera error, with status 0, so it takes the
// same route as the camera's own failures. Being neither ConnectionLost nor NotFound, it is
// reported as ListFailed.
CameraError local_error(std::string text) { return CameraError::protocol(0, std::move(text)); }

// For failures that happen while the target is still being built, when classify_listing_error has
// nothing to work on yet. Only a lost connection is told apart.
AppError listing_setup_error(const CameraError& e) {
  return app_error(e.is(CameraError::Kind::ConnectionLost) ? AppErrorKind::ConnectionFailed : AppErrorKind::ListFailed,
                   e.display());
}

// Boost.JSON parses an integer that fits a signed 64-bit value as int64 and uses uint64 only above
// that, so both forms must be accepted. For example 120 arrives as int64 and gives 120, while -1,
// 12.0, "12", null and a missing key all give no value.
std::optional<std::uint64_t> as_uint(const json::value* v) {
  if (!v) return std::nullopt;
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return std::nullopt;
}

// The entry count is required and the page count is optional: {"contentsnumber":250} gives 250
// entries and 0 pages, so 0 can also mean that the camera did not say. A document that is not an
// object fails like one without the count, which is why `obj` can be dereferenced once `number`
// holds a value.
ccapi::CameraResult<ContentsNumberDto> parse_contents_number(std::string_view text) {
  boost::system::error_code ec;
  json::value doc = json::parse(text, ec);
  if (ec) return kova::fail(local_error(fmt::format("条目数返回非法 JSON：{}", ec.message())));
  const auto* obj = doc.if_object();
  auto number = obj ? as_uint(obj->if_contains("contentsnumber")) : std::nullopt;
  if (!number) return kova::fail(local_error("条目数返回缺少 contentsnumber"));
  return ContentsNumberDto{*number, as_uint(obj->if_contains("pagenumber")).value_or(0)};
}

std::string page_query(std::uint64_t page) { return fmt::format("kind=list&page={}", page); }

// One page through the busy retry, parsed; its body holds at most `max_body` bytes.
asio::awaitable<ccapi::CameraResult<std::vector<std::string>>> read_page(const ccapi::CameraClient& client,
                                                                         const std::string& url, std::uint64_t page,
                                                                         std::string_view op,
                                                                         std::size_t max_body = ccapi::kMaxBodyBytes,
                                                                         std::uint64_t* body_bytes = nullptr) {
  const ccapi::RetryPolicy policy{std::string(op), 2};
  auto r = co_await ccapi::with_retry(policy,
                                      [&] { return ccapi::get_limited(client, url, max_body, page_query(page)); });
  if (!r) co_return kova::fail(std::move(r).error());
  // Counts the raw body, before utf8_lossy can change its length. It is written only when the
  // request succeeded, even if parsing then fails; after a failed request the caller's value stays
  // untouched.
  if (body_bytes) *body_bytes = r->body.size();
  co_return ccapi::parse_contents_list(ccapi::utf8_lossy(r->body));
}

// The listed entries the page gets: a bad entry is left out.
std::vector<ContentEntryDto> entries_of(std::vector<std::string> paths) {
  drop_implausible_paths(paths);
  return content_entries_from_paths(std::move(paths));
}

// The shift by 20 turns bytes into MiB, so 16777216 would print as 16.
CameraError listing_too_large() {
  return local_error(fmt::format("整份目录过大：超过 {} 条或 {} MiB", kMaxListingEntries, kMaxListingBytes >> 20));
}

}  // namespace

// Removes the bad paths in place, keeps the order of the rest and returns how many went. One
// warning covers them all, with the count and the longest dropped size instead of the paths: if
// entries of 5000 and 9000 bytes are dropped, it logs 2 and 9000.
std::size_t drop_implausible_paths(std::vector<std::string>& paths) {
  std::size_t longest = 0;
  const auto dropped = std::erase_if(paths, [&](const std::string& p) {
    if (ccapi::plausible_content_path(p)) return false;
    longest = std::max(longest, p.size());
    return true;
  });
  if (dropped > 0) KOVA_WARN(log::kCommands, "列举结果里有超出常理的路径，已略去", {"count", dropped}, {"bytes", longest});
  return dropped;
}

asio::awaitable<kova::Result<ListingTarget, AppError>> resolve_listing_url(std::shared_ptr<AppState> state,
                                                                           std::optional<std::string> storage,
                                                                           std::optional<std::string> directory) {
  auto sc = session_client(*state);
  if (!sc) co_return kova::fail(std::move(sc).error());
  // The storage chosen in the state is only a fallback for a missing argument. It may be absent
  // too, and then the camera is asked for its current storage below.
  if (!storage) storage = selected_storage(*state);
  // Fetched even when `directory` turns out to be a complete path, because the target carries the
  // list on to classify_listing_error.
  auto list = co_await ccapi::fetch_api_list(state->api_list_cache, sc->client);
  if (!list) co_return kova::fail(listing_setup_error(list.error()));

  ListingTarget target{sc->client, std::move(list).value(), {}};
  // A directory that is itself a full API path decides the URL alone, and the storage is ignored.
  // Otherwise it is joined to a base taken from the storage.
  std::optional<std::string> url = directory ? ccapi::normalize_ccapi_path(*directory) : std::nullopt;
  if (!url) {
    // The base is, in this order, a storage given as a full API path, a storage name placed under
    // the contents endpoint, or the camera's current storage. With contents at /ccapi/x/contents,
    // the name "sd" gives /ccapi/x/contents/sd.
    std::optional<std::string> base = storage ? ccapi::normalize_ccapi_path(*storage) : std::nullopt;
    if (!base) {
      auto contents = ccapi::lookup_endpoint(target.list, "contents");
      if (!contents) co_return kova::fail(listing_setup_error(local_error("相机未公布 contents 端点")));
      if (storage) {
        base = *contents + "/" + *storage;
      } else {
        auto current_ep = ccapi::lookup_endpoint(target.list, "currentstorage");
        if (!current_ep)
          co_return kova::fail(listing_setup_error(local_error("相机未公布 currentstorage 端点，无法确定当前介质")));
        auto r = co_await ccapi::get(target.client, *current_ep);
        if (!r) co_return kova::fail(listing_setup_error(r.error()));
        auto current = ccapi::parse_current_storage(ccapi::utf8_lossy(r->body));
        if (!current) co_return kova::fail(listing_setup_error(current.error()));
        // The camera may state its current storage as a full path or as one relative to the
        // contents endpoint; only the relative form gets the prefix.
        base = current->path.starts_with("/ccapi") ? current->path : *contents + "/" + current->path;
      }
    }
    url = directory ? ccapi::join_path(std::move(*base), *directory) : std::move(*base);
  }
  // The storage and the directory come from the front end: the target they
  // make must stay one plain request path.
  if (auto checked = ccapi::check_request_path(*url, false); !checked)
    co_return kova::fail(app_error(AppErrorKind::ListFailed, checked.error().display()));
  target.url = std::move(*url);
  co_return target;
}

// Chooses the error kind the front end sees, while the text stays that of the original error. A
// lost connection maps directly. A NotFound costs one more request, to learn whether the storage
// itself is gone, and becomes UnknownStorage only when the camera's storage list was read and
// lacks it. A failure of that extra request is not reported; the kind then stays ListFailed.
asio::awaitable<AppError> classify_listing_error(const ListingTarget& target, std::string_view op,
                                                 const CameraError& error) {
  AppErrorKind kind = AppErrorKind::ListFailed;
  if (error.is(CameraError::Kind::ConnectionLost)) {
    kind = AppErrorKind::ConnectionFailed;
  } else if (error.is(CameraError::Kind::NotFound)) {
    auto contents = ccapi::lookup_endpoint(target.list, "contents");
    auto storage_ep = ccapi::lookup_endpoint(target.list, "storage");
    if (contents && storage_ep) {
      auto segment = ccapi::segment_after_prefix(target.url, *contents);
      auto r = co_await ccapi::get(target.client, *storage_ep);
      auto storages = r ? ccapi::parse_storage_list(ccapi::utf8_lossy(r->body))
                        : ccapi::CameraResult<std::vector<ccapi::StorageEntry>>(kova::fail(r.error()));
      if (storages && segment) {
        bool listed = false;
        for (const auto& s : *storages) {
          // A storage matches by its name or by the segment its own path has under contents.
          // `segment` holds a value here, so a path outside contents, which yields none, cannot
          // match by accident.
          if (s.name == *segment || ccapi::segment_after_prefix(s.path, *contents) == segment) {
            listed = true;
            break;
          }
        }
        if (!listed) kind = AppErrorKind::UnknownStorage;
      }
    }
  }
  const std::string text = error.display();
  KOVA_WARN(log::kCommands, "列举失败", {"op", op}, {"kind", log::Display{std::string(kind_name(kind))}},
            {"error", log::Display{text}});
  co_return app_error(kind, text);
}

asio::awaitable<kova::Result<ContentsNumberDto, AppError>> contents_number(std::shared_ptr<AppState> state,
                                                                           std::optional<std::string> storage,
                                                                           std::optional<std::string> directory) {
  auto target = co_await resolve_listing_url(state, std::move(storage), std::move(directory));
  if (!target) co_return kova::fail(std::move(target).error());
  const auto& t = target.value();
  const ccapi::RetryPolicy policy{"number_of", 2};
  auto r = co_await ccapi::with_retry(policy,
                                      [&] { return ccapi::get(t.client, t.url, "kind=number"); });
  // A failed request and an unreadable answer are folded into one result, so the single check
  // below classifies both.
  auto parsed = r ? parse_contents_number(ccapi::utf8_lossy(r->body))
                  : ccapi::CameraResult<ContentsNumberDto>(kova::fail(r.error()));
  if (!parsed) co_return kova::fail(co_await classify_listing_error(t, "number", parsed.error()));
  KOVA_INFO(log::kCommands, "取目录条目数完成", {"items", parsed->contents_number}, {"pages", parsed->page_number});
  co_return parsed.value();
}

asio::awaitable<EntriesResult> list_contents_page(std::shared_ptr<AppState> state, std::optional<std::string> storage,
                                                  std::optional<std::string> directory, std::uint64_t page) {
  auto target = co_await resolve_listing_url(state, std::move(storage), std::move(directory));
  if (!target) co_return kova::fail(std::move(target).error());
  const auto& t = target.value();
  // Checked only after the target is resolved, since the classification needs one; a missing
  // session is therefore reported before a bad page number. Page numbers start at 1, and no page
  // is requested for 0 or for anything above kMaxPages.
  if (page < 1 || page > kMaxPages) {
    const auto e = local_error(fmt::format("列举页码越界：{}（允许 1..={}）", page, kMaxPages));
    co_return kova::fail(co_await classify_listing_error(t, "list_page", e));
  }
  auto paths = co_await read_page(t.client, t.url, page, "list_page");
  if (!paths) co_return kova::fail(co_await classify_listing_error(t, "list_page", paths.error()));
  // Counts the paths as the camera listed them, so the reply can hold fewer once implausible ones
  // are left out.
  KOVA_INFO(log::kCommands, "列举一页完成", {"page", page}, {"items", paths->size()});
  co_return entries_of(std::move(paths).value());
}

asio::awaitable<EntriesResult> list_contents(std::shared_ptr<AppState> state, std::optional<std::string> storage,
                                             std::optional<std::string> directory) {
  auto target = co_await resolve_listing_url(state, std::move(storage), std::move(directory));
  if (!target) co_return kova::fail(std::move(target).error());
  const auto& t = target.value();
  std::vector<std::string> all;
  std::uint64_t gathered = 0;  // bytes of the page bodies read so far
  // The paths gathered so far are dropped before the error is classified
  // (which may ask the camera once more), not when the command ends.
  auto failed = [&](const CameraError& e) -> asio::awaitable<EntriesResult> {
    // Swapping with an empty temporary frees the memory at once, whereas clear() would keep the
    // capacity.
    std::vector<std::string>().swap(all);
    co_return kova::fail(co_await classify_listing_error(t, "list_all", e));
  };
  for (std::uint64_t page = 1;; ++page) {
    // A page may take what the whole listing has left, and one byte more to
    // tell a page that fills it exactly from one that overflows it.
    const std::uint64_t left = kMaxListingBytes - gathered;
    std::uint64_t body = 0;
    // With a limit of 100 bytes and 90 gathered, `left` is 10 and the page may take 11. A body of
    // 10 fits, one of 11 is read but brings the sum to 101 and is refused below, and one of 12
    // already fails in the read. `left` cannot wrap, because a sum past the limit ends the loop.
    auto paths = co_await read_page(t.client, t.url, page, "list_all", static_cast<std::size_t>(left + 1), &body);
    if (!paths) {
      // The read limit stands for what remains of the whole listing, so hitting it is reported as
      // the listing being too large, not as a failed page.
      if (ccapi::is_body_too_large(paths.error())) co_return co_await failed(listing_too_large());
      co_return co_await failed(paths.error());
    }
    gathered += body;
    // Tested before the page is appended, so `all` never grows past kMaxListingEntries.
    if (gathered > kMaxListingBytes || all.size() + paths->size() > kMaxListingEntries)
      co_return co_await failed(listing_too_large());
    // Must be worked out before the next statement moves the paths away. A short page marks the
    // end: if a full page were 100, 250 entries would take pages of 100, 100 and 50, while 200
    // would need a third, empty page to show the end. The unfiltered size is used, so dropped
    // entries cannot make a full page look short.
    const bool full = paths->size() >= kFullPage;
    if (all.empty()) all = std::move(paths).value();
    else all.insert(all.end(), std::make_move_iterator(paths->begin()), std::make_move_iterator(paths->end()));
    if (!full) break;
    // Reached only after a full page, so a listing whose short page is number kMaxPages still
    // succeeds. A full one there fails the command instead of returning a listing cut off without
    // notice.
    if (page == kMaxPages) co_return co_await failed(local_error(fmt::format("列举页数超过上限（{} 页）", kMaxPages)));
  }
  KOVA_INFO(log::kCommands, "列举整份目录完成", {"items", all.size()});
  co_return entries_of(std::move(all));
}

namespace {

// Both fields are optional; with neither given, the listing starts at the selected storage or else
// the camera's current one.
struct ListingArgs {
  std::optional<std::string> storage;
  std::optional<std::string> directory;
};

// Does not check for failure itself: the caller must call reject_if_failed before using the
// values.
ListingArgs read_listing_args(ArgReader& args) {
  ListingArgs a;
  a.storage = args.opt_text("storage");
  a.directory = args.opt_text("directory");
  return a;
}

}  // namespace

asio::awaitable<void> contents_number_command(Call call) {
  ArgReader args(call);
  auto a = read_listing_args(args);
  if (args.reject_if_failed()) co_return;
  reply_with(call.reply, co_await contents_number(call.state, std::move(a.storage), std::move(a.directory)));
}

// The page is read before the single rejection check, so that check covers all three arguments.
// Its range is tested later, in list_contents_page.
asio::awaitable<void> list_contents_page_command(Call call) {
  ArgReader args(call);
  auto a = read_listing_args(args);
  auto page = args.uint("page");
  if (args.reject_if_failed()) co_return;
  reply_with(call.reply, co_await list_contents_page(call.state, std::move(a.storage), std::move(a.directory), page));
}

asio::awaitable<void> list_contents_command(Call call) {
  ArgReader args(call);
  auto a = read_listing_args(args);
  if (args.reject_if_failed()) co_return;
  reply_with(call.reply, co_await list_contents(call.state, std::move(a.storage), std::move(a.directory)));
}

}  // namespace kova::app
