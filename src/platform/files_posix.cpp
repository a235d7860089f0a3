#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/files.h"

namespace fenlio::platform {

namespace {

FileStatus statusOf(const struct stat& st) {
  FileStatus s;
  s.size = static_cast<std::uint64_t>(st.st_size);
  if (S_ISREG(st.st_mode))
    s.kind = FileKind::Regular;
  else if (S_ISDIR(st.st_mode))
    s.kind = FileKind::Folder;
  else if (S_ISLNK(st.st_mode))
    s.kind = FileKind::Link;
  else if (S_ISFIFO(st.st_mode))
    s.kind = FileKind::Pipe;
  else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
    s.kind = FileKind::Device;
  else
    s.kind = FileKind::Other;
  return s;
}

int fdOf(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

std::filesystem::path pathFromUtf8(std::string_view utf8) { return std::filesystem::path(utf8); }

std::string utf8FromPath(const std::filesystem::path& path) { return path.string(); }

std::string_view pathSeparators() { return "/"; }

bool isAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

FileStatus fileStatus(const std::string& path, bool followLinks) {
  struct stat st {};
  const int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) {
    FileStatus missing;
    missing.error = errno;
    return missing;
  }
  return statusOf(st);
}

std::unique_ptr<File> File::open(const std::string& path, Open how, int* error) {
  int fd = -1;
  switch (how) {
    case Open::Read:
      // Not blocking on open: a pipe without a writer would wait for one forever.
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      break;
    case Open::CreateNew:
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      break;
    case Open::Append:
      fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      break;
  }
  if (fd < 0) {
    if (error != nullptr) *error = errno;
    return nullptr;
  }
  if (how == Open::Read) {
    // A plain file is read waiting for data as usual from here on.
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
      if (error != nullptr) *error = errno;
      ::close(fd);
      return nullptr;
    }
  }
  return std::unique_ptr<File>(new File(fd));
}

File::~File() { close(); }

FileStatus File::status() const {
  struct stat st {};
  if (::fstat(fdOf(handle_), &st) != 0) {
    FileStatus unknown;
    unknown.kind = FileKind::Other;
    unknown.error = errno;
    return unknown;
  }
  return statusOf(st);
}

long long File::read(char* buffer, std::size_t size, int* error) {
  for (;;) {
    const ssize_t n = ::read(fdOf(handle_), buffer, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (error != nullptr) *error = errno;
    return -1;
  }
}

int File::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fdOf(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int File::flush() { return ::fdatasync(fdOf(handle_)) == 0 ? 0 : errno; }

int File::takeModeOf(const std::string& path) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return errno;
  // Where allowed (root, or the same owner) the owner and group too.
  if (::fchown(fdOf(handle_), before.st_uid, before.st_gid) != 0 && errno != EPERM) return errno;
  if (::fchmod(fdOf(handle_), before.st_mode & 07777) != 0) return errno;
  return 0;
}

int File::close() {
  if (handle_ < 0) return 0;
  const int rc = ::close(fdOf(handle_)) == 0 ? 0 : errno;
  handle_ = -1;
  return rc;
}

int moveWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the flag: a hard link is refused on a taken name too.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

int replaceFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int flushFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno;
  const int rc = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return rc;
}

int flushFolder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int rc = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return rc;
}

int removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

bool folderWritable(const std::string& folder, int* error) {
  if (::access(folder.c_str(), W_OK | X_OK) == 0) return true;
  if (error != nullptr) *error = errno;
  return false;
}

bool fileWritable(const std::string& path, int* error) {
  // Not open(): closing any descriptor of a file lets go of this process's
  // locks on it, SQLite's included.
  if (::access(path.c_str(), W_OK) == 0) return true;
  if (error != nullptr) *error = errno;
  return false;
}

long longestNameIn(const std::string& folder) {
  const long n = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return n > 0 ? n : 0;
}

long longestPath() { return PATH_MAX; }

namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_ino == b.st_ino && a.st_dev == b.st_dev; }

std::string contentsOf(int fd) {
  char buffer[512];
  const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

std::unique_ptr<LockFile> LockFile::take(const std::string& path, std::string_view line,
                                         const std::function<bool(std::string_view contents)>& staleOfOurs,
                                         Outcome& outcome, std::string& holder, int& error) {
  outcome = Outcome::Unusable;
  error = 0;
  holder.clear();
  // A holder that lets go removes the file; one that opened it just before
  // finds its file gone from the path and tries again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0 && errno != EEXIST) {
      error = errno;
      return nullptr;
    }
    if (fd < 0) {
      // Something is there. Only a plain file is looked into: a link, a
      // pipe or a folder is somebody else's and stays as it is (a link or a
      // folder cannot be a lock at all: said as what it is).
      struct stat there {};
      if (::lstat(path.c_str(), &there) != 0) {
        if (errno == ENOENT) continue;
        error = errno;
        return nullptr;
      }
      if (S_ISLNK(there.st_mode) || S_ISDIR(there.st_mode)) {
        error = S_ISLNK(there.st_mode) ? ELOOP : EISDIR;
        return nullptr;
      }
      if (!S_ISREG(there.st_mode)) {
        outcome = Outcome::Held;
        return nullptr;
      }
      fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
      if (fd < 0) {
        if (errno == ENOENT) continue;
        error = errno;
        return nullptr;
      }
      struct stat opened {};
      if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || !sameFile(opened, there)) {
        ::close(fd);
        continue;
      }
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      if (err == EWOULDBLOCK) {
        outcome = Outcome::Held;
        holder = contentsOf(fd);
      } else {
        error = err;
      }
      ::close(fd);
      return nullptr;
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 || !sameFile(held, named)) {
      ::close(fd);
      continue;
    }
    // Nobody holds it: a file left by a holder killed outright, or one
    // just made here. What is not ours stays untouched.
    const std::string contents = contentsOf(fd);
    if (!contents.empty() && !staleOfOurs(contents)) {
      outcome = Outcome::Held;
      holder = contents;
      ::close(fd);
      return nullptr;
    }
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size())) {
      error = errno;
      ::unlink(path.c_str());
      ::close(fd);
      return nullptr;
    }
    outcome = Outcome::Taken;
    return std::unique_ptr<LockFile>(new LockFile(path, fd));
  }
  error = EAGAIN;
  return nullptr;
}

LockFile::~LockFile() {
  // Removed while still held, so nobody locks a file about to vanish; and
  // only when the name still is this file.
  struct stat held {};
  struct stat named {};
  if (::fstat(fdOf(handle_), &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && sameFile(held, named)) {
    ::unlink(path_.c_str());
  }
  ::close(fdOf(handle_));
}

std::string temporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
}

std::string makeTemporaryFolder(const std::string& prefix) {
  std::string pattern = temporaryFolder() + "/" + prefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

}  // namespace fenlio::platform
