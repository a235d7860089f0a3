/*
 * Fetches again the pictures a record lists as failed for one written package and puts each into
 * its recorded file, while the package itself is read but not written. repairPictures makes its
 * refusal checks first, before anything is fetched or changed. It then downloads through a pool
 * into one Attempt per picture, and once the round is over writes, counts and logs the results.
 * What still fails goes back into the record. Those failures and a fresh check of the package are
 * then merged into the report by updatedReport.
 */
#include "repair/repair.h"

#include <filesystem>
#include <map>
#include <set>

#include "base/filesys.h"
#include "base/md5.h"
#include "base/text.h"
#include "engine/picture_download.h"
#include "repair/package_file.h"
#include "report/package_check.h"
#include "report/run_report.h"
#include "run/batch_run.h"
#include "run/csv_row.h"
#include "run/package_lock.h"
#include "web/fetch_pool.h"
#include "web/fetcher.h"

namespace fenlio::repair {
namespace {

namespace fs = std::filesystem;

// Limit on one picture's bytes held in memory. The cause text set on overflow spells out the same
// 64 MiB, so the two must change together.
constexpr std::size_t kMaxPictureBody = 64u * 1024 * 1024;

// One picture's way through the repair: its fetch fills `body` and `cause`, and the loop after the
// round may still set `cause` when the file cannot be written. `picture` points into the package's
// own list and does not own it.
struct Attempt {
  const store::FailedPicture* picture = nullptr;
  std::string body;
  std::string cause;  // empty: the picture came and is on disk
};

// Why the bytes that came are not the picture, or nothing.
std::string problemOf(const web::FetchError& e, const std::string& body) {
  // The order decides which cause the seller reads: a 404 that comes with an HTML page is reported
  // as "HTTP 404", not as bytes that are no picture.
  if (e.failed()) return web::describe(e);
  if (e.status != 0 && (e.status < 200 || e.status >= 300)) return "HTTP " + std::to_string(e.status);
  if (body.empty()) return "内容为空";
  if (!report::isImportablePicture(body)) return "内容不是图片（不是 JPG、PNG 或 GIF）";
  return {};
}

// Compares whole path components after resolving ".." by text alone, without touching the disk.
// With folder /p/pics, /p/pics/a.tbi is inside; /p/pics2/a.tbi and /p/pics/../a.tbi are not, and
// neither is the folder itself.
bool inside(const std::string& file, const std::string& folder) {
  const fs::path f = fs::path(file).lexically_normal();
  const fs::path d = fs::path(folder).lexically_normal();
  const auto [end, rest] = std::mismatch(d.begin(), d.end(), f.begin(), f.end());
  return end == d.end() && rest != f.end();
}

// Our report's lines, kept as they stand but for those of pictures fetched
// now and of the check, which follow each item's line anew.
std::string updatedReport(const std::string& old, std::map<std::string, std::vector<report::ReportLine>> after,
                          const std::set<std::string>& retried) {
  // The header is written anew and skipped in the old text. An empty `old` is shorter than `pos`,
  // so the loop does not run and the result is the header plus the new lines.
  std::string out = report::kReportHeader;
  std::vector<std::string> fields;
  std::size_t pos = std::string(report::kReportHeader).size();
  std::string item;
  // Puts the new lines of the item just passed behind its old ones. reportCsv begins with a
  // header, which is cut off here; erasing the entry keeps a later row with the same id from
  // getting the lines twice, and leaves in `after` just the items not yet placed.
  const auto flush = [&] {
    const auto it = after.find(item);
    if (it == after.end()) return;
    out += report::reportCsv(it->second).substr(std::string(report::kReportHeader).size());
    after.erase(it);
  };
  while (pos < old.size()) {
    std::size_t end = old.find("\r\n", pos);
    end = end == std::string::npos ? old.size() : end + 2;
    const std::string line = old.substr(pos, end - pos);
    pos = end;
    // A line that does not split into the report's five columns is carried over untouched and does
    // not end the current item.
    if (!engine::splitCsvRow(line, fields) || fields.size() != 5) {
      out += line;
      continue;
    }
    const auto result = report::resultOf(fields[2]);
    // Old check notes all go, since the caller's new check supplies the current ones.
    if (result == report::Result::CheckNote) continue;
    if (result == report::Result::PictureFailed && retried.count(fields[4]) != 0) continue;
    // Any line other than a picture failure starts the next item, so the previous item's new lines
    // must go out before `item` changes.
    if (result != report::Result::PictureFailed) {
      flush();
      item = fields[0];
    }
    out += line;
  }
  flush();
  // Items the old report did not name (it was gone): their lines at the end.
  for (const auto& [id, lines] : after)
    out += report::reportCsv(lines).substr(std::string(report::kReportHeader).size());
  return out;
}

}  // namespace

std::string repairSummary(const RepairOutcome& outcome) {
  return "重新下载图片：成功 " + std::to_string(outcome.fetched) + "，仍失败 " + std::to_string(outcome.stillFailed);
}

RepairOutcome repairPictures(store::Store& record, const std::string& packagePath, RunLog& log,
                             const RepairOptions& options) {
  RepairOutcome outcome;
  const auto refuse = [&](std::string why) {
    outcome.refusal = std::move(why);
    return outcome;
  };
  store::Error error;
  const auto kept = record.repairsOf(packagePath, &error);
  if (!kept) return refuse(error.message);
  if (!*kept) {
    return refuse("复制记录中没有数据包 " + packagePath + "（不是本程序写的，或写时没有复制记录），不能重新下载图片");
  }
  store::RepairPackage package = **kept;
  engine::PackageLockError why;
  // Taken before the digest is computed, so that the file compared is not one another run is still
  // writing under this lock.
  const auto lock = engine::PackageLock::acquire(packagePath, &why);
  if (!lock) return refuse(engine::packageLockText(packagePath, why));
  const auto digest = md5HexLowerOfFile(packagePath);
  if (!digest) return refuse("数据包 " + packagePath + " 无法读取");
  // The recorded file names belong to the package as it was written; after an edit, they may no
  // longer match what its rows refer to.
  if (*digest != package.packageMd5) {
    return refuse("数据包 " + packagePath + " 在写成之后被改过（MD5 " + *digest + "，写成时 " + package.packageMd5 +
                  "），不能重新下载图片");
  }
  std::error_code ec;
  if (!fs::is_directory(package.pictureFolder, ec)) {
    return refuse("数据包的图片文件夹 " + package.pictureFolder + " 已不在，不能重新下载图片");
  }

  std::vector<Attempt> attempts;
  // The pointers lead into package.pictures, which must stay unchanged until the results are
  // handled. The vector is also filled completely before the tasks below capture references to its
  // elements, because growth would move them.
  for (const store::FailedPicture& p : package.pictures) attempts.push_back({&p, {}, {}});
  web::FetchPool pool({engine::kPicturesInFlight, engine::kPicturesPerHost});
  std::vector<web::PooledFetch> round;
  for (Attempt& a : attempts) {
    const std::string url = a.picture->url;
    // A picture turned away here or by the address test costs no request, but its cause carries it
    // through the result loop as still failed.
    if (!inside(a.picture->file, package.pictureFolder)) {
      a.cause = "记录中的文件不在图片文件夹中：" + a.picture->file;
      continue;
    }
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
      a.cause = "不是网页地址";
      continue;
    }
    // The host is lowercased so that Example.com and example.com share one per-host limit.
    round.push_back({text::toLowerAscii(web::urlHost(url)), [&a, url, &options] {
                       bool tooLarge = false;
                       const web::FetchError e = web::streamPicture(
                           text::utf8ToGbk(url), options.timeoutSeconds,
                           [&](std::string_view piece) {
                             // Tested before appending, so `body` does not grow past the limit;
                             // exactly 64 MiB is still accepted. The flag then decides the cause,
                             // whatever error the stopped fetch returns.
                             if (a.body.size() + piece.size() > kMaxPictureBody) {
                               tooLarge = true;
                               return false;
                             }
                             a.body.append(piece);
                             return true;
                           },
                           options.keepGoing);
                       a.cause = tooLarge ? std::string("图片超过 64 MiB") : problemOf(e, a.body);
                     }});
  }
  web::runFetches(&pool, round);

  std::vector<store::FailedPicture> still;
  std::set<std::string> retried;
  std::map<std::string, std::vector<report::ReportLine>> after;
  for (Attempt& a : attempts) {
    const store::FailedPicture& p = *a.picture;
    // Includes the pictures turned away without a request, so their old report lines are replaced
    // as well.
    retried.insert(p.url);
    // A file is written only when its fetch left no cause; a failed write becomes the cause and
    // counts as a failure below.
    if (a.cause.empty() && !engine::writePictureFile(p.file, a.body)) a.cause = "写入失败：" + p.file;
    if (a.cause.empty()) {
      ++outcome.fetched;
      log.append("  重新下载图片成功：宝贝 " + p.title + "（ID " + p.itemId + "）  地址：" + p.url + "\r\n");
      continue;
    }
    ++outcome.stillFailed;
    log.append("  重新下载图片失败：宝贝 " + p.title + "（ID " + p.itemId + "）  地址：" + p.url + "  原因：" +
               a.cause + "\r\n");
    still.push_back({p.itemId, p.title, p.url, p.file, a.cause});
    after[p.itemId].push_back({p.itemId, p.title, report::Result::PictureFailed, a.cause, p.url});
  }
  package.pictures = still;
  if (!record.keepRepairs(package, &error)) log.append("  失败图片的记录没有更新：" + error.message + "\r\n");

  // The check as it stands now.
  const FileCheck check = checkPackageFile(packagePath);
  for (const report::Finding& f : check.findings) {
    // Added behind the item's picture failures, which gives the same order as a run's own report:
    // item, pictures, findings.
    after[f.id].push_back({f.id, f.title, report::Result::CheckNote, f.limit, {}});
  }
  if (const auto reportPath = report::reportPathFor(packagePath)) {
    std::string old;
    // reportPathFor may return a path where no file stands yet; `old` then stays empty and a new
    // report is begun.
    if (report::isOurReport(*reportPath)) old = files::readAll(*reportPath).value_or(std::string());
    std::string writeError;
    if (files::writeAtomically(*reportPath, updatedReport(old, after, retried), &writeError)) {
      outcome.reportPath = *reportPath;
      log.append(" 报告：" + *reportPath + "\r\n");
    } else {
      log.append(" 报告没有写成：" + *reportPath + "  原因：" + writeError + "\r\n");
    }
  }
  log.append(" " + repairSummary(outcome) + "\r\n");
  outcome.kind = RepairOutcome::Kind::Done;
  return outcome;
}

}  // namespace fenlio::repair
