#pragma once
// The one writer of the export's JSON: the job model's records, the messages
// of a round and of a deletion run ({"event": name, "data": {...}}), and the
// replies that carry the same records. Keys stand in the order of each
// record's fields. Kept apart from the records so that only the code writing
// JSON pays for the JSON headers.

#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "kova_export/delete.hpp"
#include "kova_export/events.hpp"
#include "kova_export/job_model.hpp"
#include "kova_export/round_events.hpp"

namespace kova::exporter {

boost::json::object file_result_json(const FileResult& r);
boost::json::array file_results_json(const std::vector<FileResult>& rs);
boost::json::object snapshot_json(const JobSnapshot& s);

// The messages as the progress channels carry them.
boost::json::value export_event_json(const ExportEvent& e);
boost::json::value delete_event_json(const DeleteEvent& e);

// {"jobId": id}: the reply of a command that started a round.
boost::json::object job_id_json(std::string_view job_id);
// The reply to a page that comes back.
boost::json::object attachment_json(const JobAttachment& a);

}  // namespace kova::exporter
