#pragma once
// Files the user takes away (the exported log, the diagnostic report, the
// tip-code image): where they go, the time stamp in their names, and how
// they are written. Errors are the texts the commands show.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "kova_base/result.hpp"

namespace kova::log {

inline constexpr std::string_view kNoSaveFolder = "找不到可写的保存位置";
inline constexpr std::string_view kNothingToExport = "还没有日志可导出（这一次运行还没有日志）";
inline constexpr std::string_view kExportSeparator = "===== 以上是较早的一份日志 =====\n";
inline constexpr std::string_view kPathWithNul = "保存路径里不能有空字符";

// Downloads under the home folder (USERPROFILE when set, else HOME) when it is
// a directory, else the home folder; none when neither is set or the chosen
// one is empty.
std::optional<std::filesystem::path> save_folder();

// 2025-01-02T03:04:05Z, UTC, whole seconds; a clock before 1970 counts as 0.
std::string utc_timestamp();
std::string utc_timestamp_at(std::int64_t unix_seconds);
// The time stamp with every ":" replaced by "-".
std::string file_name_timestamp(std::string_view timestamp);
// kova-export-日志-2025-01-02T03-04-05Z.log
std::string log_export_file_name();

// Writes `bytes` to `path` through a temporary file in the same folder and a
// rename, so the file is either the old one or the complete new one. `path`
// must be absolute, hold no NUL byte (the system would read it only up to
// the NUL: another file) and name a file in an existing folder; otherwise
// nothing is written. Success: the path as text; failure: the error's text.
kova::Result<std::string, std::string> write_export_file(const std::filesystem::path& path,
                                                          std::string_view bytes);

// The exported log: `kova.log.1`, the separator line when it is not empty and
// `kova.log` exists, then `kova.log`. Fails when a file cannot be read
// (missing counts as empty) or when both are empty.
kova::Result<std::string, std::string> log_export_content(const std::filesystem::path& log_dir);

// The whole log export: the content of `log_dir`, written to `path` when the
// caller named one, else to the save folder under log_export_file_name().
// Returns the path written. Nothing is written when any step fails.
kova::Result<std::string, std::string> save_log_export(const std::filesystem::path& log_dir,
                                                        const std::optional<std::string>& path);

// The reply of the save commands: {"path":"..."}.
boost::json::object saved_path_json(std::string_view path);

}  // namespace kova::log
