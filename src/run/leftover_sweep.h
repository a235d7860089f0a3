#pragma once
// What a killed run left half written, removed before the next run into the
// same package. Only this program's own temporaries go: those of the package
// file and its journal, and those of pictures named as a run names them
// ("H.tbi", "D/h.TYPE" in the picture folder). A user's "report.doc.tmp9_0"
// beside the package or "holiday.jpg.part9_1" among the pictures stays.
#include <string>
#include <vector>

namespace fenlio::engine {

// Removes the leftovers of runs whose process is gone; a live process's
// files stay. Returns the log lines: one per file removed, and one for a
// folder or file that could not be cleaned.
std::vector<std::string> sweepRunLeftovers(const std::string& packagePath, const std::string& pictureFolder);

}  // namespace fenlio::engine
