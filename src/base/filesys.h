#pragma once
// Whole-file reads with a size limit, crash-safe writes, and the clean-up of
// temporary files a killed process left.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fenlio::files {

// The most the program reads of one kind of input. Every input is read whole
// into memory, so a limit keeps a wrong argument (a disk image, a log) from
// taking all memory; each is far above what a real file of its kind holds, so
// no real file is refused.
struct SizeLimit {
  std::string_view kind;  // for messages: "宝贝列表文件"
  std::uint64_t bytes;
};

namespace limits {
inline constexpr std::uint64_t kMiB = 1024 * 1024;
// A row takes about 200 bytes; 64 MiB are some 300,000 rows, more than any
// shop lists, and still read and parsed in well under a second.
inline constexpr SizeLimit kListFile{"宝贝列表文件", 64 * kMiB};
// options.ini and deploy.ini hold a few dozen keys whose values are read up
// to 10240 bytes each; 1 MiB is a hundred such values.
inline constexpr SizeLimit kIniFile{"配置文件", 1 * kMiB};
// A gateway answer for one item is tens of kilobytes, a few megabytes with
// a long description; 64 MiB leaves room and stays well inside the memory
// the answer reader needs for it.
inline constexpr SizeLimit kSavedAnswer{"保存的网关回答", 64 * kMiB};
// A certificate file holds a few PEM blocks; a system bundle of every
// authority is some 200 KiB.
inline constexpr SizeLimit kCertificateFile{"证书文件", 1 * kMiB};
// Anything else read whole.
inline constexpr SizeLimit kAnyFile{"文件", 512 * kMiB};
}  // namespace limits

// Why a read failed, as a code for callers that decide on it and as words
// (without the path: the caller names the file) for the message.
struct Error {
  enum class Code {
    None,
    Missing,     // no such file
    Folder,      // a folder was given where a file is read
    NotAFile,    // a pipe, a device or a socket: none is an input of ours
    TooBig,      // more than the limit for its kind
    Unreadable,  // no permission, an I/O error, a path through a file, ...
  };
  Code code = Code::None;
  std::string message;
};

// The whole file, or nothing with the reason in `error`. Files larger than
// the limit are refused without reading them. Pipes, devices and sockets are
// refused unread: a pipe would wait for a writer, /dev/zero never ends, and
// /dev/null or a pipe whose writer is gone would pass for an empty file.
std::optional<std::string> readAll(const std::string& path, const SizeLimit& limit, Error* error = nullptr);
// The same for any file (limits::kAnyFile), with the reason as words only.
std::optional<std::string> readAll(const std::string& path, std::string* error = nullptr);

// The file a path names in the end: the target of a symbolic link (of a
// chain of them, relative targets taken from the link's folder), or the path
// itself. A dangling link gives the path it points to.
std::string finalTarget(const std::string& path);

// Whether a write may take the place of a file already there.
enum class Existing { Replace, Keep };

// Writes the bytes to a temporary file beside the file (named
// <file>.tmp<pid>_<n>), flushes it to disk and renames it over the file, so
// a failure never leaves a half file or destroys the previous one. A path
// through a symbolic link writes the file the link points to, and the link
// stays; a file already there keeps its mode (and its owner, where this
// process may give it). With Existing::Keep nothing already at the path is
// replaced, checked in the rename itself: the write then fails with
// `alreadyThere` set. On failure returns false and says why in `error`.
bool writeAtomically(const std::string& path, std::string_view bytes, std::string* error = nullptr,
                     Existing existing = Existing::Replace, bool* alreadyThere = nullptr);

// The same for a file that another writer makes by name (a library that only
// writes to a path it is given): `make` writes the temporary it is handed,
// which is then flushed and renamed over the file as above. When `make` fails
// (saying why in its argument) or the rename does, the temporary is removed
// and the file already there stays as it was.
bool writeAtomicallyBy(const std::string& path, const std::function<bool(const std::string& temporary, std::string* why)>& make,
                       std::string* error = nullptr);

// Removes from the folder the temporary files that processes now gone left
// for files `ours` accepts: regular files named <name>.tmp<pid>_<n>
// (writeAtomically) or <name>.part<pid>_<n> (picture downloads), `ours`
// being asked about <name>. A file whose pid is this process or any process
// alive (even another program that got the number) is kept: when in doubt,
// nothing is removed. Returns the paths removed; `error` names the last file
// (or the folder) that could not be removed or listed.
std::vector<std::string> removeStaleTemporaries(const std::string& folder,
                                                const std::function<bool(std::string_view name)>& ours,
                                                std::string* error = nullptr);
// The same for the temporaries of one file (beside the file a link points to).
std::vector<std::string> removeStaleTemporariesOf(const std::string& file, std::string* error = nullptr);

// The operation log's line for a temporary file removed by the above.
std::string removedTemporaryLine(const std::string& path);

// Why a system call failed, in Chinese: "没有权限", "文件或文件夹不存在", ...;
// a value without a phrase gives "系统错误 N". What a user reads.
std::string describeErrno(int err);
// The same with the system's own words after it, for the log's detail:
// "没有权限（Permission denied）".
std::string errnoDetail(int err);
// The same for an error the file system library gives, which is not always
// an errno value (on Windows it may be the system's own code).
std::string errorCodeDetail(const std::error_code& ec);

// Flushes to disk what a file holds, or a folder's entries (a file renamed
// into it, made or removed), so that they outlive a power cut as a database
// commit does. False, with the system's words in `error`, when that fails.
bool flushFile(const std::string& path, std::string* error = nullptr);
bool flushFolder(const std::string& path, std::string* error = nullptr);

// Creates the folder and its missing parents; true when it exists afterwards.
bool makeDirectories(const std::string& path);
bool isDirectory(const std::string& path);
bool exists(const std::string& path);

}  // namespace fenlio::files
