// A run's journal damaged anywhere, read by the reader: the input is a list
// of changes to a whole journal of two rows and two picture intents, made
// once at the start (each change 3 bytes of offset, little-endian, and the
// byte to put there; a last odd byte cuts the file at that share of its
// length). The reader never crashes, never changes the file, and never
// gives a row the writer did not write: a refused journal gives none, a
// taken one only rows of the original and intents of paths a run writes.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/text.h"
#include "engine/data_package.h"
#include "engine/description_pictures.h"
#include "run/run_journal.h"
#include "store/journal_store.h"

namespace {

using namespace fenlio::engine;

struct Seed {
  ~Seed() {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(path).parent_path(), ec);
  }
  std::string path;
  std::string bytes;
  std::vector<JournalRow> rows;
  std::vector<std::string> intents;
};

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Rows as a run writes them, so that the reader's checks take them.
JournalRow rowOf(const std::string& id, const JournalSettings& settings) {
  const std::string main = std::string(31, 'a') + id.back() + ".tbi";
  const std::string desc = "标题" + id + "/0123456789abcdef.jpg";
  ItemRecord record;
  record.title = "宝贝 " + id;
  record.num_iid = id;
  record.picture = mainPictureEntry(main.substr(0, 32), 5, 0);
  record.desc = "<p><IMG src=\"\"" + fileReference(settings.pictureFolder + "/" + desc) + "\"\"></p>";
  JournalRow r;
  r.id = id;
  r.name = "宝贝" + id;
  r.price = "9.90";
  r.address = "http://item.example/" + id;
  r.settingsDigest = settings.digest();
  r.packageRow = fenlio::text::utf8ToGbk(DataPackage::buildRow(record, 5, settings.mallItemHost));
  r.files = {{main, 4, std::string(32, '1')}, {desc, 5, std::string(32, '2')}};
  return r;
}

const Seed& seed() {
  static const Seed s = [] {
    Seed made;
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("fenlio-fuzz-journal-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(dir);
    made.path = dir + "/p.csv.journal";
    JournalSettings settings;
    settings.pictureFolder = dir + "/p";
    settings.itemHost = "item.example";
    settings.mallItemHost = "detail.example";
    made.rows = {rowOf("1000001", settings), rowOf("1000002", settings)};
    made.intents = {std::string(32, 'c') + ".tbi", "标题1000003/0123456789abcdef.jpg"};
    std::string error;
    auto writer = fenlio::store::JournalWriter::create(
        made.path, {journalProgramVersion(), settings.fields(), made.rows, made.intents}, &error);
    if (!writer) std::abort();
    writer->close();
    made.bytes = readAll(made.path);
    // The seed must be one the reader takes whole, or the checks below prove nothing.
    const JournalContents whole = readJournalFile(made.path);
    if (whole.problem != JournalProblem::None || whole.rows != made.rows || whole.intents != made.intents) std::abort();
    return made;
  }();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Seed& s = seed();
  std::string bytes = s.bytes;
  std::size_t at = 0;
  for (; at + 4 <= size; at += 4) {
    const std::size_t offset = data[at] | (data[at + 1] << 8) | (data[at + 2] << 16);
    bytes[offset % bytes.size()] = static_cast<char>(data[at + 3]);
  }
  if (at < size) bytes.resize(bytes.size() * data[at] / 256);
  fenlio::store::removeJournal(s.path);
  writeAll(s.path, bytes);

  JournalLimits limits;
  limits.maxRows = 8;
  limits.maxIntents = 8;
  const JournalContents c = readJournalFile(s.path, limits);

  if (readAll(s.path) != bytes) std::abort();
  const bool taken = c.problem == JournalProblem::None || c.problem == JournalProblem::OtherProgram;
  if (!taken && (!c.rows.empty() || !c.intents.empty() || c.notes.empty())) std::abort();
  for (const JournalRow& row : c.rows) {
    if (std::find(s.rows.begin(), s.rows.end(), row) == s.rows.end()) std::abort();
  }
  for (const std::string& intent : c.intents) {
    if (!isJournalPicturePath(intent)) std::abort();
  }
  return 0;
}
