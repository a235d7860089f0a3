/*
 * Builds small PNG, GIF and JPEG files byte by byte and serves them from the img* hosts. The route
 * handler turns the path into a step (picture, error page or empty body) and a fault, fills the
 * response by the step, and applies the fault last. pictureBytes picks the encoder by extension,
 * and the encoders write the path into the file so that the bytes differ. The state kept between
 * requests is a count of answers per path, used for /seq/ and guarded by a mutex.
 */
#include "sim/pictures.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "sim/simulator.h"

namespace fenlio::sim {

namespace {

// The CRC that PNG requires, a byte at a time through a table built on first use. The text
// "123456789" gives 0xCBF43926, a handy check after a change.
std::uint32_t crc32(const std::string& bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char ch : bytes) c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::uint32_t adler32(const std::string& bytes) {
  std::uint32_t a = 1, b = 0;
  for (const char ch : bytes) {
    // The cast matters where char is signed: a byte above 0x7F would otherwise count as negative.
    // For "a" both sums end at 98, giving 0x00620062.
    a = (a + static_cast<unsigned char>(ch)) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

void put32(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

void put16(std::string& out, unsigned v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

// A colour of its own for every path.
std::array<unsigned char, 3> colourOf(const std::string& path) {
  const std::uint32_t c = crc32(path);
  return {static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c >> 16)};
}

std::string pngChunk(const std::string& type, const std::string& data) {
  std::string out;
  put32(out, static_cast<std::uint32_t>(data.size()));
  // The length counts the data alone, but the checksum covers type and data, so even the empty
  // IEND chunk has one.
  const std::string body = type + data;
  out += body;
  put32(out, crc32(body));
  return out;
}

// 8x8 RGB in one colour; the image data is a zlib stream of one stored
// block, so no compressor is needed.
std::string makePng(const std::string& path) {
  constexpr int kSide = 8;
  const auto colour = colourOf(path);
  std::string raw;
  for (int y = 0; y < kSide; ++y) {
    raw += '\0';  // filter: none
    for (int x = 0; x < kSide; ++x) raw.append(reinterpret_cast<const char*>(colour.data()), 3);
  }
  std::string zlib = "\x78\x01";
  zlib += '\x01';  // final stored block
  // A stored block gives its length low byte first, then the complement: 8 rows of 1 + 24 bytes
  // make 200, written C8 00 37 FF. One block holds at most 65535 bytes, which bounds kSide.
  const auto len = static_cast<unsigned>(raw.size());
  zlib += static_cast<char>(len & 0xFF);
  zlib += static_cast<char>(len >> 8);
  zlib += static_cast<char>(~len & 0xFF);
  zlib += static_cast<char>((~len >> 8) & 0xFF);
  zlib += raw;
  put32(zlib, adler32(raw));

  std::string ihdr;
  put32(ihdr, kSide);
  put32(ihdr, kSide);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  std::string out = "\x89PNG\r\n\x1a\n";
  out += pngChunk("IHDR", ihdr);
  // Two paths may share a colour, so the path itself goes in as text to keep their files apart.
  out += pngChunk("tEXt", std::string("Comment") + '\0' + path);
  out += pngChunk("IDAT", zlib);
  out += pngChunk("IEND", "");
  return out;
}

// 1x1 in one colour of a two-colour table, with the path as a comment.
std::string makeGif(const std::string& path) {
  const auto colour = colourOf(path);
  std::string out = "GIF89a";
  out += std::string("\x01\x00\x01\x00\x80\x00\x00", 7);  // 1x1, global table of 2 colours
  out.append(reinterpret_cast<const char*>(colour.data()), 3);
  out += std::string("\xFF\xFF\xFF", 3);
  out += "\x21\xFE";  // comment extension, in sub-blocks of at most 255 bytes
  // A path of 300 bytes becomes blocks of 255 and 45; an empty path leaves only the closing zero.
  for (std::size_t pos = 0; pos < path.size(); pos += 255) {
    const std::string part = path.substr(pos, 255);
    out += static_cast<char>(part.size());
    out += part;
  }
  out += '\0';
  out += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);  // image descriptor
  // Codes are 3 bits wide, lowest bit first: clear (4), colour 0 and end (5) pack to 4 + 0 * 8 + 5
  // * 64 = 0x144, stored as 44 01.
  out += std::string("\x02\x02\x44\x01\x00", 5);                       // LZW data: one pixel of colour 0
  out += '\x3B';
  return out;
}

// A baseline 8x8 grey JPEG: one block whose DC and AC coefficients are all
// zero, coded with two one-symbol Huffman tables. The path rides in a comment.
std::string makeJpeg(const std::string& path) {
  std::string out = "\xFF\xD8";
  out += "\xFF\xE0";
  put16(out, 16);
  out += std::string("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14);
  // The segment length is 16 bits and includes its own two bytes, so the comment is cut well below
  // 65533.
  const std::string comment = path.substr(0, 60000);
  out += "\xFF\xFE";
  put16(out, static_cast<unsigned>(comment.size() + 2));
  out += comment;
  out += "\xFF\xDB";
  put16(out, 67);
  out += '\0';
  out += std::string(64, '\x01');
  out += "\xFF\xC0";
  put16(out, 11);
  out += std::string("\x08\x00\x08\x00\x08\x01\x01\x11\x00", 9);
  // One pass per table, DC then AC. Each has a single code, of length 1, and so a single symbol;
  // the segment length 20 is 2 + 1 + 16 + 1.
  for (const char tableClass : {'\x00', '\x10'}) {
    out += "\xFF\xC4";
    put16(out, 20);
    out += tableClass;
    out += '\x01';
    out += std::string(15, '\0');
    out += '\0';  // the one symbol: DC category 0, or AC end of block
  }
  out += "\xFF\xDA";
  put16(out, 8);
  out += std::string("\x01\x01\x00\x00\x3F\x00", 6);
  out += '\x3F';  // bits 0 (DC 0) and 0 (end of block), padded with ones
  out += "\xFF\xD9";
  return out;
}

std::string lowerExtension(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // A dot in a folder name does not count: "/a.b/c" has no extension, while "/a/X.PNG" gives
  // "png".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

struct PictureState {
  std::mutex mutex;
  std::map<std::string, int> answers;  // per path, for /seq/
};

}  // namespace

std::string pictureBytes(const std::string& path) {
  const std::string ext = lowerExtension(path);
  if (ext == "png") return makePng(path);
  if (ext == "gif") return makeGif(path);
  return makeJpeg(path);
}

std::string pictureErrorPage() {
  return "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1>"
         "<p>The requested picture was not found on this server.</p></body></html>";
}

void installPictures(Simulator& sim) {
  // Shared with the handler, which is still in use after this function returns and may run on
  // several threads.
  auto state = std::make_shared<PictureState>();
  sim.route("GET", "img*", "/.*", [&sim, state](const httplib::Request& req, httplib::Response& res) {
    const std::string& path = req.path;
    Fault fault = sim.itemFault(path);
    char step = 'o';
    if (path.rfind("/seq/", 0) == 0) {
      const std::size_t end = path.find('/', 5);
      const std::string letters = path.substr(5, end == std::string::npos ? std::string::npos : end - 5);
      int answer = 0;
      {
        std::lock_guard lock(state->mutex);
        answer = state->answers[path]++;
      }
      // The first request takes the first letter and the last letter holds: /seq/eho/a.png gives
      // the empty body, the HTML page, then the picture from there on. Without letters the step
      // stays at the picture.
      if (!letters.empty()) {
        step = letters[std::min<std::size_t>(static_cast<std::size_t>(answer), letters.size() - 1)];
      }
    } else if (path.rfind("/fault/html/", 0) == 0) {
      step = 'h';
    } else if (path.rfind("/fault/empty/", 0) == 0) {
      fault = Fault::Empty;
    } else if (path.rfind("/fault/500/", 0) == 0) {
      fault = Fault::Error500;
    } else if (path.rfind("/fault/hang/", 0) == 0) {
      fault = Fault::Hang;
    } else if (path.rfind("/fault/404/", 0) == 0 || path.compare(path.rfind('/') + 1, 7, "missing") == 0) {
      res.status = 404;
      step = 'h';
    }
    if (step == 'h') {
      res.set_content(pictureErrorPage(), "text/html");
    } else if (step == 'e') {
      res.set_content(std::string(), "image/jpeg");
    } else {
      const std::string ext = lowerExtension(path);
      const char* type = ext == "png" ? "image/png" : ext == "gif" ? "image/gif" : "image/jpeg";
      res.set_content(pictureBytes(path), type);
    }
    // Comes last because the fault acts on the finished response. When applyFault returns false,
    // the answer becomes an empty 503.
    if (!sim.applyFault(fault, res)) {
      res.status = 503;
      res.body.clear();
    }
  });
}

}  // namespace fenlio::sim
