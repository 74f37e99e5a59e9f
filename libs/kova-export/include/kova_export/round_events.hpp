#pragma once
// The messages of one round on their way to the page that follows its job.
// The page's document can be replaced while the round runs (a reload, a web
// process that crashed); the page that comes back then takes the round over:
// it is told what stands (through `take_over`) and gets every later message.
// A round's messages come from its one task, one after the other; they stay
// typed on this path and are written only when they leave.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "kova_export/events.hpp"
#include "kova_export/job_model.hpp"

namespace kova::exporter {

// The same-name question the round waits on, as the conflict message gave it.
struct PendingQuestion {
  std::string camera_file_name;
  std::string target_path;
};

class RoundEvents {
 public:
  // The channel of the command that started the round; before it runs.
  void bind(EventChannel channel);

  // One message of the round. The finished message is held back until
  // `end`, so that a command sent in answer to it (a retry, a resume)
  // already finds the round ended and its results in place.
  void send(ExportEvent message);

  // The round's end is booked; a held finished message leaves now.
  void end();

  struct Takeover {
    bool ended = false;                       // nothing was taken over: the round has ended
    std::optional<PendingQuestion> question;  // the conflict message last sent and not yet followed by its file's end
  };
  // From now on the round's messages go to `channel`. `look` runs while no
  // message can leave, so what it reads of the job (its record, its slot)
  // and the messages the new channel gets next leave no gap between them.
  Takeover take_over(EventChannel channel, const std::function<void()>& look);

 private:
  std::mutex mutex_;
  EventChannel channel_;
  bool ended_ = false;
  std::optional<event::Finished> held_;
  std::optional<PendingQuestion> question_;
};

// What a page that comes back is told of the newest job.
struct JobAttachment {
  std::string job_id;
  bool running = false;                     // a round runs, and its messages now go to the page
  std::optional<RunState> state;            // how the last round ended; none while one runs
  JobSnapshot job;
  std::optional<PendingQuestion> conflict;  // the question the running round waits on
  ExportTarget target;
  std::string camera_udn;  // the camera the job's files are on; empty when not known
};

}  // namespace kova::exporter
