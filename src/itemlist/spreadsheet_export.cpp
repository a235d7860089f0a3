#include "itemlist/spreadsheet_export.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/filesys.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/process.h"

namespace fenlio::spreadsheet {
namespace {

constexpr char kNoProgramMessage[] =
    "没有找到电子表格程序（LibreOffice 的 soffice），无法生成表格文件。\n请先安装 LibreOffice Calc。";

bool isExecutableFile(const std::string& path) { return platform::isExecutable(path); }

// ---- the sheet as flat OpenDocument XML ----

// One code point of UTF-8 at s[i]; a broken sequence gives U+FFFD and one byte.
char32_t decodeUtf8(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  std::size_t n = 0;
  char32_t cp = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    cp = b & 0x07;
  }
  if (n == 0 || i + n > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += n;
  return cp;
}

// The content of a <text:p>. Readers collapse runs of blanks and drop them at
// the ends of a paragraph, so blanks that must survive are written as
// <text:s/>; characters XML cannot carry become blanks.
void appendParagraphText(std::string& out, std::string_view value) {
  std::u32string cps;
  for (std::size_t i = 0; i < value.size();) {
    char32_t cp = decodeUtf8(value, i);
    if (cp == '\r') {
      if (i < value.size() && value[i] == '\n') ++i;
      cp = '\n';
    }
    if ((cp < 0x20 && cp != '\t' && cp != '\n') || cp == 0xFFFE || cp == 0xFFFF) cp = ' ';
    cps.push_back(cp);
  }
  for (std::size_t i = 0; i < cps.size();) {
    const char32_t cp = cps[i];
    if (cp == ' ') {
      std::size_t n = 0;
      while (i + n < cps.size() && cps[i + n] == ' ') ++n;
      const bool atStart = i == 0 || cps[i - 1] == '\n' || cps[i - 1] == '\t';
      const bool atEnd = i + n == cps.size();
      std::size_t literal = (atStart || atEnd) ? 0 : 1;
      if (literal == 1) out += ' ';
      if (n > literal) {
        out += n - literal == 1 ? std::string("<text:s/>") : "<text:s text:c=\"" + std::to_string(n - literal) + "\"/>";
      }
      i += n;
      continue;
    }
    switch (cp) {
      case '\t':
        out += "<text:tab/>";
        break;
      case '\n':
        out += "<text:line-break/>";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        text::appendUtf8(out, cp);
        break;
    }
    ++i;
  }
}

void appendCell(std::string& out, const char* style, std::string_view value) {
  out += "<table:table-cell table:style-name=\"";
  out += style;
  out += "\" office:value-type=\"string\"><text:p>";
  appendParagraphText(out, value);
  out += "</text:p></table:table-cell>";
}

// ---- running the converter ----

using RunOutcome = platform::ChildOutcome;

RunOutcome runProcess(const std::vector<std::string>& args, const std::string& outputFile, std::chrono::seconds limit) {
  return platform::runWithTimeLimit(args, outputFile, limit);
}

// file:// address of a local absolute path, for -env:UserInstallation.
std::string fileUrl(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) != 0 || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      url += c;
    } else {
      url += '%';
      url += hex[b >> 4];
      url += hex[b & 0x0F];
    }
  }
  return url;
}

// The program's output squeezed into one short line.
std::string oneLine(const std::string& output) {
  std::string line;
  for (const char c : output) line += (c == '\r' || c == '\n') ? ' ' : c;
  line = text::trimSpaces(line);
  if (line.size() > 400) line = line.substr(0, 400) + "...";
  return line;
}

// A private temporary folder, removed with its content at the end.
class WorkDir {
 public:
  WorkDir() : path_(platform::makeTemporaryFolder("fenlio-xls-")) {}
  ~WorkDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(platform::pathFromUtf8(path_), ec);
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The sheet's source, written piece by piece into the private folder.
bool writeSource(const std::string& path, const std::vector<ItemRow>& rows, std::string& error) {
  int failure = 0;
  auto file = platform::File::open(path, platform::File::Open::CreateNew, &failure);
  if (!file) {
    error = files::describeErrno(failure);
    return false;
  }
  writeFlatOds(rows, [&](std::string_view piece) {
    if (failure == 0) failure = file->write(piece);
  });
  if (const int closed = file->close(); closed != 0 && failure == 0) failure = closed;
  if (failure != 0) error = files::describeErrno(failure);
  return failure == 0;
}

Result failed(const std::string& detail) {
  Result r;
  r.status = Status::Failed;
  r.title = "提示";
  r.message = "生成表格文件失败。\n" + detail;
  r.detail = detail;
  return r;
}

}  // namespace

std::string defaultWorkbookPath() { return paths::join(paths::dataDir(), "temp.xls"); }

std::string findProgram(const std::string& searchPath) {
  std::string folders = searchPath;
  if (folders.empty()) {
    const char* env = std::getenv("PATH");
    folders = env != nullptr ? env : "";
  }
  for (const char* name : {"soffice", "libreoffice"}) {
    for (const std::string& dir : text::splitAll(folders, ":")) {
      // An empty entry would mean the working folder: never run a program from there.
      if (dir.empty() || dir[0] != '/') continue;
      const std::string candidate = paths::join(dir, name);
      if (isExecutableFile(candidate)) return candidate;
    }
  }
  return {};
}

std::string sheetsNote(std::size_t rows) {
  if (rows <= kRowsPerSheet) return {};
  const std::string sheets = std::to_string((rows + kRowsPerSheet - 1) / kRowsPerSheet);
  return "  一个工作表最多 " + std::to_string(kRowsPerSheet) + " 个宝贝，表格分为 " + sheets + " 个工作表（Sheet1 到 Sheet" +
         sheets + "）\r\n";
}

void writeFlatOds(const std::vector<ItemRow>& rows, const std::function<void(std::string_view)>& sink) {
  std::string out;
  out +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document"
      " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
      " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
      " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
      " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
      " xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\""
      " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
      " office:version=\"1.2\" office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">\n"
      "<office:automatic-styles>\n"
      // The text format "@".
      "<number:text-style style:name=\"Ntext\"><number:text-content/></number:text-style>\n"
      "<style:style style:name=\"ceHead\" style:family=\"table-cell\" style:parent-style-name=\"Default\""
      " style:data-style-name=\"Ntext\"/>\n"
      "<style:style style:name=\"ceData\" style:family=\"table-cell\" style:parent-style-name=\"Default\""
      " style:data-style-name=\"Ntext\"><style:table-cell-properties style:shrink-to-fit=\"false\"/>"
      "</style:style>\n"
      "</office:automatic-styles>\n"
      "<office:body><office:spreadsheet>";
  // The text is handed on in pieces, so a long list never stands in memory
  // twice over as XML.
  constexpr std::size_t kPiece = 1 << 20;
  const std::size_t sheets = rows.empty() ? 1 : (rows.size() + kRowsPerSheet - 1) / kRowsPerSheet;
  for (std::size_t sheet = 0; sheet < sheets; ++sheet) {
    out += "<table:table table:name=\"Sheet" + std::to_string(sheet + 1) + "\">\n";
    out += "<table:table-column table:number-columns-repeated=\"3\"/>\n<table:table-row>";
    appendCell(out, "ceHead", "宝贝名称");
    appendCell(out, "ceHead", "宝贝价格");
    appendCell(out, "ceHead", "宝贝地址");
    out += "</table:table-row>\n";
    const std::size_t end = std::min(rows.size(), (sheet + 1) * kRowsPerSheet);
    for (std::size_t i = sheet * kRowsPerSheet; i < end; ++i) {
      out += "<table:table-row>";
      appendCell(out, "ceData", rows[i].name);
      appendCell(out, "ceData", rows[i].price);
      appendCell(out, "ceData", rows[i].address);
      out += "</table:table-row>\n";
      if (out.size() >= kPiece) {
        sink(out);
        out.clear();
      }
    }
    out += "</table:table>\n";
  }
  out += "</office:spreadsheet></office:body></office:document>\n";
  sink(out);
}

std::string buildFlatOds(const std::vector<ItemRow>& rows) {
  std::string out;
  writeFlatOds(rows, [&out](std::string_view piece) { out += piece; });
  return out;
}

Result writeWorkbook(const std::vector<ItemRow>& rows, const std::string& xlsPath, const Options& options) {
  std::string program = options.program.empty() ? findProgram(options.searchPath) : options.program;
  if (program.empty() || !isExecutableFile(program)) {
    Result r;
    r.status = Status::NoProgram;
    r.title = "提示";
    r.message = kNoProgramMessage;
    r.detail = "no spreadsheet program: neither soffice nor libreoffice was found on the search path";
    return r;
  }

  // Fail before the slow conversion when the result could not be kept.
  const std::string targetDir = paths::parentOf(xlsPath);
  if (!files::isDirectory(targetDir)) return failed("cannot write " + xlsPath + ": no folder " + targetDir);

  WorkDir work;
  if (work.path().empty()) return failed(std::string("cannot create a temporary folder: ") + std::strerror(errno));
  const std::string source = work.path() + "/list.fods";
  const std::string outDir = work.path() + "/out";
  const std::string output = work.path() + "/soffice.log";
  if (std::string error; !writeSource(source, rows, error)) return failed("cannot write " + source + ": " + error);

  const std::vector<std::string> args = {program,
                                         "--headless",
                                         "--norestore",
                                         "--nolockcheck",
                                         "-env:UserInstallation=" + fileUrl(work.path() + "/profile"),
                                         "--convert-to",
                                         "xls:MS Excel 97",
                                         "--outdir",
                                         outDir,
                                         source};
  const RunOutcome run = runProcess(args, output, options.timeLimit);
  const std::string programOutput = oneLine(files::readAll(output).value_or(""));
  if (!run.error.empty()) return failed(run.error + (programOutput.empty() ? "" : " (" + programOutput + ")"));

  const std::string converted = outDir + "/list.xls";
  auto bytes = files::readAll(converted);
  if (!bytes || bytes->empty()) {
    return failed(program + " made no workbook (exit status " + std::to_string(run.exitCode) + ")" +
                  (programOutput.empty() ? "" : ": " + programOutput));
  }
  if (std::string error; !files::writeAtomically(xlsPath, *bytes, &error)) {
    return failed("cannot write " + xlsPath + ": " + error);
  }
  Result r;
  r.status = Status::Ok;
  return r;
}

}  // namespace fenlio::spreadsheet
