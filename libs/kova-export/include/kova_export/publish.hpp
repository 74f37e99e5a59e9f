#pragma once
// Temporary files in the target folder and their publishing: a file is
// written under ".kova-part-" plus 6 random characters, made durable, then
// moved to its final name. A temporary file that is not published is removed
// by its owner; the ones still alive can be removed at quit.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "kova_base/result.hpp"

namespace kova::exporter {

inline constexpr std::string_view kTempPrefix = ".kova-part-";
inline constexpr std::size_t kTempNameAttempts = 65536;

bool is_temporary_name(std::string_view name) noexcept;
// `dir` + "/" + `name`, without doubling a trailing "/" of `dir`.
std::string path_in_folder(const std::string& dir, std::string_view name);

enum class PublishMode : std::uint8_t {
  NoReplace,  // fails when something stands under the final name, however late it appeared
  Replace,    // replaces a file of the final name
};

struct PublishError {
  enum class Kind : std::uint8_t {
    Exists,      // NoReplace: the final name is taken; nothing was changed
    Failed,      // the move failed; nothing was changed
    SyncFailed,  // making the data or the folder durable failed
  };
  Kind kind = Kind::Failed;
  int err = 0;
  // SyncFailed after a Replace move: the new file stands under the final name
  // but could not be made durable. In every other case nothing new stands there.
  bool replaced = false;
};

class TempFile {
 public:
  // Creates the file exclusively (mode 0666 less the umask) in `dir`, which
  // must be an absolute path. The error is an errno value.
  static Result<TempFile, int> create(const std::string& dir);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  ~TempFile();  // removes the file unless it was published

  const std::string& path() const noexcept { return path_; }

  // Writes every byte, retrying interrupted writes. A write that accepts no
  // bytes fails with ENOSPC.
  Result<void, int> write_all(const std::uint8_t* data, std::size_t size);

  // Flushes the data to the device, moves the file to `final_path` (in the
  // same folder) and flushes the folder. On any error the temporary file is
  // removed, and after a NoReplace move the new file is removed too, so
  // nothing new stands in the folder.
  Result<void, PublishError> publish(const std::string& final_path, PublishMode mode);

  // Removes the file now (when still there and still ours).
  void discard();

 private:
  TempFile() = default;
  std::string dir_;
  std::string path_;
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// Removes every temporary file of this process that is still alive (not yet
// published or removed), for quitting. Never removes a file it did not create.
void remove_live_temporary_files();
// The paths of the live temporary files (for diagnostics and tests).
std::vector<std::string> live_temporary_files();

// Whether the folder takes a name in another case for the same file (exFAT
// and FAT do): a temporary file is made there and looked up with the case of
// its letters swapped, then removed. The error is an errno value (the file
// could not be made).
Result<bool, int> folder_folds_case(const std::string& dir);

// Flushes a folder's entries to the device; an errno value on failure.
Result<void, int> sync_directory(const std::string& dir);

}  // namespace kova::exporter
