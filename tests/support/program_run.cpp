#include "support/program_run.h"

#include "support/tempdir.h"
#include "support/test_system.h"

namespace fenlio::testing {

long startProgram(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile,
                  const std::vector<std::string>& extraEnv) {
  return startProcess(argv, outFile, errFile, extraEnv);
}

ProgramRun finishProgram(long pid, const std::string& outFile, const std::string& errFile) {
  ProgramRun run;
  if (pid <= 0) return run;
  run.status = waitProcess(pid);
  run.out = readFile(outFile);
  run.err = readFile(errFile);
  return run;
}

}  // namespace fenlio::testing
