// The round's sink and asker, and the sending of a written message.

#include "kova_export/events.hpp"

#include "kova_export/json.hpp"

namespace kova::exporter {

void send_export_event(const EventChannel& channel, const ExportEvent& e) {
  // With an empty channel the event is dropped before any JSON is built.
  if (channel) channel(export_event_json(e));
}

ExportChannel::ExportChannel(EventChannel out) {
  if (out) to_ = [out = std::move(out)](ExportEvent e) { send_export_event(out, e); };
}

ChannelExportSink::ChannelExportSink(std::string job_id, SharedJobRecord job, ExportChannel channel, Clock clock)
    : job_id_(std::move(job_id)), job_(std::move(job)), channel_(std::move(channel)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

void ChannelExportSink::started(std::uint64_t total) { channel_.send(event::Started{job_id_, total}); }

void ChannelExportSink::progress(std::uint64_t completed, std::uint64_t total, const std::string& current_file,
                                 std::uint64_t bytes_transferred, std::uint64_t file_bytes) {
  {
    std::lock_guard lock(progress_mutex_);
    auto now = clock_();
    if (last_progress_ && (now < *last_progress_ || now - *last_progress_ < kProgressInterval)) return;
    last_progress_ = now;
  }
  channel_.send(event::Progress{job_id_, completed, total, current_file, bytes_transferred, file_bytes});
}

void ChannelExportSink::file_done(const FileResult& result) {
  if (job_) job_->with([&](JobRecord& r) { (void)job_record_result(r, result); });
  channel_.send(event::FileDone{job_id_, result});
}

void ChannelExportSink::finished(RunState state, const ExportSummary& summary) {
  JobSnapshot snap;
  if (job_) {
    snap = job_->with([&](JobRecord& r) {
      r.last_state = state;
      return job_snapshot(r);
    });
  }
  channel_.send(event::Finished{job_id_, state, summary, std::move(snap)});
}

boost::asio::awaitable<ConflictAnswer> ChannelConflictAsker::ask(ConflictRequest request) {
  auto [sender, receiver] = make_oneshot<ConflictAnswer>();
  {
    // An older sender still in the slot is dropped here; its wait, if any,
    // ends with Cancel (resumed by a post, never inline).
    std::optional<ConflictSender> old;
    slot_->with([&](std::optional<ConflictSender>& s) {
      old = std::move(s);
      s = std::move(sender);
    });
  }
  // Only now can an answer be taken from the slot.
  channel_.send(event::Conflict{job_id_, std::move(request.camera_file_name), std::move(request.target_path)});
  // Arguments of an awaited call are named first: g++ 12 mishandles
  // temporaries of class type inside a co_await expression.
  std::optional<CancelToken> cancel = cancel_;
  auto answer = co_await receiver.receive(std::move(cancel));
  co_return answer.value_or(ConflictAnswer::Cancel);
}

}  // namespace kova::exporter
