// The spreadsheet copy of a long list, as "用EXCEL打开宝贝列表" and
// `fenlio-cli export-xls` make it: wall time, CPU time and this process's
// peak resident memory (VmHWM), the list itself included. Ends with PASS or
// FAIL against the targets (exit status 0 or 1).
//
//   fenlio_xlsx_bench [--rows N] [--out FILE.xlsx] [--max-seconds S] [--max-mb M]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "process_figures.h"
#include "itemlist/spreadsheet_export.h"

using fenlio::bench::cpuSeconds;
using fenlio::bench::peakMemoryKb;

int main(int argc, char** argv) {
  std::size_t rows = 100000;
  std::string out = (std::filesystem::temp_directory_path() / "fenlio_xlsx_bench.xlsx").string();
  double maxSeconds = 5.0;
  double maxMb = 100.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--rows") rows = std::strtoul(argv[i + 1], nullptr, 10);
    else if (a == "--out") out = argv[i + 1];
    else if (a == "--max-seconds") maxSeconds = std::atof(argv[i + 1]);
    else if (a == "--max-mb") maxMb = std::atof(argv[i + 1]);
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }

  // Rows as a shop gives them: a Chinese title of some 30 characters, a
  // price with its cents, the item's address; every one different.
  std::vector<fenlio::ItemRow> list;
  list.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    fenlio::ItemRow r;
    r.id = std::to_string(520000000000 + i);
    r.name = "2026夏季新款韩版宽松显瘦纯棉短袖T恤女学生百搭上衣 " + std::to_string(i);
    r.price = std::to_string(10 + i % 990) + "." + std::to_string(i % 10) + "0";
    r.address = "https://item.taobao.com/item.htm?id=" + r.id;
    list.push_back(std::move(r));
  }
  const long listKb = peakMemoryKb();

  const double cpuBefore = cpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const auto result = fenlio::spreadsheet::writeWorkbook(list, out);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpuSeconds() - cpuBefore;
  const double peakMb = static_cast<double>(peakMemoryKb()) / 1024.0;
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(out, ec);
  std::filesystem::remove(out, ec);

  if (result.status != fenlio::spreadsheet::Status::Ok) {
    std::printf("FAIL: %s\n", result.detail.c_str());
    return 1;
  }
  std::printf("rows %zu, workbook %.1f MB, wall %.2f s, CPU %.2f s, peak memory %.1f MB (%.1f MB with the list alone)\n",
              rows, static_cast<double>(bytes) / 1e6, wall, cpu, peakMb, static_cast<double>(listKb) / 1024.0);
  const bool pass = wall < maxSeconds && peakMb < maxMb;
  std::printf("%s (targets: under %.1f s, under %.0f MB)\n", pass ? "PASS" : "FAIL", maxSeconds, maxMb);
  return pass ? 0 : 1;
}
