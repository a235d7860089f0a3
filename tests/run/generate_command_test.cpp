// fenlio-cli generate, run as a program against the in-process simulator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <thread>

#include "base/text.h"
#include "engine/data_package.h"
#include "support/simfixture.h"

extern char** environ;

namespace fenlio::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readFile;
using testing::writeFile;

struct Outcome {
  int status = -1;
  std::string out, err;
};

class GenerateCommand : public testing::SimFixture {
 protected:
  // Starts the program with its output in files; returns the process id.
  pid_t spawn(std::vector<std::string> args) {
    args.insert(args.begin(),
                {FENLIO_BIN_DIR "/fenlio-cli", "--deploy", deployFile(), "--options", temp().file("options.ini")});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    return pid;
  }
  Outcome wait(pid_t pid) {
    Outcome o;
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal is told apart from any exit status.
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    o.out = readFile(outFile());
    o.err = readFile(errFile());
    return o;
  }
  Outcome run(std::vector<std::string> args) { return wait(spawn(std::move(args))); }

  std::string outFile() { return temp().file("stdout.txt"); }
  std::string errFile() { return temp().file("stderr.txt"); }
  std::string listFile() { return temp().file("items.txt"); }
  std::string packageFile() { return temp().file("package.csv"); }

  // One list line in the file's own form.
  static std::string line(const std::string& name, const std::string& id) {
    return text::utf8ToGbk(name + "||" + id + "||9.90||http://item.example/" + id + "\r\n");
  }
};

TEST_F(GenerateCommand, FailedRowsStayInTheListFileForTheNextRun) {
  writeFile(listFile(), line("一号", "1000001") + line("未知", "9999999") + line("二号", "1000002"));
  Outcome o = run({"generate", "--list", listFile(), "--out", packageFile()});
  EXPECT_EQ(o.status, 3) << o.err;
  EXPECT_NE(o.out.find("复制完成！ 下载总数： 3 成功下载： 2 下载失败： 1"), std::string::npos) << o.out;
  EXPECT_EQ(readFile(listFile()), line("未知", "9999999"));
  EXPECT_EQ(text::gbkToUtf8(readFile(packageFile())).rfind(DataPackage::header(5), 0), 0u);
  EXPECT_NE(o.err.find(" 文件写成功！"), std::string::npos);
  EXPECT_FALSE(fs::is_empty(temp().file("package")));

  // Everything copied: exit 0 and an empty list file.
  writeFile(listFile(), line("三号", "1000003"));
  o = run({"generate", "--list", listFile(), "--out", temp().file("second.csv"), "--layout", "4"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(readFile(listFile()), "");
  EXPECT_EQ(text::gbkToUtf8(readFile(temp().file("second.csv"))).rfind(DataPackage::header(4), 0), 0u);
}

TEST_F(GenerateCommand, BadArgumentsAndFilesExitWithTwo) {
  writeFile(listFile(), line("一号", "1000001"));
  struct Case {
    std::vector<std::string> args;
    std::string named;  // the thing the error line must name
  };
  const std::vector<Case> cases = {
      {{"generate", "--out", packageFile()}, "--list"},
      {{"generate", "--list", listFile()}, "--out"},
      {{"generate", "--list", listFile(), "--out", packageFile(), "--layout", "6"}, "--layout"},
      {{"generate", "--list", temp().file("missing.txt"), "--out", packageFile()}, "missing.txt"},
      {{"generate", "--list", listFile(), "--out", temp().file("no/such/dir/p.csv")}, "no/such/dir"},
      {{"generate", "--list", listFile(), "--out", temp().path() + "/.csv"}, "--out"},
      {{"generate", "--list", listFile(), "--out", packageFile(), "extra"}, "extra"},
  };
  for (const auto& c : cases) {
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 2) << c.named;
    EXPECT_NE(o.err.find(c.named), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  }
  EXPECT_FALSE(fs::exists(packageFile()));
  EXPECT_EQ(readFile(listFile()), line("一号", "1000001"));

  sim().setPairCount(0);
  const Outcome o = run({"generate", "--list", listFile(), "--out", packageFile()});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("credential"), std::string::npos) << o.err;
}

TEST_F(GenerateCommand, InterruptActsAsStop) {
  sim().setLatencyMs(700);
  const std::string rows = line("一号", "1000001") + line("二号", "1000002") + line("三号", "1000003");
  writeFile(listFile(), rows);
  const pid_t pid = spawn({"generate", "--list", listFile(), "--out", packageFile()});
  // Interrupt once the run is under way: gateway calls are waiting for answers.
  auto gatewayCalls = [this] {
    int n = 0;
    for (const auto& l : sim().requestLog()) n += l.rfind("gw.", 0) == 0 ? 1 : 0;
    return n;
  };
  for (int i = 0; i < 1000 && gatewayCalls() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GT(gatewayCalls(), 0);
  ::kill(pid, SIGINT);
  const Outcome o = wait(pid);
  EXPECT_EQ(o.status, 130) << o.err;
  EXPECT_FALSE(fs::exists(packageFile()));
  EXPECT_EQ(readFile(listFile()), rows);
  EXPECT_NE(o.err.find("stopped"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace fenlio::engine
