#pragma once
// The picture servers of the simulator (host labels img*): real PNG, JPEG
// and GIF files made in code, and the faults a picture server shows.
//
// Paths on any img* host:
//   .../name.png, .gif, .jpg (.jpeg; any other name gives a JPEG): a small
//       picture of that type whose bytes differ by path;
//   /fault/html/...   status 200 with an HTML error page;
//   /fault/404/...    status 404 with an HTML page (so is a file name that
//                     begins with "missing");
//   /fault/500/...    status 500 with an HTML page;
//   /fault/empty/...  status 200 and no body;
//   /fault/hang/...   never answers (until the server stops);
//   /seq/<letters>/...  answer k of this path follows letter k ("o" the
//       picture, "e" an empty body, "h" the HTML page; past the end the last
//       letter holds), for retries and type probes.
// A fault set with sim.setItemFault(path, fault) applies to that exact path.
#include <string>

namespace fenlio::sim {

// The picture served for a path (by its extension), without any fault.
std::string pictureBytes(const std::string& path);
// The HTML error page of the picture servers.
std::string pictureErrorPage();

}  // namespace fenlio::sim
