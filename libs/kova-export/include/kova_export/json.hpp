#pragma once
// JSON forms of the job model, keys in the order of each record's fields.
// Kept apart from job_model.hpp so that only the code writing JSON pays for
// the JSON headers.

#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "kova_export/job_model.hpp"

namespace kova::exporter {

boost::json::object file_result_json(const FileResult& r);
boost::json::array file_results_json(const std::vector<FileResult>& rs);
boost::json::object snapshot_json(const JobSnapshot& s);

// The one shape of every export and deletion message on a progress channel:
// {"event": name, "data": {...}}.
boost::json::value channel_message(std::string_view event, boost::json::object data);

}  // namespace kova::exporter
