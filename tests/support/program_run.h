#pragma once
// One of our programs started as a separate process, its standard output and
// error in files, as a user's shell would run it.
#include <string>
#include <vector>

namespace fenlio::testing {

struct ProgramRun {
  int status = -1;  // the exit status, or 1000 + the signal that ended it
  std::string out, err;
};

// Starts argv[0] with the arguments after it; `extraEnv` ("NAME=value") is
// added to this process's environment. Returns the process id (-1 and a
// test failure when it cannot start).
long startProgram(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile,
                  const std::vector<std::string>& extraEnv = {});
// Waits for it and reads what it wrote.
ProgramRun finishProgram(long pid, const std::string& outFile, const std::string& errFile);

// Runs the built program `name` with the arguments of `line`, split as a
// shell splits words ('...' quotes, no expansion), after the variables of
// `environment` ("NAME=value ..."), as a shell would run it.
ProgramRun runProgramLine(const std::string& name, const std::string& line, const std::string& outFile,
                          const std::string& errFile, const std::string& environment = {});
// The words of a line: blanks separate, '...' quotes.
std::vector<std::string> shellWords(const std::string& line);

// The id of a process that has ended: a leftover of it names a process gone.
long endedProcessId();

}  // namespace fenlio::testing
