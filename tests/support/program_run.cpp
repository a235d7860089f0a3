/*
 * Starts programs for tests, waits for them and collects their exit status and output.
 * runProgramLine() does the whole path from a command line, while startProgram() and
 * finishProgram() let a test act in between; both need the same output files.
 */
#include "support/program_run.h"

#include "platform/process.h"
#include "support/tempdir.h"
#include "support/test_system.h"

namespace fenlio::testing {

long startProgram(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile,
                  const std::vector<std::string>& extraEnv) {
  return startProcess(argv, outFile, errFile, extraEnv);
}

ProgramRun finishProgram(long pid, const std::string& outFile, const std::string& errFile) {
  ProgramRun run;
  // Without a process the result stays at its defaults, and files left by an earlier run are not
  // read.
  if (pid <= 0) return run;
  run.status = waitProcess(pid);
  // Read only after the wait, when the program has finished writing.
  run.out = readFile(outFile);
  run.err = readFile(errFile);
  return run;
}

// Only single quotes, spaces and tabs are special. Quoted and bare parts join: a 'b c'd '' gives
// "a", "b cd" and an empty word, which `inWord` keeps. An unclosed quote takes the rest of the
// line.
std::vector<std::string> shellWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\'') {
      const std::size_t end = line.find('\'', i + 1);
      word += line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
      inWord = true;
      if (end == std::string::npos) break;
      i = end;
    } else if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

ProgramRun runProgramLine(const std::string& name, const std::string& line, const std::string& outFile,
                          const std::string& errFile, const std::string& environment) {
  std::vector<std::string> argv = shellWords(line);
  // `line` holds arguments only; the program's path goes in front.
  argv.insert(argv.begin(), builtProgram(name));
  return finishProgram(startProgram(argv, outFile, errFile, shellWords(environment)), outFile, errFile);
}

long endedProcessId() {
  // This test program again, running no test.
  const long pid = startProcess({platform::programFile(), "--gtest_filter=-*"}, nullDevice(), nullDevice());
  // The wait is what makes the returned id that of an ended process.
  waitProcess(pid);
  return pid;
}

}  // namespace fenlio::testing
