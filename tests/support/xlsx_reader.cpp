/*
 * Turns a workbook file into sheets of cells, in two stages. unzipAll() finds the archive's
 * directory from its end and unpacks and checks each member in memory. readWorkbook() then parses
 * the workbook, its relationships, styles and shared strings, since a cell refers to the last two
 * by index, and walks each sheet's cells into a grid. The first failure ends the reading with its
 * reason in `error`, and nothing of the workbook is returned.
 */
#include "support/xlsx_reader.h"

#include <pugixml.hpp>
#include <zlib.h>

#include <cstdint>
#include <map>
#include <string_view>

#include "support/tempdir.h"

namespace fenlio::testing {
namespace {

// Reads a little-endian number of up to four bytes, last byte first: 50 4b 05 06 gives 0x06054b50.
// It checks no bounds, so the caller makes sure that at + bytes lies within s.
std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

bool inflateRaw(const std::string& in, std::size_t size, std::string& out) {
  z_stream z{};
  // Negative window bits mean bare deflate data, as zip members hold it, without zlib's header and
  // trailer.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  out.assign(size, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  // One call gets the whole input and a buffer of the size the directory names, so a stream that
  // ends early or holds more than that fails here.
  const bool whole = rc == Z_STREAM_END && z.total_out == size;
  inflateEnd(&z);
  return whole;
}

// "B12" -> column 1 (from 0), row 11 (from 0).
bool cellPosition(const std::string& ref, std::size_t& row, std::size_t& col) {
  std::size_t i = 0;
  col = 0;
  // Letters count as base 26 with A = 1, without a zero: "AA" is 1 * 26 + 1 = 27, column 26 once
  // counted from 0.
  for (; i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z'; ++i) col = col * 26 + static_cast<std::size_t>(ref[i] - 'A' + 1);
  // Letters alone or digits alone name no cell.
  if (i == 0 || i == ref.size()) return false;
  row = std::stoul(ref.substr(i));
  if (row == 0) return false;
  --row;
  --col;
  return true;
}

// A <t> as Excel reads it: blanks at its ends count only with xml:space="preserve".
std::string textOf(const pugi::xml_node& t) {
  std::string text = t.text().get();
  if (std::string_view(t.attribute("xml:space").value()) == "preserve") return text;
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The text of an <is> or <si>: its <t>, or the <t> of each run.
std::string stringItem(const pugi::xml_node& node) {
  // A plain item has its <t> directly; formatted text is split into <r> runs, joined here in
  // order.
  if (const auto t = node.child("t")) return textOf(t);
  std::string out;
  for (const auto r : node.children("r")) out += textOf(r.child("t"));
  return out;
}

}  // namespace

bool unzipAll(const std::string& zip, std::vector<std::pair<std::string, std::string>>& members, std::string& error) {
  members.clear();
  // The end-of-central-directory record: 22 bytes and a comment of up to 64 KiB.
  std::size_t end = std::string::npos;
  // Searches backwards from the last place the record fits. A file under 22 bytes never enters the
  // loop.
  for (std::size_t p = zip.size() >= 22 ? zip.size() - 22 : 0; zip.size() >= 22; --p) {
    if (le(zip, p, 4) == 0x06054b50) {
      end = p;
      break;
    }
    // p has no sign, so the loop must stop at 0 before --p would wrap round.
    if (p == 0 || zip.size() - p > 22 + 65535) break;
  }
  if (end == std::string::npos) {
    error = "no end of central directory";
    return false;
  }
  const std::size_t count = le(zip, end + 10, 2);
  std::size_t at = le(zip, end + 16, 4);
  for (std::size_t n = 0; n < count; ++n) {
    // 46 bytes is the fixed part of a directory entry; its name, extra field and comment follow.
    if (at + 46 > zip.size() || le(zip, at, 4) != 0x02014b50) {
      error = "broken central directory entry " + std::to_string(n);
      return false;
    }
    const std::uint32_t method = le(zip, at + 10, 2);
    const std::uint32_t crc = le(zip, at + 16, 4);
    const std::uint32_t packed = le(zip, at + 20, 4);
    const std::uint32_t size = le(zip, at + 24, 4);
    const std::size_t nameLength = le(zip, at + 28, 2);
    const std::size_t extra = le(zip, at + 30, 2);
    const std::size_t comment = le(zip, at + 32, 2);
    const std::size_t local = le(zip, at + 42, 4);
    const std::string name = zip.substr(at + 46, nameLength);
    // Steps to the next entry now; what follows works from `local`, not from `at`.
    at += 46 + nameLength + extra + comment;
    if (local + 30 > zip.size() || le(zip, local, 4) != 0x04034b50) {
      error = "broken local header of " + name;
      return false;
    }
    // The local header has name and extra lengths of its own, and its extra field may differ from
    // the directory's, so the data's start is worked out from these.
    const std::size_t data = local + 30 + le(zip, local + 26, 2) + le(zip, local + 28, 2);
    if (data + packed > zip.size()) {
      error = name + " runs past the archive";
      return false;
    }
    const std::string raw = zip.substr(data, packed);
    std::string content;
    if (method == 0) {
      content = raw;
    } else if (method != 8 || !inflateRaw(raw, size, content)) {
      error = "cannot unpack " + name + " (method " + std::to_string(method) + ")";
      return false;
    }
    // The checksum is of the unpacked bytes, so it covers stored and deflated members alike.
    if (crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())) != crc) {
      error = "wrong checksum of " + name;
      return false;
    }
    members.emplace_back(name, std::move(content));
  }
  return true;
}

std::vector<XlsxSheet> readWorkbook(const std::string& path, std::string& error) {
  std::vector<std::pair<std::string, std::string>> list;
  if (!unzipAll(readFile(path), list, error)) return {};
  const std::map<std::string, std::string> files(list.begin(), list.end());
  auto parse = [&](const std::string& name, pugi::xml_document& doc) {
    const auto it = files.find(name);
    if (it == files.end()) {
      error = "no " + name;
      return false;
    }
    // parse_ws_pcdata keeps text made of blanks alone, which pugixml drops by default; a cell
    // holding just spaces would otherwise read as empty.
    if (!doc.load_buffer(it->second.data(), it->second.size(), pugi::parse_default | pugi::parse_ws_pcdata)) {
      error = name + " is not XML";
      return false;
    }
    return true;
  };

  pugi::xml_document workbook, rels, styles, shared;
  if (!parse("xl/workbook.xml", workbook) || !parse("xl/_rels/workbook.xml.rels", rels) ||
      !parse("xl/styles.xml", styles)) {
    return {};
  }
  std::vector<std::string> sharedStrings;
  // The shared strings may be absent, as in a workbook that writes its texts inline.
  if (files.count("xl/sharedStrings.xml") != 0 && parse("xl/sharedStrings.xml", shared)) {
    for (const auto si : shared.child("sst").children("si")) sharedStrings.push_back(stringItem(si));
  }
  struct Style {
    int numberFormat;
    bool shrink;
  };
  // A cell's s attribute is an index into this list, so the order of the file is kept.
  std::vector<Style> xfs;
  for (const auto xf : styles.child("styleSheet").child("cellXfs").children("xf")) {
    xfs.push_back({xf.attribute("numFmtId").as_int(0), xf.child("alignment").attribute("shrinkToFit").as_bool(false)});
  }
  // A sheet names its part through a relationship id; this maps the id to a path, taken as
  // relative to xl/.
  std::map<std::string, std::string> targets;
  for (const auto r : rels.child("Relationships").children("Relationship")) {
    targets[r.attribute("Id").value()] = r.attribute("Target").value();
  }

  std::vector<XlsxSheet> sheets;
  for (const auto s : workbook.child("workbook").child("sheets").children("sheet")) {
    XlsxSheet sheet;
    sheet.name = s.attribute("name").value();
    const std::string target = "xl/" + targets[s.attribute("r:id").value()];
    pugi::xml_document doc;
    if (!parse(target, doc)) return {};
    sheet.xml = files.at(target);
    for (const auto row : doc.child("worksheet").child("sheetData").children("row")) {
      for (const auto c : row.children("c")) {
        std::size_t r = 0, col = 0;
        if (!cellPosition(c.attribute("r").value(), r, col)) {
          error = target + ": a cell without a place";
          return {};
        }
        // Cells come with their place, and gaps are left out of the file. For "C5" the grid grows
        // to five rows and that row to three cells, those skipped staying default ones.
        if (sheet.rows.size() <= r) sheet.rows.resize(r + 1);
        auto& cells = sheet.rows[r];
        if (cells.size() <= col) cells.resize(col + 1);
        XlsxCell& cell = cells[col];
        cell.type = c.attribute("t").value();
        if (cell.type == "inlineStr") {
          cell.text = stringItem(c.child("is"));
        } else if (cell.type == "s") {
          // The cell's value is here a position in the shared strings; one past their end reads as
          // empty text.
          const std::size_t index = c.child("v").text().as_uint();
          cell.text = index < sharedStrings.size() ? sharedStrings[index] : "";
        } else {
          cell.text = c.child("v").text().get();
        }
        const std::size_t style = c.attribute("s").as_uint(0);
        // A cell without a style uses entry 0; an index beyond the list keeps XlsxCell's defaults.
        if (style < xfs.size()) {
          cell.numberFormat = xfs[style].numberFormat;
          cell.shrinkToFit = xfs[style].shrink;
        }
      }
    }
    sheets.push_back(std::move(sheet));
  }
  if (sheets.empty()) error = "no sheets";
  return sheets;
}

}  // namespace fenlio::testing
