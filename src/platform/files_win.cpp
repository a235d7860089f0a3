#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "platform/files.h"
#include "platform/win_text.h"

namespace fenlio::platform {

namespace {

HANDLE handleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }  // NOLINT
std::intptr_t valueOf(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }  // NOLINT

int lastError() { return errnoOf(::GetLastError()); }

// Windows says "path not found" for a path through a file, where Linux
// says "not a folder": tell the two apart as Linux does.
int missingCause(const std::string& path, int error) {
  if (error != ENOENT) return error;
  std::filesystem::path part = pathFromUtf8(path).parent_path();
  for (; !part.empty() && part != part.parent_path(); part = part.parent_path()) {
    const DWORD attributes = ::GetFileAttributesW(part.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ENOENT : ENOTDIR;
  }
  return ENOENT;
}

FileKind kindOfAttributes(DWORD attributes, bool followLinks) {
  if (!followLinks && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileKind::Link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::Folder;
  return FileKind::Regular;
}

}  // namespace

std::filesystem::path pathFromUtf8(std::string_view utf8) { return std::filesystem::path(widen(utf8)); }

// In "/" form, as every path inside the program is written (Windows takes
// both; a file URL wants "/").
std::string utf8FromPath(const std::filesystem::path& path) { return narrow(path.generic_wstring()); }

std::string_view pathSeparators() { return "/\\"; }

// A rooted path ("\\data\\x", "/data/x") counts too: it does not depend on
// the working folder, only on its drive.
bool isAbsolute(const std::string& path) {
  return pathFromUtf8(path).is_absolute() || path.starts_with("\\") || path.starts_with("/");
}

FileStatus fileStatus(const std::string& path, bool followLinks) {
  FileStatus s;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) {
    s.error = lastError();
    // Devices ("\\\\.\\NUL", "COM1") have no attributes but open.
    const HANDLE h = ::CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      const DWORD type = ::GetFileType(h);
      ::CloseHandle(h);
      if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
        s.kind = type == FILE_TYPE_CHAR ? FileKind::Device : FileKind::Pipe;
        s.error = 0;
      }
    }
    return s;
  }
  s.kind = kindOfAttributes(data.dwFileAttributes, followLinks);
  if (followLinks && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // The link's own attributes: ask the file it leads to.
    const HANDLE h = ::CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      s.kind = FileKind::Missing;
      s.error = lastError();
      return s;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(h, &info)) {
      s.kind = kindOfAttributes(info.dwFileAttributes, true);
      data.nFileSizeHigh = info.nFileSizeHigh;
      data.nFileSizeLow = info.nFileSizeLow;
    }
    ::CloseHandle(h);
  }
  s.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return s;
}

std::unique_ptr<File> File::open(const std::string& path, Open how, int* error) {
  const std::wstring wide = widen(path);
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  if (how == Open::Read) {
    // A folder opens only with backup semantics: refuse it as Linux's read would.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if (error != nullptr) *error = EISDIR;
      return nullptr;
    }
  } else {
    access = how == Open::Append ? FILE_APPEND_DATA : GENERIC_WRITE;
    disposition = how == Open::CreateNew ? CREATE_NEW : OPEN_EXISTING;
  }
  // Others may read, write and rename it meanwhile, as on Linux.
  const HANDLE h = ::CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = missingCause(path, lastError());
    return nullptr;
  }
  return std::unique_ptr<File>(new File(valueOf(h)));
}

File::~File() { close(); }

FileStatus File::status() const {
  FileStatus s;
  const HANDLE h = handleOf(handle_);
  switch (::GetFileType(h)) {
    case FILE_TYPE_DISK: {
      s.kind = FileKind::Regular;
      LARGE_INTEGER size{};
      if (::GetFileSizeEx(h, &size)) s.size = static_cast<std::uint64_t>(size.QuadPart);
      break;
    }
    case FILE_TYPE_PIPE:
      s.kind = FileKind::Pipe;
      break;
    case FILE_TYPE_CHAR:
      s.kind = FileKind::Device;
      break;
    default:
      s.kind = FileKind::Other;
      break;
  }
  return s;
}

long long File::read(char* buffer, std::size_t size, int* error) {
  DWORD got = 0;
  const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  if (!::ReadFile(handleOf(handle_), buffer, want, &got, nullptr)) {
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    if (error != nullptr) *error = lastError();
    return -1;
  }
  return got;
}

int File::write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD wrote = 0;
    const DWORD want = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    if (!::WriteFile(handleOf(handle_), bytes.data(), want, &wrote, nullptr)) return lastError();
    bytes.remove_prefix(wrote);
  }
  return 0;
}

int File::flush() { return ::FlushFileBuffers(handleOf(handle_)) ? 0 : lastError(); }

int File::takeModeOf(const std::string&) { return 0; }

int File::close() {
  if (handle_ == valueOf(INVALID_HANDLE_VALUE)) return 0;
  const int rc = ::CloseHandle(handleOf(handle_)) ? 0 : lastError();
  handle_ = valueOf(INVALID_HANDLE_VALUE);
  return rc;
}

int moveWithoutReplacing(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING a taken name refuses the move.
  if (::MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
  return lastError();
}

constexpr int kReplaceAttempts = 20;
constexpr DWORD kReplacePause = 25;  // milliseconds: half a second in all

int replaceFile(const std::string& from, const std::string& to) {
  // A file marked read-only is one the user wants kept as it is; Windows
  // refuses to replace it, and so does wine here.
  if (const DWORD attributes = ::GetFileAttributesW(widen(to).c_str());
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return EACCES;
  }
  // A reader that opened the old file without sharing its deletion (most
  // programs, a virus scanner, our own reads through the C library) makes
  // the replace fail while it reads: wait that out, briefly.
  const std::wstring source = widen(from), target = widen(to);
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    const DWORD error = ::GetLastError();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) || attempt == kReplaceAttempts) {
      return errnoOf(error);
    }
    ::Sleep(kReplacePause);
  }
}

int flushFile(const std::string& path) {
  // FlushFileBuffers needs a handle that may write; others may go on using the file.
  const HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return missingCause(path, lastError());
  const int rc = ::FlushFileBuffers(h) ? 0 : lastError();
  ::CloseHandle(h);
  return rc;
}

int flushFolder(const std::string&) { return 0; }

int removeFile(const std::string& path) { return ::DeleteFileW(widen(path).c_str()) ? 0 : lastError(); }

bool folderWritable(const std::string& folder, int* error) {
  // A folder's read-only mark means nothing for the files in it on
  // Windows: the only sure answer is a file made and removed again.
  std::random_device random;
  const std::string probe = folder + "\\.fenlio-write-" + std::to_string(random());
  const HANDLE h = ::CreateFileW(widen(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = lastError();
    return false;
  }
  ::CloseHandle(h);
  return true;
}

bool fileWritable(const std::string& path, int* error) {
  const DWORD attributes = ::GetFileAttributesW(widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (error != nullptr) *error = lastError();
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return true;
  if (error != nullptr) *error = EACCES;
  return false;
}

long longestNameIn(const std::string&) { return 255; }

long longestPath() { return 32767; }

namespace {

std::string contentsOf(HANDLE h) {
  char buffer[512];
  DWORD got = 0;
  OVERLAPPED at{};
  if (!::ReadFile(h, buffer, sizeof buffer, &got, &at)) return {};
  return std::string(buffer, got);
}

}  // namespace

// The holder keeps the file open sharing nothing but reading, so a second
// open for writing fails while it lives; Windows closes the handle of a
// process killed outright, which then holds nothing.
std::unique_ptr<LockFile> LockFile::take(const std::string& path, std::string_view line,
                                         const std::function<bool(std::string_view contents)>& staleOfOurs,
                                         Outcome& outcome, std::string& holder, int& error) {
  outcome = Outcome::Unusable;
  error = 0;
  holder.clear();
  const std::wstring wide = widen(path);
  constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE | DELETE;
  HANDLE h = ::CreateFileW(wide.c_str(), kAccess, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD why = ::GetLastError();
    if (why != ERROR_FILE_EXISTS && why != ERROR_ALREADY_EXISTS) {
      error = errnoOf(why);
      return nullptr;
    }
    // Only a plain file is looked into: a link or a folder is somebody
    // else's, stays as it is, and is said as what it is.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      outcome = Outcome::Held;
      return nullptr;
    }
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      error = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? ELOOP : EISDIR;
      return nullptr;
    }
    h = ::CreateFileW(wide.c_str(), kAccess, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD busy = ::GetLastError();
      if (busy != ERROR_SHARING_VIOLATION && busy != ERROR_LOCK_VIOLATION) {
        error = errnoOf(busy);
        return nullptr;
      }
      outcome = Outcome::Held;
      const HANDLE reader = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (reader != INVALID_HANDLE_VALUE) {
        holder = contentsOf(reader);
        ::CloseHandle(reader);
      }
      return nullptr;
    }
    if (::GetFileType(h) != FILE_TYPE_DISK) {
      ::CloseHandle(h);
      outcome = Outcome::Held;
      return nullptr;
    }
    const std::string contents = contentsOf(h);
    if (!contents.empty() && !staleOfOurs(contents)) {
      ::CloseHandle(h);
      outcome = Outcome::Held;
      holder = contents;
      return nullptr;
    }
  }
  DWORD wrote = 0;
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(h, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(h) ||
      !::WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr) || wrote != line.size()) {
    error = lastError();
    FILE_DISPOSITION_INFO gone{TRUE};
    ::SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
    ::CloseHandle(h);
    return nullptr;
  }
  outcome = Outcome::Taken;
  return std::unique_ptr<LockFile>(new LockFile(path, valueOf(h)));
}

LockFile::~LockFile() {
  // Through the handle: exactly the file this object holds goes.
  const HANDLE h = handleOf(handle_);
  FILE_DISPOSITION_INFO gone{TRUE};
  ::SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
  ::CloseHandle(h);
}

std::string temporaryFolder() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
  if (n == 0 || n > MAX_PATH + 1) return ".";
  std::wstring folder(buffer, n);
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return utf8FromPath(std::filesystem::path(folder));
}

std::string makeTemporaryFolder(const std::string& prefix) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = temporaryFolder() + "/" + prefix + std::to_string(random());
    if (::CreateDirectoryW(widen(path).c_str(), nullptr)) return path;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

}  // namespace fenlio::platform
