// The memory one large gateway answer costs on its way through a worker:
// fetched whole, read into the answer reader, mapped, its package row built
// and kept. Prints the peak resident memory (VmHWM) after each step against
// the answer's size; run it under /usr/bin/time -v for the whole figure.
//
//   fenlio_answer_bench --write FILE MB    writes an answer of about MB MiB
//                                          (an escaped HTML description,
//                                          Chinese text, as real ones are)
//   fenlio_answer_bench URL                fetches it, as a worker does
//
// Serve the file from another process (python3 -m http.server) so that the
// server's memory is not counted.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/filesys.h"
#include "base/runlog.h"
#include "engine/data_package.h"
#include "engine/item_mapping.h"
#include "engine/response_document.h"
#include "web/fetcher.h"

namespace {

long peakMemoryKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

int writeAnswer(const std::string& path, long mib) {
  std::ofstream out(path, std::ios::binary);
  out << "<?xml version=\"1.0\" encoding=\"utf-8\"?><item_get_response><item><title>大 答案</title>"
         "<num_iid>1000001</num_iid><price>35.00</price><num>7</num><desc>";
  const std::string piece = "&lt;p&gt;纯棉 T恤 夏季 新款 &amp;quot;包邮&amp;quot;&lt;/p&gt;\n";
  const auto bytes = static_cast<std::size_t>(mib) * 1024 * 1024;
  for (std::size_t n = 0; n < bytes; n += piece.size()) out << piece;
  out << "</desc></item></item_get_response>";
  return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace fenlio;
  if (argc == 4 && std::string(argv[1]) == "--write") return writeAnswer(argv[2], std::atol(argv[3]));
  if (argc != 2) {
    std::fprintf(stderr, "usage: fenlio_answer_bench --write FILE MB | fenlio_answer_bench URL\n");
    return 2;
  }
  const long base = peakMemoryKb();
  const auto step = [base](const char* what, std::size_t answer) {
    const double mb = static_cast<double>(peakMemoryKb() - base) / 1024.0;
    std::printf("%-28s peak %7.1f MB  %.2f x the answer\n", what, mb,
                mb / (static_cast<double>(answer) / (1024.0 * 1024.0)));
  };
  std::size_t size = 0;
  engine::ResponseDocument doc;
  {
    web::FetchError why;
    const std::string body = web::getPage(argv[1], 90, &why, files::limits::kSavedAnswer.bytes);
    if (body.empty()) {
      std::fprintf(stderr, "no answer: %s\n", web::describeInDetail(why).c_str());
      return 1;
    }
    size = body.size();
    std::printf("answer: %.1f MB\n", static_cast<double>(size) / (1024.0 * 1024.0));
    step("fetched", size);
    doc.load(body);
    step("read", size);
  }
  RunLog log;
  engine::MappingSettings settings;
  engine::ItemRecord record = engine::mapItem(doc, "1000001", settings, log, 1, 1, 1);
  step("mapped", size);
  engine::DataPackage package;
  package.appendRecord(record, 5);
  step("package row kept", size);
  return 0;
}
