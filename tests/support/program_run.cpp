/*
 * Runs a program with its output sent to files and collects the result. startProgram() and
 * finishProgram() must be given the same file names, and the files are read only after the process
 * has ended, when they are complete.
 */
#include "support/program_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "support/tempdir.h"

extern char** environ;

namespace fenlio::testing {

pid_t startProgram(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile,
                   const std::vector<std::string>& extraEnv) {
  // posix_spawn wants writable char pointers. They are taken once the vector is complete, as
  // growth would move the strings.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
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
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // No PATH search is made: argv[0] must be a path to the program.
  const int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << argv.front();
  return rc == 0 ? pid : -1;
}

ProgramRun finishProgram(pid_t pid, const std::string& outFile, const std::string& errFile) {
  ProgramRun run;
  int status = 0;
  // The check on pid matters: waitpid(-1) would wait for any child, not for a failed start.
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return run;
  // A death by signal is told apart from any exit status.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  run.out = readFile(outFile);
  run.err = readFile(errFile);
  return run;
}

}  // namespace fenlio::testing
