// Any bytes read as a run's journal: the reader never crashes, stays within
// its bounds, and every row or picture intent it gives stands whole in the
// input, exactly as the writer writes it and past the checks. So a torn,
// altered or made-up journal can never put into a package a row that no
// complete, sealed record held.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "run/run_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fenlio::engine;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  JournalLimits limits;
  limits.maxFileBytes = 4u << 20;
  limits.maxRecordBytes = 1u << 20;
  limits.maxRows = 64;
  limits.maxIntents = 64;
  limits.maxFilesPerRow = 64;
  std::istringstream in(bytes);
  const JournalContents c = readJournal(in, bytes.size(), "fuzz", limits);

  if (c.goodBytes + c.ignoredBytes > bytes.size()) std::abort();
  if (c.rows.size() > limits.maxRows || c.intents.size() > limits.maxIntents) std::abort();
  if (c.problem != JournalProblem::None && c.problem != JournalProblem::OtherProgram && !c.rows.empty()) {
    std::abort();
  }
  // Whatever was taken lies before the first byte that was not.
  const std::string taken = bytes.substr(0, static_cast<std::size_t>(c.goodBytes));
  for (const JournalRow& row : c.rows) {
    if (row.id.empty() || row.files.size() > limits.maxFilesPerRow) std::abort();
    for (const JournalFile& f : row.files) {
      if (!isJournalPicturePath(f.path)) std::abort();
    }
    if (taken.find(encodeJournalRow(row)) == std::string::npos) std::abort();
  }
  for (const std::string& intent : c.intents) {
    if (!isJournalPicturePath(intent) || taken.find(encodeJournalIntent(intent)) == std::string::npos) std::abort();
  }
  return 0;
}
