// What only POSIX systems have: pipes and devices by path, permission bits,
// symbolic links without privileges, processes forked to stand for others.
// Windows has none of them this way (its counterparts are in filesys_win_test.cpp).
#include "base/filesys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "support/tempdir.h"

namespace fenlio {
namespace {

using testing::namesIn;
using testing::TempDir;
using Code = files::Error::Code;

constexpr files::SizeLimit kTenBytes{"测试文件", 10};

TEST(Files, ReadAllRefusesPipesAndDevicesByPathUnread) {
  // None makes the read wait or run on for ever.
  const std::pair<std::string, const char*> cases[] = {{"/dev/zero", "这是一个设备，不是文件"},
                                                       {"fifo", "这是一个管道，不是文件"}};
  for (const auto& [name, says] : cases) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string path = name[0] == '/' ? name : dir.file(name);
    if (name[0] != '/') {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    files::Error error;
    EXPECT_EQ(files::readAll(path, kTenBytes, &error), std::nullopt);
    EXPECT_EQ(error.code, Code::NotAFile);
    EXPECT_NE(error.message.find(says), std::string::npos) << error.message;
  }
}

TEST(Files, ReadAllRefusesAPipeEvenWithTextWaitingInIt) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Held open for reading and writing, so the text waits in the pipe.
  const int writer = ::open(fifo.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  const std::string text = "A||1||2||x\r\n";
  ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  files::Error error;
  EXPECT_EQ(files::readAll(fifo, files::SizeLimit{"a pipe", 100}, &error), std::nullopt);
  EXPECT_EQ(error.code, Code::NotAFile);
  // Nothing was taken out of the pipe.
  int waiting = 0;
  EXPECT_EQ(::ioctl(writer, FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, static_cast<int>(text.size()));
  ::close(writer);
}

TEST(Files, ReadAllWithoutPermission) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  testing::writeFile(dir.file("locked"), "abc");
  ::chmod(dir.file("locked").c_str(), 0);
  files::Error error;
  EXPECT_FALSE(files::readAll(dir.file("locked"), kTenBytes, &error));
  EXPECT_EQ(error.code, Code::Unreadable);
}

// The pid of a process that has ended and been reaped.
pid_t deadPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(Files, StaleTemporariesOfGoneProcessesAreRemovedAndNothingElse) {
  TempDir dir;
  const std::string dead = std::to_string(deadPid());
  const std::string self = std::to_string(::getpid());
  // A live process that is not this one.
  const pid_t sleeper = ::fork();
  if (sleeper == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::string alive = std::to_string(sleeper);

  const std::set<std::string> gone = {
      "list.txt.tmp" + dead + "_0",
      "list.txt.tmp" + dead + "_17",
      "1.tbi.part" + dead + "_3",
      "a.b.c.tmp" + dead + "_2",
      "list.txt.part" + alive + "_9",  // its number handed out again: last written before the sleeper began
  };
  const std::set<std::string> kept = {
      "list.txt",
      "list.txt.tmp" + self + "_0",   // this process may be writing it now
      "list.txt.tmp" + alive + "_0",  // another live process
      "list.txt.tmp1_0",              // init: always there
      "list.txt.tmp" + dead,          // no counter
      "list.txt.tmp" + dead + "_",    // empty counter
      "list.txt.tmp_" + dead,         // no pid
      "list.txt.tmp" + dead + "_1.bak",
      "list.txt.tmp" + dead + "x_1",
      "list.txt.TMP" + dead + "_1",
      "list.txt.temp" + dead + "_1",
      ".tmp" + dead + "_1",         // no name in front
      "1.tbi.part" + dead,          // the old form without a counter
      "list.txt.tmp12345678901_1",  // not a pid
  };
  for (const auto& name : gone) testing::writeFile(dir.file(name), "half");
  for (const auto& name : kept) testing::writeFile(dir.file(name), "keep");
  const std::string reused = dir.file("list.txt.part" + alive + "_9");
  std::filesystem::last_write_time(reused, std::filesystem::last_write_time(reused) - std::chrono::hours(1));
  // Only plain files count: a folder or a link of that name is left alone.
  const std::string folderName = "sub.tmp" + dead + "_1";
  const std::string linkName = "link.tmp" + dead + "_1";
  std::filesystem::create_directory(dir.file(folderName));
  std::filesystem::create_symlink(dir.file("list.txt"), dir.file(linkName));

  std::string error;
  const auto everyName = [](std::string_view) { return true; };
  const std::vector<std::string> removed = files::removeStaleTemporaries(dir.path(), everyName, &error);
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, nullptr, 0);

  std::set<std::string> removedNames;
  for (const std::string& path : removed) removedNames.insert(std::filesystem::path(path).filename().string());
  EXPECT_EQ(removedNames, gone);
  EXPECT_EQ(error, "");
  std::set<std::string> expected = kept;
  expected.insert(folderName);
  expected.insert(linkName);
  EXPECT_EQ(namesIn(dir.path()), expected);
  EXPECT_EQ(testing::readFile(dir.file("list.txt")), "keep");
}

// Another program's temporaries look the same; only those of the file about
// to be written are this program's to remove.
TEST(Files, StaleTemporariesOfOneFileLeaveOtherFilesTemporaries) {
  TempDir dir;
  const std::string dead = std::to_string(deadPid());
  const std::set<std::string> gone = {"list.txt.tmp" + dead + "_0", "list.txt.part" + dead + "_1"};
  const std::set<std::string> kept = {"list.txt", "myreport.doc.tmp" + dead + "_0", "holiday.jpg.part" + dead + "_1",
                                      "xlist.txt.tmp" + dead + "_0", "list.txt.bak.tmp" + dead + "_0"};
  for (const auto& name : gone) testing::writeFile(dir.file(name), "half");
  for (const auto& name : kept) testing::writeFile(dir.file(name), "keep");
  // Reached through a link in another folder: the real file's folder is swept.
  std::filesystem::create_directory(dir.file("elsewhere"));
  std::filesystem::create_symlink(dir.file("list.txt"), dir.file("elsewhere/link.txt"));

  std::string error;
  const std::vector<std::string> removed = files::removeStaleTemporariesOf(dir.file("elsewhere/link.txt"), &error);
  EXPECT_EQ(error, "");
  std::set<std::string> removedPaths(removed.begin(), removed.end());
  std::set<std::string> expectedPaths;
  for (const auto& name : gone) expectedPaths.insert(dir.file(name));
  EXPECT_EQ(removedPaths, expectedPaths);
  std::set<std::string> expected = kept;
  expected.insert("elsewhere");
  EXPECT_EQ(namesIn(dir.path()), expected);
}

TEST(Files, AtomicWriteThroughALinkKeepsTheLinkAndTheFilesMode) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("real"));
  const std::string target = dir.file("real/list.txt");
  testing::writeFile(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  // A chain of links, the last one relative to its folder.
  std::filesystem::create_symlink("real/list.txt", dir.file("near.txt"));
  std::filesystem::create_symlink(dir.file("near.txt"), dir.file("far.txt"));

  std::string error;
  ASSERT_TRUE(files::writeAtomically(dir.file("far.txt"), "new", &error)) << error;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("far.txt")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("near.txt")));
  EXPECT_EQ(testing::readFile(target), "new");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_uid, ::geteuid());
  EXPECT_EQ(namesIn(dir.file("real")), std::set<std::string>{"list.txt"});
}

TEST(Files, AtomicWriteThatKeepsWhatIsThereRefusesATakenName) {
  TempDir dir;
  std::string error;
  bool there = true;
  ASSERT_TRUE(files::writeAtomically(dir.file("p.csv"), "one", &error, files::Existing::Keep, &there)) << error;
  EXPECT_FALSE(there);
  EXPECT_EQ(testing::readFile(dir.file("p.csv")), "one");
  // A file, or a link to nowhere, at the name: left as it is.
  std::filesystem::create_symlink(dir.file("nowhere"), dir.file("link.csv"));
  for (const std::string& name : {std::string("p.csv"), std::string("link.csv")}) {
    EXPECT_FALSE(files::writeAtomically(dir.file(name), "two", &error, files::Existing::Keep, &there)) << name;
    EXPECT_TRUE(there) << name;
    EXPECT_NE(error.find("已有同名的文件"), std::string::npos) << error;
  }
  EXPECT_EQ(testing::readFile(dir.file("p.csv")), "one");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.csv")));
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"p.csv", "link.csv"}));
}

// A writer that only takes a file name (a library) fills the temporary it is
// handed; the file changes only when the writer says it finished.
TEST(Files, AtomicWriteByAWriterReplacesOnlyWhatItFinished) {
  struct Case {
    const char* what;
    bool finishes;
    std::string written;   // what the writer puts in the temporary
    std::string expected;  // the file afterwards
  };
  const Case cases[] = {
      {"finished", true, "new", "new"},
      {"failed halfway", false, "ne", "old"},
      {"failed before writing", false, "", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::filesystem::create_directory(dir.file("real"));
    const std::string target = dir.file("real/list.xlsx");
    testing::writeFile(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    std::filesystem::create_symlink("real/list.xlsx", dir.file("link.xlsx"));
    std::string handed;
    std::string error;
    const bool ok = files::writeAtomicallyBy(
        dir.file("link.xlsx"),
        [&](const std::string& temporary, std::string* why) {
          handed = temporary;
          if (!c.written.empty()) testing::writeFile(temporary, c.written);
          if (!c.finishes) *why = "the writer gave up";
          return c.finishes;
        },
        &error);
    EXPECT_EQ(ok, c.finishes);
    if (!c.finishes) {
      EXPECT_EQ(error, "the writer gave up");
    }
    // Beside the file the link points to, under the name stale clean-up knows.
    EXPECT_EQ(std::filesystem::path(handed).parent_path(), std::filesystem::path(dir.file("real")));
    EXPECT_EQ(handed.rfind(target + ".tmp", 0), 0u) << handed;
    EXPECT_EQ(testing::readFile(target), c.expected);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.xlsx")));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(namesIn(dir.file("real")), std::set<std::string>{"list.xlsx"});
  }
}

}  // namespace
}  // namespace fenlio
