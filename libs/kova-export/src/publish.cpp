/*
 * Writes a file under a random temporary name in the target folder and moves it to its final name
 * once its bytes are synced. A process-wide registry holds the path and identity of the live
 * temporary files, and publishing, discarding and the removal of all live files take its lock, so
 * whichever comes first settles what happens to a file. The order is create, write_all, publish;
 * publish closes the descriptor whether it succeeds or fails, so nothing can be written
 * afterwards.
 */
#include "kova_export/publish.hpp"

#include <cctype>
#include <cerrno>
#include <map>
#include <mutex>
#include <random>

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

namespace kova::exporter {

namespace {

// Device and inode together tell the file created here from another one that later took the same
// path.
struct Identity {
  dev_t dev;
  ino_t ino;
};

// The live temporary files of this process, by path. Moves and removals of a
// registered file happen under this lock, so quitting and a publish never
// race on the same name.
struct Registry {
  std::mutex mutex;
  std::map<std::string, Identity> live;
};

Registry& registry() {
  static Registry r;
  return r;
}

// lstat and not stat: a symbolic link put at the path is judged as itself, not as the file it
// points to.
bool still_ours(const std::string& path, Identity id) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && st.st_dev == id.dev && st.st_ino == id.ino;
}

std::string random_suffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 gen{std::random_device{}()};
  // 26 + 26 + 10 characters give the indexes 0 to 61; index 62 is the string's closing NUL and
  // must stay out of reach.
  std::uniform_int_distribution<int> pick(0, 61);
  std::string s(6, 'A');
  for (auto& c : s) c = kChars[pick(gen)];
  return s;
}

// Moves without ever replacing: renameat2 where the file system supports it,
// else a hard link and the removal of the old name, else (file systems
// without hard links) a check just before a plain rename.
int move_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  // Just these errors lead on to the next way of moving. Others, EEXIST above all, are the answer
  // itself and go back to the caller.
  if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return e;
  // link fails with EEXIST when the new name is taken, so this way does not replace a file either.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  e = errno;
  if (e != EPERM && e != ENOTSUP && e != EMLINK && e != ENOSYS) return e;
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

bool is_temporary_name(std::string_view name) noexcept { return name.substr(0, kTempPrefix.size()) == kTempPrefix; }

std::string path_in_folder(const std::string& dir, std::string_view name) {
  std::string p = dir;
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

Result<TempFile, int> TempFile::create(const std::string& dir) {
  if (dir.empty() || dir.front() != '/') return fail(ENOENT);
  for (std::size_t attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    auto path = path_in_folder(dir, std::string(kTempPrefix) + random_suffix());
    auto& reg = registry();
    // Held from the open to the entry in the registry, so that remove_live_temporary_files cannot
    // run in between and miss the new file.
    std::lock_guard lock(reg.mutex);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      // O_EXCL refuses a name that is already there; another random one is tried, up to
      // kTempNameAttempts times.
      if (errno == EEXIST) continue;
      return fail(errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      int e = errno;
      ::unlink(path.c_str());
      ::close(fd);
      return fail(e);
    }
    TempFile t;
    t.dir_ = dir;
    t.path_ = std::move(path);
    t.fd_ = fd;
    t.dev_ = st.st_dev;
    t.ino_ = st.st_ino;
    reg.live.insert_or_assign(t.path_, Identity{t.dev_, t.ino_});
    return t;
  }
  return fail(EEXIST);
}

TempFile::TempFile(TempFile&& other) noexcept
    : dir_(std::move(other.dir_)),
      path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      dev_(other.dev_),
      ino_(other.ino_) {
  // A moved-from string may keep its text. Were it kept, the old object's destructor would find
  // the registry entry and remove the file the new object now owns.
  other.path_.clear();
}

TempFile::~TempFile() { discard(); }

// Can be called again without effect: the path is emptied and the descriptor set to -1 the first
// time. After a publish both are already so, which keeps the destructor away from the published
// file.
void TempFile::discard() {
  if (!path_.empty()) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.live.find(path_);
    if (it != reg.live.end() && it->second.dev == dev_ && it->second.ino == ino_) {
      reg.live.erase(it);
      if (still_ours(path_, Identity{dev_, ino_})) ::unlink(path_.c_str());
    }
    path_.clear();
  }
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Result<void, int> TempFile::write_all(const std::uint8_t* data, std::size_t size) {
  // A write may take fewer bytes than asked: of 100 bytes with 60 taken, the next turn starts at
  // byte 60 with 40 left. An interrupted call is repeated from the same place.
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) return fail(ENOSPC);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<void, PublishError> TempFile::publish(const std::string& final_path, PublishMode mode) {
  // The bytes must be on the disk before the final name points to them, or a power loss could
  // leave that name on an incomplete file.
  if (::fsync(fd_) != 0) {
    int e = errno;
    discard();
    return fail(PublishError{PublishError::Kind::SyncFailed, e});
  }
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.live.find(path_);
    if (it == reg.live.end()) {
      // Removed meanwhile (quitting): there is nothing left to publish.
      path_.clear();
      ::close(std::exchange(fd_, -1));
      return fail(PublishError{PublishError::Kind::Failed, ENOENT});
    }
    // The registry lock is still held here, so the entry found above cannot vanish before the move
    // is done.
    int e = mode == PublishMode::NoReplace ? move_no_replace(path_, final_path)
                                           : (::rename(path_.c_str(), final_path.c_str()) == 0 ? 0 : errno);
    if (e != 0) {
      reg.live.erase(it);
      if (still_ours(path_, Identity{dev_, ino_})) ::unlink(path_.c_str());
      path_.clear();
      ::close(std::exchange(fd_, -1));
      return fail(PublishError{e == EEXIST ? PublishError::Kind::Exists : PublishError::Kind::Failed, e});
    }
    reg.live.erase(it);
    path_.clear();
  }
  ::close(std::exchange(fd_, -1));
  if (auto synced = sync_directory(dir_); !synced) {
    bool replaced = mode == PublishMode::Replace;
    // A new file that may not survive a power loss is not left standing
    // unless it already replaced another one.
    if (!replaced && still_ours(final_path, Identity{dev_, ino_})) {
      ::unlink(final_path.c_str());
      (void)sync_directory(dir_);
    }
    return fail(PublishError{PublishError::Kind::SyncFailed, synced.error(), replaced});
  }
  return {};
}

// Clearing the registry is what tells a publish still to come that its file is gone: it finds no
// entry and fails with ENOENT. Descriptors stay open until their TempFile closes them.
void remove_live_temporary_files() {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  for (const auto& [path, id] : reg.live)
    if (still_ours(path, id)) ::unlink(path.c_str());
  reg.live.clear();
}

std::vector<std::string> live_temporary_files() {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  std::vector<std::string> out;
  for (const auto& [path, id] : reg.live) out.push_back(path);
  return out;
}

Result<bool, int> folder_folds_case(const std::string& dir) {
  auto probe = TempFile::create(dir);
  if (!probe) return fail(probe.error());
  std::string swapped = probe->path();
  // Swaps the case in the file name alone, which is kTempPrefix and the six characters of
  // random_suffix; the folder part must stay as it is to lead to the same folder.
  for (auto i = swapped.size() - (kTempPrefix.size() + 6); i < swapped.size(); ++i) {
    const auto c = static_cast<unsigned char>(swapped[i]);
    if (std::islower(c)) swapped[i] = static_cast<char>(std::toupper(c));
    else if (std::isupper(c)) swapped[i] = static_cast<char>(std::tolower(c));
  }
  struct stat st {};
  return ::stat(swapped.c_str(), &st) == 0;  // the probe goes with its TempFile
}

Result<void, int> sync_directory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  int rc = ::fsync(fd);
  // Taken before close, which may overwrite errno.
  int e = errno;
  ::close(fd);
  if (rc != 0 && e != EINVAL) return fail(e);  // EINVAL: the file system cannot sync folders
  return {};
}

}  // namespace kova::exporter
