#pragma once
// INI files with the semantics of Windows private-profile files: sections
// and keys matched without regard to ASCII case, the first match wins,
// blanks around keys and values ignored, a value read with a limit of
// 10240 bytes including its terminating zero. Text in the file is GBK with
// CR LF line ends; the interface speaks UTF-8. Lines that are not touched
// are kept byte for byte. A UTF-8 byte-order mark that an editor put at the
// start is skipped, not read as part of the first line, and not written back
// (the file is GBK).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenlio {

class IniFile {
 public:
  static constexpr std::size_t kValueLimit = 10240;  // bytes, terminating zero included
  // The longest value, in GBK bytes, that reads back whole.
  static constexpr std::size_t kLongestValue = kValueLimit - 1;
  // True when `utf8Value` reads back whole once written: at most
  // kLongestValue bytes in GBK.
  static bool fits(std::string_view utf8Value);

  enum class LoadStatus {
    Loaded,
    Missing,     // no such file: an empty document, which callers may take as all defaults
    Unreadable,  // there, but not readable as a settings file (a folder, a device, too big, no permission)
  };

  // Starts from the file's content; a missing or unreadable file gives an
  // empty document. True when the file was read (status() Loaded); otherwise
  // status() tells a missing file from one that cannot be read, and
  // loadError() says why in words, without the path.
  bool load(const std::string& path);
  void loadBytes(std::string_view gbkBytes);
  bool loaded() const { return status_ == LoadStatus::Loaded; }
  LoadStatus status() const { return status_; }
  const std::string& loadError() const { return loadError_; }

  // The value, or nothing when the section or key is missing. A value longer
  // than the limit is cut at the last whole character before it.
  std::optional<std::string> value(std::string_view section, std::string_view key) const;
  // The value as the file holds it, however long; for callers that refuse
  // an over-long value rather than use it cut.
  std::optional<std::string> wholeValue(std::string_view section, std::string_view key) const;
  bool hasSection(std::string_view section) const;
  // The value, or empty text when missing.
  std::string read(std::string_view section, std::string_view key) const;

  // Replaces the key's value or adds the key (and the section when needed).
  // CR and LF in the value become blanks so that they cannot add lines. A
  // value that would not read back whole (longer than kLongestValue) is not
  // written: false, the document unchanged.
  bool write(std::string_view section, std::string_view key, std::string_view value);
  // Removes the key's first line; false when the key is not there.
  bool remove(std::string_view section, std::string_view key);

  std::string bytes() const;  // the whole file as GBK bytes, CR LF line ends
  // Writes the file atomically. False with a reason when it cannot be written.
  bool save(const std::string& path, std::string* error = nullptr) const;

 private:
  std::vector<std::string> lines_;  // GBK bytes, without line ends
  LoadStatus status_ = LoadStatus::Missing;
  std::string loadError_ = "not loaded";
};

}  // namespace fenlio
