/*
 * Runs one round of an export job: marks the job as running, hands the paths to run_export, then
 * stores the results and the final state. A guard armed before the export ends the round when that
 * path is left early, by an exception or an incomplete outcome.
 */
#include "kova_export/round.hpp"

#include "kova_log/logging.hpp"
#include "kova_export/events.hpp"

namespace kova::exporter {

RoundGuard::~RoundGuard() {
  if (disarmed_) return;
  EarlyEnd end;
  // Without a job there are no stored results to send, but the Failed finish still goes out.
  if (job_) end = job_->with([](JobRecord& r) { return complete_round_early(r); });
  for (const auto& r : end.stored) channel_.send(event::FileDone{job_id_, r});
  channel_.send(event::Finished{job_id_, RunState::Failed, ExportSummary{}, std::move(end.snapshot)});
  if (on_end_) on_end_();
}

boost::asio::awaitable<void> run_round(RoundContext ctx) {
  ChannelExportSink sink(ctx.job_id, ctx.job, ctx.channel, ctx.clock);
  ChannelConflictAsker asker(ctx.job_id, ctx.handle.cancel, ctx.handle.pending_conflict, ctx.channel);
  const auto policy = ctx.policy.value_or(ConflictPolicy::Ask);
  ConflictResolver resolver{&asker, policy};
  ResultsLedger ledger(ctx.paths.size());

  ExportOptions options;
  options.blocking = ctx.blocking;
  options.published_by_job = ctx.job->with([](JobRecord& r) {
    r.attempts += 1;
    r.last_state = RunState::Running;
    return published_names(r);
  });

  RoundGuard guard(ctx.job_id, ctx.job, ctx.channel, ctx.on_end);
  auto outcome = co_await run_export(*ctx.source, ctx.destination, ledger, ctx.paths, resolver, ctx.handle.cancel,
                                     sink, std::move(options));
  if (!outcome) {
    KOVA_ERROR(log::kCommands, "导出结果不完整", {"error", outcome.error().text()});
    co_return;  // the guard completes the round
  }
  for (const auto& r : ledger.results()) ctx.handle.results->with([&](std::vector<FileResult>& v) { v.push_back(r); });
  ctx.job->with([&](JobRecord& r) { r.last_state = ledger.state(); });
  // Disarmed after the results and state are stored, so an exception while storing them still ends
  // the round through the guard. From here on the guard no longer calls on_end, so the next line
  // does.
  guard.disarm();
  if (ctx.on_end) ctx.on_end();
}

}  // namespace kova::exporter
