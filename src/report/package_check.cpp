/*
 * Tests one package row against the import limits and turns each breach into a Finding with the
 * value found. checkRow picks the column positions for the layout and confirms the row's width. It
 * then goes through title, description, prices, stock, fees and pictures, using the small parsers
 * above it. Fields arrive as GBK and are converted to UTF-8 for messages and for counting
 * characters, whereas the title is measured in GBK bytes. Picture files are looked up on disk, so
 * the result depends on the folder's state at the time of the call.
 */
#include "report/package_check.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/filesys.h"
#include "base/text.h"
#include "platform/files.h"

namespace fenlio::report {
namespace {

namespace fs = std::filesystem;

// `count` is the exact width of a row and the rest are indexes below it (the highest is 44 of 46
// in layout 4, 36 of 48 in layout 5). Once checkRow has matched the width, it can index without
// further tests.
struct Columns {
  std::size_t count, price, num, fees, desc, picture, skus, id;
};
// Field positions, from 0: the fees are three columns in a row.
constexpr Columns kLayout4{46, 7, 9, 12, 24, 35, 37, 44};
constexpr Columns kLayout5{48, 7, 9, 12, 20, 28, 30, 36};
// Anything other than 4 is treated as layout 5, so callers must pass one of the two.
const Columns& columnsOf(int layout) { return layout == 4 ? kLayout4 : kLayout5; }

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A decimal number with at most two decimals, in hundredths; nothing for any
// other text (signs, exponents, three decimals, a bare point).
std::optional<std::int64_t> hundredths(std::string_view s) {
  const std::size_t point = s.find('.');
  const std::string_view whole = s.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
  // ".5" fails for want of a whole part, "5." for want of decimals and "1.234" for its length.
  if (!allDigits(whole) || fraction.size() > 2 || (point != std::string_view::npos && fraction.empty())) {
    return std::nullopt;
  }
  if (!fraction.empty() && !allDigits(fraction)) return std::nullopt;
  std::string_view digits = whole;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // Longer numbers become INT64_MAX, which keeps stoll and the multiplication from overflowing and
  // still exceeds every limit compared with it. Leading zeros are gone by now, so a padded small
  // number is not taken for a huge one.
  if (digits.size() > 12) return std::int64_t{INT64_MAX};
  std::int64_t value = std::stoll(std::string(digits)) * 100;
  // A single decimal counts tenths: "3.5" gives 300 + 50 = 350, "3.05" gives 300 + 5 = 305.
  if (!fraction.empty()) value += std::stoll(std::string(fraction)) * (fraction.size() == 1 ? 10 : 1);
  return value;
}

// Digits only: an empty text, a sign or a point gives nothing. More than 12 digits after leading
// zeros gives INT64_MAX, which for the row's own stock lies above the 999,999 limit.
std::optional<std::int64_t> wholeNumber(std::string_view s) {
  if (!allDigits(s)) return std::nullopt;
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  if (s.size() > 12) return std::int64_t{INT64_MAX};
  return std::stoll(std::string(s));
}

// Skips UTF-8 continuation bytes (binary 10xxxxxx), so each character counts once: "价a" is four
// bytes and two characters.
std::size_t codePoints(std::string_view utf8) {
  std::size_t n = 0;
  for (const char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Both values stay as the raw text between the colons; checkRow parses them, so that a bad one can
// be quoted in its finding.
struct Sku {
  std::string price, quantity;
};
// "price:quantity:outer_id:pid:vid;pid:vid;price:...;;": an entry starts
// with a piece holding three or more colons; "pid:vid" pieces hold one.
std::vector<Sku> skusOf(const std::string& skus) {
  std::vector<Sku> out;
  // ";" and ":" lie below 0x40 and cannot be the second byte of a GBK character, so splitting by
  // plain bytes is correct here.
  for (const std::string& piece : text::splitAll(skus, ";")) {
    std::size_t colons = 0;
    for (const char c : piece) colons += c == ':' ? 1 : 0;
    // "9.90:5:A1:20:30;21:31" gives one entry, price 9.90 and quantity 5: its first piece has four
    // colons, while "21:31" has one and is passed over.
    if (colons < 3) continue;
    const std::size_t a = piece.find(':');
    const std::size_t b = piece.find(':', a + 1);
    out.push_back({piece.substr(0, a), piece.substr(a + 1, b - a - 1)});
  }
  return out;
}

// Exactly 32 lowercase hex digits. This also means that a name joined to the picture folder holds
// no slash or dots and cannot lead out of it.
bool isPictureName(std::string_view h) {
  if (h.size() != 32) return false;
  for (const char c : h) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Why the picture file is no good for the import, or nothing.
std::optional<std::string> pictureProblem(const std::string& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(platform::pathFromUtf8(path), ec);
  // A status that could not be determined also counts as not existing, so it ends here.
  if (!fs::exists(st)) return "图片文件不存在：" + path;
  if (!fs::is_regular_file(st)) return "图片文件不是普通文件：" + path;
  const std::uintmax_t size = fs::file_size(platform::pathFromUtf8(path), ec);
  if (ec) return "图片文件无法读取：" + path + "（" + files::errorCodeDetail(ec) + "）";
  if (size == 0) return "图片文件是空的：" + path;
  if (size > kMaxPictureBytes) {
    return "图片文件 " + std::to_string(size) + " 字节，超过 3 MB：" + path;
  }
  // Six bytes cover the longest signature tested, GIF's. A shorter file, or one that does not
  // open, yields fewer bytes and fails the test below.
  std::array<char, 6> head{};
  std::ifstream in(platform::pathFromUtf8(path), std::ios::binary);
  in.read(head.data(), head.size());
  const std::string_view got(head.data(), static_cast<std::size_t>(in.gcount()));
  if (!isImportablePicture(got)) return "图片文件不是 JPG、PNG 或 GIF 图片：" + path;
  return std::nullopt;
}

// The local files the description refers to ("file://" references), as
// paths of this system (UTF-8). Below the picture folder, whose own name may
// hold blanks and quotes, a name ends only where the attribute does.
std::vector<std::string> localReferences(const std::string& descUtf8, const std::string& pictureFolder) {
  std::vector<std::string> out;
  const std::string scheme = "file://";
  // Quotes in the folder's name are expected as %22 in the description, so the folder is encoded
  // the same way before comparing; the path found is decoded again at the end.
  const std::string folderReference = text::replaceAll(pictureFolder, "\"", "%22") + "/";
  for (std::size_t pos = descUtf8.find(scheme); pos != std::string::npos; pos = descUtf8.find(scheme, pos)) {
    pos += scheme.size();
    // "file:///C:/..." names a drive.
    if (descUtf8.size() > pos + 2 && descUtf8[pos] == '/' && descUtf8[pos + 2] == ':') ++pos;
    const bool inFolder = descUtf8.compare(pos, folderReference.size(), folderReference) == 0;
    const std::size_t from = inFolder ? pos + folderReference.size() : pos;
    const std::size_t end = descUtf8.find_first_of(inFolder ? "\" <>\r\n\t" : "\"' <>()\r\n\t", from);
    const std::string path = descUtf8.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    out.push_back(text::replaceAll(path, "%22", "\""));
  }
  return out;
}

}  // namespace

bool isImportablePicture(std::string_view head) {
  // Past the end it answers 0x100, which no byte can equal, so short or empty input matches no
  // signature.
  const auto at = [&](std::size_t i) { return i < head.size() ? static_cast<unsigned char>(head[i]) : 0x100u; };
  const bool jpg = at(0) == 0xFF && at(1) == 0xD8;
  const bool png = at(0) == 0x89 && at(1) == 'P' && at(2) == 'N' && at(3) == 'G';
  const bool gif =
      at(0) == 'G' && at(1) == 'I' && at(2) == 'F' && at(3) == '8' && (at(4) == '7' || at(4) == '9') && at(5) == 'a';
  return jpg || png || gif;
}

std::size_t gbkBytes(const std::string& utf8) { return text::utf8ToGbk(utf8).size(); }

std::string cutTitle(const std::string& title) {
  const std::string gbk = text::utf8ToGbk(title);
  if (gbk.size() <= kTitleMaxGbkBytes) return title;
  std::size_t end = 0;
  // Goes character by character, since a cut at byte 60 could split a two-byte one: after 59 ASCII
  // bytes a Chinese character would reach 61, so the title ends at 59.
  while (end < gbk.size()) {
    const std::size_t next = end + text::gbkCharLength(gbk, end);
    if (next > kTitleMaxGbkBytes) break;
    end = next;
  }
  return text::gbkToUtf8(std::string_view(gbk).substr(0, end));
}

// Does its own bounds test because checkRow calls it before the width is known; a row too short
// for the column gives an empty id.
std::string rowId(const std::vector<std::string>& fields, int layout) {
  const Columns& c = columnsOf(layout);
  return fields.size() > c.id ? text::gbkToUtf8(fields[c.id]) : std::string();
}

std::string rowTitle(const std::vector<std::string>& fields) {
  return fields.empty() ? std::string() : text::gbkToUtf8(fields[0]);
}

std::vector<Finding> checkRow(const std::vector<std::string>& fields, int layout, const std::string& pictureFolder) {
  const Columns& c = columnsOf(layout);
  std::vector<Finding> out;
  const std::string id = rowId(fields, layout);
  const std::string title = rowTitle(fields);
  const auto note = [&](std::string limit) { out.push_back({id, title, std::move(limit)}); };
  // With the wrong width the positions mean nothing, so this is the one breach that ends the
  // check; after the others it goes on, and one row may give several findings.
  if (fields.size() != c.count) {
    note("这一行有 " + std::to_string(fields.size()) + " 列，淘宝助理" + std::to_string(layout) + ".X 的数据包每行 " +
         std::to_string(c.count) + " 列");
    return out;
  }
  if (fields[0].size() > kTitleMaxGbkBytes) {
    note("标题 " + std::to_string(fields[0].size()) + " 字节，超过 60 字节（30 个汉字）");
  }
  const std::size_t descChars = codePoints(text::gbkToUtf8(fields[c.desc]));
  if (descChars < kDescriptionMinChars || descChars > kDescriptionMaxChars) {
    note("描述 " + std::to_string(descChars) + " 个字符，应多于 5 个、少于 25000 个");
  }
  const auto priceOk = [](const std::string& p) {
    const auto v = hundredths(p);
    // In hundredths: 1 is 0.01, and the upper bound is 100,000,000.00 inclusive.
    return v && *v >= 1 && *v <= 100'000'000LL * 100;
  };
  if (!priceOk(fields[c.price])) {
    note("价格 " + text::gbkToUtf8(fields[c.price]) + " 不是 0.01 到 100000000 之间、至多两位小数的数");
  }
  const std::vector<Sku> skus = skusOf(fields[c.skus]);
  std::int64_t skuStock = 0;
  bool skuStockKnown = true;
  for (std::size_t k = 0; k < skus.size(); ++k) {
    const std::string which = "第 " + std::to_string(k + 1) + " 个销售属性组合的";
    if (!priceOk(skus[k].price)) {
      note(which + "价格 " + text::gbkToUtf8(skus[k].price) + " 不是 0.01 到 100000000 之间、至多两位小数的数");
    }
    const auto q = wholeNumber(skus[k].quantity);
    if (!q) {
      note(which + "库存 " + text::gbkToUtf8(skus[k].quantity) + " 不是整数");
      // One unreadable quantity makes the sum incomplete, so the comparison with the row's stock
      // is dropped rather than reporting a false difference.
      skuStockKnown = false;
    } else {
      skuStock += *q;
    }
  }
  const auto num = wholeNumber(fields[c.num]);
  if (!num || *num > 999'999) {
    note("库存 " + text::gbkToUtf8(fields[c.num]) + " 不是 0 到 999999 之间的整数");
  } else if (!skus.empty() && skuStockKnown && *num != skuStock) {
    note("库存 " + std::to_string(*num) + " 与销售属性组合的库存之和 " + std::to_string(skuStock) + " 不等");
  }
  static const char* const feeNames[3] = {"平邮", "EMS", "快递"};
  for (std::size_t f = 0; f < 3; ++f) {
    const std::string& fee = fields[c.fees + f];
    if (fee.empty()) continue;  // imported as no fee
    const auto v = hundredths(fee);
    // 99,900 hundredths are 999.00.
    if (!v || *v > 99'900) {
      note(std::string(feeNames[f]) + "费用 " + text::gbkToUtf8(fee) + " 不是 0 到 999.00 之间、至多两位小数的数");
    }
  }
  // The second part of a picture entry marks a main picture, with a different value in each
  // layout.
  const std::string mainKind = layout == 4 ? "0" : "1";
  int mainPictures = 0;
  // "|" (0x7C) can be the second byte of a GBK character, so this split has to respect character
  // boundaries.
  for (const std::string& entry : text::gbkSplitAll(fields[c.picture], "|;")) {
    if (entry.empty()) continue;
    const std::vector<std::string> parts = text::splitAll(entry, ":");
    // Counted before the name is tested, so an entry with a bad name still counts towards the
    // limit of main pictures.
    if (parts.size() >= 2 && parts[1] == mainKind) ++mainPictures;
    if (!isPictureName(parts[0])) {
      note("图片条目 " + text::gbkToUtf8(entry) + " 不是本程序写的图片名");
      continue;
    }
    if (auto problem = pictureProblem(pictureFolder + "/" + parts[0] + ".tbi")) note(*problem);
  }
  if (mainPictures > kMaxMainPictures) {
    note("主图 " + std::to_string(mainPictures) + " 张，超过 5 张");
  }
  for (const std::string& path : localReferences(text::gbkToUtf8(fields[c.desc]), pictureFolder)) {
    std::error_code ec;
    // Pictures named in the description are tested only for being regular files, not for size or
    // format.
    if (!fs::is_regular_file(platform::pathFromUtf8(path), ec)) note("描述中的本地图片不存在：" + path);
  }
  return out;
}

std::string findingLine(const Finding& finding) {
  return "  检查提示：宝贝 " + finding.title + "（ID " + finding.id + "）  " + finding.limit + "\r\n";
}

}  // namespace fenlio::report
