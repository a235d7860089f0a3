#pragma once
// INI files with the semantics of Windows private-profile files: sections
// and keys matched without regard to ASCII case, the first match wins,
// blanks around keys and values ignored, a value read with a limit of
// 10240 bytes including its terminating zero. Text in the file is GBK with
// CR LF line ends; the interface speaks UTF-8. Lines that are not touched
// are kept byte for byte.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenlio {

class IniFile {
 public:
  static constexpr std::size_t kValueLimit = 10240;  // bytes, terminating zero included

  // Starts from the file's content; a missing or unreadable file gives an
  // empty document (loaded() is then false).
  bool load(const std::string& path);
  void loadBytes(std::string_view gbkBytes);
  bool loaded() const { return loaded_; }

  // The value, or nothing when the section or key is missing.
  std::optional<std::string> value(std::string_view section, std::string_view key) const;
  // The value, or empty text when missing.
  std::string read(std::string_view section, std::string_view key) const;

  // Replaces the key's value or adds the key (and the section when needed).
  // CR and LF in the value become blanks so that they cannot add lines.
  void write(std::string_view section, std::string_view key, std::string_view value);

  std::string bytes() const;  // the whole file as GBK bytes, CR LF line ends
  // Writes the file atomically. False with a reason when it cannot be written.
  bool save(const std::string& path, std::string* error = nullptr) const;

 private:
  std::vector<std::string> lines_;  // GBK bytes, without line ends
  bool loaded_ = false;
};

}  // namespace fenlio
