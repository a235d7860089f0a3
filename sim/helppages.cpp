#include "sim/simulator.h"

namespace fenlio::sim {

// The vendor's help pages, as plain pages the desktop opener can show.
void installHelpPages(Simulator& sim) {
  sim.route("GET", "help", "/.*", [](const httplib::Request& req, httplib::Response& res) {
    const bool failed = req.path.find("fail") != std::string::npos;
    const std::string title = failed ? "Why an item fails to copy" : "Fenlio help";
    res.set_content("<html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body><h1>" + title +
                        "</h1><p>This page is served by the local simulator.</p></body></html>",
                    "text/html; charset=utf-8");
  });
}

}  // namespace fenlio::sim
