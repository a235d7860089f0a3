/*
 * Gives the tests their system functions on POSIX, with child processes at the centre.
 * startProcess() spawns a child whose output goes to files and returns its id, which killProcess()
 * and signalProcess() take while it runs. waitProcess() then reaps it, once for each id, and turns
 * its end into one number.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/test_system.h"

extern char** environ;

namespace fenlio::testing {

void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

bool privileged() { return ::geteuid() == 0; }

std::string builtProgram(const std::string& name) { return std::string(FENLIO_BIN_DIR) + "/" + name; }

std::string nullDevice() { return "/dev/null"; }

bool makeNamedPipe(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

bool symbolicLinksAllowed() { return true; }

bool quotesAllowedInNames() { return true; }

bool underWine() { return false; }

std::shared_ptr<void> holdOpen(const std::string&, Sharing) { return nullptr; }

long startProcess(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile,
                  const std::vector<std::string>& extraEnv) {
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  // The pointers lead into the strings of args, so args must not change from here until the spawn.
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child opens these files as its descriptors 1 and 2; this process's own output stays where
  // it was.
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // argp[0] is taken as a path; posix_spawn does not search PATH.
  const int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << argv.front();
  return rc == 0 ? pid : -1;
}

int waitProcess(long pid) {
  int status = 0;
  // waitpid() would take 0 or -1 as "any child" and could reap another test's process.
  if (pid <= 0) return -1;
  while (::waitpid(static_cast<pid_t>(pid), &status, 0) != pid) {
    if (errno != EINTR) return -1;
  }
  // A death by signal is told apart from any exit status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

void killProcess(long pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); }

void signalProcess(long pid, int signal) { ::kill(static_cast<pid_t>(pid), signal); }

std::vector<int> deliverableStopSignals() { return {SIGINT, SIGTERM, SIGHUP}; }

}  // namespace fenlio::testing
