#pragma once
// Fetching a written package's failed pictures again, alone: no gateway
// call, each picture into the file the package already names, so that the
// package and its picture folder end as a run would have left them had
// those pictures come. The report beside the package is brought up to date.
#include <functional>
#include <string>

#include "base/runlog.h"
#include "store/store.h"

namespace fenlio::repair {

struct RepairOutcome {
  enum class Kind {
    Done,     // every recorded picture was tried (see fetched, stillFailed)
    Refused,  // nothing was fetched or changed; `refusal` says why
  };
  Kind kind = Kind::Refused;
  std::string refusal;
  int fetched = 0;
  int stillFailed = 0;
  std::string reportPath;  // the report as updated; empty when it could not be
};

struct RepairOptions {
  int timeoutSeconds = 90;
  // Polled while pictures come; false abandons those under way (nothing of
  // them is written). May be empty.
  std::function<bool()> keepGoing;
};

// The closing line: "重新下载图片：成功 N，仍失败 M".
std::string repairSummary(const RepairOutcome& outcome);

// `packagePath` absolute. Refused: a package the record does not know, one
// another run is writing (its lock), one changed since it was written (its
// digest), one whose picture folder is gone.
RepairOutcome repairPictures(store::Store& record, const std::string& packagePath, RunLog& log,
                             const RepairOptions& options = {});

}  // namespace fenlio::repair
