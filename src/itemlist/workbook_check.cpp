#include "itemlist/workbook_check.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>
#include <vector>

namespace fenlio::spreadsheet {
namespace {

constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;

std::uint32_t littleEndian(const char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

struct Member {
  std::uint32_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t packed = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
};

// What a worksheet's XML holds: its rows and whether it ends as a sheet ends.
struct SheetScan {
  std::size_t rows = 0;
  std::string tail;  // the last bytes seen, for a match across pieces

  void feed(std::string_view piece) {
    static constexpr std::string_view kRow = "<row ";
    std::string joined = tail;
    joined.append(piece);
    // Count only matches that end in this piece: the tail was counted before.
    for (std::size_t p = joined.find(kRow); p != std::string::npos; p = joined.find(kRow, p + 1)) {
      if (p + kRow.size() > tail.size()) ++rows;
    }
    tail = joined.size() > 32 ? joined.substr(joined.size() - 32) : joined;
  }
  bool closed() const {
    std::string_view t = tail;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\n' || t.back() == '\r' || t.back() == '\t')) t.remove_suffix(1);
    return t.ends_with("</worksheet>");
  }
};

bool readMember(std::ifstream& in, const std::string& name, const Member& m, SheetScan& scan, std::string& why) {
  std::array<char, 30> local{};
  in.seekg(m.offset);
  if (!in.read(local.data(), local.size()) || littleEndian(local.data(), 4) != kLocalHeader) {
    why = name + ": no local header";
    return false;
  }
  in.seekg(static_cast<std::streamoff>(m.offset) + 30 + littleEndian(&local[26], 2) + littleEndian(&local[28], 2));
  z_stream z{};
  if (m.method == 8 && inflateInit2(&z, -MAX_WBITS) != Z_OK) {
    why = name + ": cannot start zlib";
    return false;
  }
  uLong crc = crc32(0, nullptr, 0);
  std::size_t unpacked = 0;
  std::vector<char> input(64 * 1024);
  std::vector<char> output(256 * 1024);
  std::uint32_t left = m.packed;
  bool ok = true;
  int rc = Z_OK;
  auto take = [&](const char* data, std::size_t n) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(n));
    unpacked += n;
    scan.feed(std::string_view(data, n));
  };
  while (ok && left > 0) {
    const std::size_t want = std::min<std::size_t>(input.size(), left);
    if (!in.read(input.data(), static_cast<std::streamsize>(want))) {
      why = name + ": the archive ends early";
      ok = false;
      break;
    }
    left -= static_cast<std::uint32_t>(want);
    if (m.method == 0) {
      take(input.data(), want);
      continue;
    }
    z.next_in = reinterpret_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(want);
    do {
      z.next_out = reinterpret_cast<Bytef*>(output.data());
      z.avail_out = static_cast<uInt>(output.size());
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        why = name + ": the compressed data is broken";
        ok = false;
        break;
      }
      take(output.data(), output.size() - z.avail_out);
    } while (z.avail_out == 0 && rc != Z_STREAM_END);
  }
  if (m.method == 8) {
    inflateEnd(&z);
    if (ok && rc != Z_STREAM_END) {
      why = name + ": the compressed data ends early";
      ok = false;
    }
  }
  if (ok && (crc != m.crc || unpacked != m.size)) {
    why = name + ": the checksum does not match";
    ok = false;
  }
  return ok;
}

}  // namespace

bool checkWorkbook(const std::string& path, const std::vector<std::size_t>& rowsPerSheet, std::string& why) {
  // File names are UTF-8 inside the program, whatever the system's code page.
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  // We write no archive comment: the directory's end is the last 22 bytes.
  std::array<char, 22> end{};
  if (!in || length < 22 || !in.seekg(length - 22) || !in.read(end.data(), end.size()) ||
      littleEndian(end.data(), 4) != kEndOfDirectory) {
    why = "not a complete zip archive";
    return false;
  }
  const std::uint32_t count = littleEndian(&end[10], 2);
  const std::uint32_t directorySize = littleEndian(&end[12], 4);
  std::string directory(directorySize, '\0');
  in.seekg(littleEndian(&end[16], 4));
  if (!in.read(directory.data(), directorySize)) {
    why = "the archive's directory is cut short";
    return false;
  }
  std::map<std::string, Member> sheets;
  for (std::size_t at = 0, n = 0; n < count; ++n) {
    const char* e = directory.data() + at;
    if (at + 46 > directory.size() || littleEndian(e, 4) != kDirectoryEntry) {
      why = "the archive's directory is broken";
      return false;
    }
    const std::size_t nameLength = littleEndian(e + 28, 2);
    const std::string name = directory.substr(at + 46, nameLength);
    if (name.starts_with("xl/worksheets/sheet")) {
      sheets[name] = Member{littleEndian(e + 10, 2), littleEndian(e + 16, 4), littleEndian(e + 20, 4),
                            littleEndian(e + 24, 4), littleEndian(e + 42, 4)};
    }
    at += 46 + nameLength + littleEndian(e + 30, 2) + littleEndian(e + 32, 2);
  }
  if (sheets.size() != rowsPerSheet.size()) {
    why = std::to_string(sheets.size()) + " worksheets where " + std::to_string(rowsPerSheet.size()) + " were written";
    return false;
  }
  for (std::size_t i = 0; i < rowsPerSheet.size(); ++i) {
    const std::string name = "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
    const auto it = sheets.find(name);
    if (it == sheets.end()) {
      why = "no " + name;
      return false;
    }
    SheetScan scan;
    if (!readMember(in, name, it->second, scan, why)) return false;
    if (scan.rows != rowsPerSheet[i] || !scan.closed()) {
      why = "worksheet Sheet" + std::to_string(i + 1) + " is cut short (" + std::to_string(scan.rows) + " of " +
            std::to_string(rowsPerSheet[i]) + " rows)";
      return false;
    }
  }
  return true;
}

}  // namespace fenlio::spreadsheet
