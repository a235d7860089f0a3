/*
 * Turns reading and writing a list file into results that carry the message box texts and log
 * lines. Import parses the whole file before importIntoList touches the list, so a failed read
 * leaves the rows as they were. Export clears leftover temporary files, writes the rows and
 * reports what could not be stored unchanged. Skipped lines and altered fields do not count as
 * failure; ok only tells whether the file was read or written.
 */
#include "itemlist/list_transfer.h"

#include "base/filesys.h"
#include "base/paths.h"
#include "itemlist/listfile.h"

namespace fenlio::listfile {

ImportResult importListFile(const std::string& path) {
  ImportResult out;
  std::string error;
  auto parsed = readListFile(path, &error);
  if (!parsed) {
    out.title = "提示";
    out.message = "无法读取宝贝列表文件：" + path + "\n（" + error + "）\n宝贝列表没有改动。";
    out.logLine = "  导入宝贝列表失败，无法读取文件：" + path + "（" + error + "）\r\n";
    return out;
  }
  out.ok = true;
  out.rows = std::move(parsed->rows);
  out.skippedLines = parsed->skippedLines;
  out.looksLikeUtf8 = parsed->looksLikeUtf8;
  out.title = "温馨提示：";
  out.message = "已经成功导入宝贝列表！";
  if (out.skippedLines > 0) {
    out.message += "\n有 " + std::to_string(out.skippedLines) + " 行不是“名称||ID||价格||地址”四个字段，已跳过。";
  }
  if (out.looksLikeUtf8) {
    out.logLine = "  宝贝列表文件看起来是UTF-8编码，已按GBK编码读取，文字可能是乱码：" + path + "\r\n";
  }
  return out;
}

ImportResult importIntoList(const std::string& path, ItemList& list, RunLog* log) {
  ImportResult out = importListFile(path);
  // replaceAll gives its own copies new keys, so the rows in the result keep key 0 and cannot be
  // used to find rows in the list.
  if (out.ok) list.replaceAll(out.rows);
  if (log != nullptr && !out.logLine.empty()) log->append(out.logLine);
  return out;
}

ExportResult exportListFile(const std::string& path, const std::vector<ItemRow>& rows) {
  ExportResult out;
  out.rowCount = rows.size();
  // Temporary files of an earlier export of this file that was killed midway.
  std::string cleanupError;
  for (const std::string& removed : files::removeStaleTemporariesOf(path, &cleanupError)) {
    // Collected before the write, so a failed export still returns these lines.
    out.logLines += files::removedTemporaryLine(removed);
  }
  std::string error;
  ListText written;
  if (!writeListFile(path, rows, &error, &written)) {
    out.title = "提示";
    out.message = "宝贝列表导出失败：" + path + "\n（" + error + "）";
    return out;
  }
  out.ok = true;
  out.changedFields = written.changedFields;
  out.lostCharacters = written.lostCharacters;
  out.title = "信息：";
  out.message = "宝贝列表已经成功导出！";
  if (out.changedFields > 0) {
    out.message += "\n有 " + std::to_string(out.changedFields) +
                   " 个字段无法照原样写入（含有分隔符“|”、换行或控制字符，或地址为空），已改为空格后导出。";
  }
  if (out.lostCharacters > 0) {
    out.message += "\n有 " + std::to_string(out.lostCharacters) + " 个字符无法用GBK编码保存，已写成“?”。";
  }
  // A failed cleanup is only reported; the rows are already in the file and ok stays true.
  if (!cleanupError.empty()) out.message += "\n无法清理上次留下的临时文件：" + cleanupError;
  return out;
}

}  // namespace fenlio::listfile
