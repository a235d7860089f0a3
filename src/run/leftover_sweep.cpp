#include "run/leftover_sweep.h"

#include <filesystem>
#include <system_error>

#include "base/filesys.h"
#include "platform/files.h"
#include "report/run_report.h"
#include "run/run_journal.h"

namespace fenlio::engine {

std::vector<std::string> sweepRunLeftovers(const std::string& packagePath, const std::string& pictureFolder) {
  std::vector<std::string> lines;
  std::string error;
  auto note = [&](const std::vector<std::string>& removed) {
    for (const std::string& path : removed) lines.push_back(files::removedTemporaryLine(path));
  };
  note(files::removeStaleTemporariesOf(packagePath, &error));
  note(files::removeStaleTemporariesOf(journalPathFor(packagePath), &error));
  // The report is written right after the package, the same way.
  if (const auto report = report::reportPathFor(packagePath)) note(files::removeStaleTemporariesOf(*report, &error));

  std::error_code ec;
  const std::filesystem::path folderPath = platform::pathFromUtf8(pictureFolder);
  if (std::filesystem::is_directory(folderPath, ec)) {
    note(files::removeStaleTemporaries(
        pictureFolder, [](std::string_view name) { return isJournalPicturePath(name); }, &error));
    std::error_code listing;
    for (const auto& entry : std::filesystem::directory_iterator(folderPath, listing)) {
      std::error_code typeError;
      if (!entry.is_directory(typeError) || entry.is_symlink(typeError)) continue;
      const std::string folder = platform::utf8FromPath(entry.path().filename());
      note(files::removeStaleTemporaries(
          platform::utf8FromPath(entry.path()),
          [&folder](std::string_view name) { return isJournalPicturePath(folder + "/" + std::string(name)); },
          &error));
    }
  }
  if (!error.empty()) lines.push_back("  无法清理上次留下的临时文件：" + error + "\r\n");
  return lines;
}

}  // namespace fenlio::engine
