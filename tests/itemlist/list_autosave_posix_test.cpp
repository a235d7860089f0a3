// A process killed outright between two changes, as POSIX does it: the test
// program runs itself again through posix_spawn and reads its rows through a
// pipe. (On Windows the same holds by the same autosave; this harness is
// POSIX's.)
#include "itemlist/list_autosave.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/filesys.h"
#include "itemlist/listfile.h"
#include "support/tempdir.h"

extern char** environ;

namespace fenlio {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

constexpr char kChildVariable[] = "FENLIO_AUTOSAVE_CHILD";

std::string nameOf(int i) { return "item " + std::to_string(i); }

// The crash test runs this program again with kChildVariable naming the
// saved file. The child restores the list, tells how many rows it found,
// then keeps appending rows (reporting each) until it is killed. It runs
// before main so that it never touches the test framework.
int runChildIfAsked() {
  const char* path = std::getenv(kChildVariable);
  if (path == nullptr) return 0;
  ItemList list;
  {
    ListAutosave autosave(list, path, nullptr, 10ms);
    const int start = static_cast<int>(autosave.restore().value_or(0));
    std::printf("restored %d\n", start);
    std::fflush(stdout);
    for (int i = start; i < start + 100000; ++i) {
      list.appendRow(nameOf(i), std::to_string(i) + ".00", "http://item/" + std::to_string(i), std::to_string(i));
      std::printf("%d\n", i);
      std::fflush(stdout);
      std::this_thread::sleep_for(2ms);
    }
  }
  std::_Exit(0);
}
[[maybe_unused]] const int childHook = runChildIfAsked();

// Rows item 0 .. item n-1, as the child appends them.
bool isPrefixOfChildRows(const std::vector<ItemRow>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int k = static_cast<int>(i);
    if (rows[i].name != nameOf(k) || rows[i].price != std::to_string(k) + ".00" ||
        rows[i].address != "http://item/" + std::to_string(k) || rows[i].id != std::to_string(k)) {
      return false;
    }
  }
  return true;
}

// Reads one line from the child's output; false on end or after 20 s.
bool readLine(int fd, std::string& line) {
  line.clear();
  char c = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) return false;
    if (::read(fd, &c, 1) != 1) return false;
    if (c == '\n') return true;
    line += c;
  }
}

TEST(ListAutosave, RowsSurviveAProcessKilledBetweenChanges) {
  TempDir dir;
  const std::string saved = dir.file("itemlist.autosave.txt");
  std::mt19937 random(12345);
  std::size_t lastCount = 0;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back(std::string(kChildVariable) + "=" + saved);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, self, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // Never leave the child running when an assertion ends the round early.
    struct Reaper {
      pid_t pid;
      int fd;
      ~Reaper() {
        if (pid > 0) {
          ::kill(pid, SIGKILL);
          ::waitpid(pid, nullptr, 0);
        }
        ::close(fd);
      }
    } reaper{pid, pipeFds[0]};

    std::string line;
    ASSERT_TRUE(readLine(pipeFds[0], line));
    // The restart finds every row the earlier child had saved.
    EXPECT_EQ(line, "restored " + std::to_string(lastCount));
    // Let it append a while; wait until the file (written by the child's
    // autosave alone) holds the last reported row; then kill it at some
    // moment between changes, or in the middle of a write.
    const int appends = 20 + static_cast<int>(random() % 60);
    int lastReported = -1;
    for (int i = 0; i < appends && readLine(pipeFds[0], line); ++i) lastReported = std::stoi(line);
    std::size_t seen = 0;
    for (int i = 0; i < 1000 && seen <= static_cast<std::size_t>(lastReported); ++i) {
      std::this_thread::sleep_for(10ms);
      seen = listfile::readListFile(saved).value_or(listfile::ParsedList{}).rows.size();
    }
    EXPECT_GT(seen, static_cast<std::size_t>(lastReported)) << "the autosave did not keep up";
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 15));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    reaper.pid = 0;
    ASSERT_TRUE(WIFSIGNALED(status));

    const auto parsed = listfile::readListFile(saved);
    ASSERT_TRUE(parsed) << "no saved file after the kill";
    // A whole list, never a torn one, and rows once saved are never lost.
    EXPECT_TRUE(isPrefixOfChildRows(parsed->rows));
    EXPECT_EQ(parsed->skippedLines, 0u);
    EXPECT_GE(parsed->rows.size(), seen);
    lastCount = parsed->rows.size();
  }

  // The next start-up restores the list and removes what a killed write left.
  ItemList list;
  RunLog log;
  {
    ListAutosave autosave(list, saved, &log);
    EXPECT_EQ(autosave.restore(), lastCount);
  }
  EXPECT_EQ(static_cast<std::size_t>(list.rowCount()), lastCount);
  EXPECT_EQ(list.countText(), std::to_string(lastCount));
  EXPECT_NE(log.text().find("已恢复上次的宝贝列表：" + std::to_string(lastCount) + " 个宝贝\r\n"), std::string::npos);
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename(), "itemlist.autosave.txt");
  }
}

}  // namespace
}  // namespace fenlio
