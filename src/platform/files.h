#pragma once
// The file calls that differ between Linux and Windows, in our own types:
// paths are UTF-8 text, failures an errno value (0 for none; Windows' own
// errors are given as the nearest errno value, so one set of words describes
// both). Each function has a POSIX and a Windows body, picked by the build.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace fenlio::platform {

// A path from UTF-8 text and back ("/" form on Windows too). Windows'
// library reads a plain std::string in the ANSI code page, so every path
// goes through these.
std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string utf8FromPath(const std::filesystem::path& path);

// The characters that end a folder's name in a path: "/"; on Windows "/\\".
std::string_view pathSeparators();

// Whether the path names its place without the working folder ("/..."; on
// Windows also "C:\\..." and "\\\\server\\...").
bool isAbsolute(const std::string& path);

enum class FileKind { Missing, Regular, Folder, Link, Pipe, Device, Other };

struct FileStatus {
  FileKind kind = FileKind::Missing;
  std::uint64_t size = 0;
  int error = 0;  // why the status is unknown (kind Missing then means "not there")
};

// What a path names; with `followLinks` false a link is reported as a link.
FileStatus fileStatus(const std::string& path, bool followLinks = true);

// An open file, closed with the object.
class File {
 public:
  enum class Open {
    Read,       // an existing file, never waiting for a pipe's writer
    CreateNew,  // a new file, refused (EEXIST) when the name is taken
    Append,     // an existing file, written at its end
  };
  // The open file, or nothing with why in `error`.
  static std::unique_ptr<File> open(const std::string& path, Open how, int* error = nullptr);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // The kind and size of the open file itself.
  FileStatus status() const;
  // Up to `size` bytes; 0 at the end, -1 on failure (error set).
  long long read(char* buffer, std::size_t size, int* error = nullptr);
  // All of the bytes; 0 or the cause.
  int write(std::string_view bytes);
  // The file's bytes on disk.
  int flush();
  // The mode and, where this process may give it, the owner of another
  // file (Windows keeps neither: nothing to do there).
  int takeModeOf(const std::string& path);
  int close();

 private:
  explicit File(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// Puts `from` at `to` only when nothing is there (EEXIST otherwise), checked
// in the move itself.
int moveWithoutReplacing(const std::string& from, const std::string& to);
// Puts `from` at `to` in one step, replacing what is there.
int replaceFile(const std::string& from, const std::string& to);
// A finished file's bytes on disk, by its name (it may be read-only).
int flushFile(const std::string& path);
// The folder's entries on disk, after a file in it was made or renamed
// (nothing to do on Windows, where the file's own flush covers them).
int flushFolder(const std::string& folder);
// Removes a file (never a folder); ENOENT when it is not there.
int removeFile(const std::string& path);
// Whether this process may make files in the folder; why not in `error`.
bool folderWritable(const std::string& folder, int* error = nullptr);
// Whether this process may write the file that is there (a read-only or
// immutable one it may not); asked without opening it, so that nothing of
// the file changes and no lock on it is let go. Why not in `error`.
bool fileWritable(const std::string& path, int* error = nullptr);
// The longest file name the folder takes; 0 when unknown.
long longestNameIn(const std::string& folder);
// The longest path the file calls take (PATH_MAX; Windows' wide calls 32767).
long longestPath();

// An exclusive lock held through a file beside what it guards, for as long
// as the object lives. The file is made only when absent; a file already
// there is taken over only when `staleOfOurs` accepts its contents and no
// process holds it (a holder killed outright holds nothing). Anything else
// there is left alone: another program's file or a pipe counts as held, a
// link or a folder is Unusable (ELOOP, EISDIR). Only the file this object
// made or took over is removed at the end.
class LockFile {
 public:
  enum class Outcome { Taken, Held, Unusable };
  // `line` is written into the file for whoever finds it held; `holder`
  // receives the contents of a held one.
  static std::unique_ptr<LockFile> take(const std::string& path, std::string_view line,
                                        const std::function<bool(std::string_view contents)>& staleOfOurs,
                                        Outcome& outcome, std::string& holder, int& error);
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

 private:
  LockFile(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  std::string path_;
  std::intptr_t handle_;
};

// A folder for temporary files: $TMPDIR or /tmp; on Windows GetTempPath's, in "/" form.
std::string temporaryFolder();
// Makes a new private folder under temporaryFolder() named <prefix><random>;
// empty on failure.
std::string makeTemporaryFolder(const std::string& prefix);

}  // namespace fenlio::platform
