#pragma once
// The description's pictures: found with two patterns (picture elements and
// background attributes), fetched into "<folder>/<D>/", and the references in
// the description turned into references to the local files.
#include <string>
#include <string_view>
#include <vector>

#include "engine/item_record.h"
#include "engine/picture_download.h"

namespace fenlio::engine {

// The two patterns, in the order of the passes. The background attribute's
// quotation marks stand doubled, as the description cleanup leaves them.
// Sub-match 1 is how the address begins ("http://", "https://" or "//", in
// any letter case), sub-match 2 the reference R that follows it.
extern const char* const kDescriptionPicturePattern;
extern const char* const kDescriptionBackgroundPattern;

// D: the title without "/", "\", ".", "%", blanks, ":", quotation marks and control
// characters, cut to a length every file system takes (on a character
// boundary). When nothing is left, the item id (cleaned the same way), so the
// item still gets a folder of its own; "_" when that is empty too.
std::string descriptionFolderName(std::string_view title, std::string_view numIid);

// h: the 16 characters at positions 9 to 24 of the lower-case hexadecimal
// MD5 of the reference's GBK bytes.
std::string descriptionPictureHash(std::string_view reference);

// True when the text holds a character of U+4E00..U+9FA5.
bool containsChinese(std::string_view text);
// Every such character replaced by its GBK bytes, each written "%XX".
std::string percentEncodeChinese(std::string_view text);

// "file://" URL of a local file: "file:///" + path for a relative or
// drive-letter path, "file://" + path for an absolute one; a quotation mark
// in the path is written "%22".
std::string fileReference(const std::string& path);

// Replaces every occurrence of `reference` (ASCII letters compared without
// regard to case) that is the whole reference: one followed by more address
// characters (a longer reference that begins with it) is left alone, and so
// is a scheme-less "//" reference where a scheme stands before it (that is
// another reference, "http://..." or "https://...").
// An empty `with` deletes the occurrences. Returns how many were replaced.
std::size_t replaceReference(std::string& desc, std::string_view reference, std::string_view with);

// One pass over the description, in steps, so that its fetches can go out
// together with the item's other pictures: the matches are taken when the
// pass is made (on the description as it then reads); then the type probes,
// the contents and the second tries of the failure policy each go out as a
// round of fetches; at last report() rewrites the description and writes
// the log lines in the order of the matches, as if one picture had been
// fetched after the other.
class DescriptionPass {
 public:
  // `pass` 0: picture elements; 1: background attributes. Creates the
  // description folder when the pass has matches.
  DescriptionPass(ItemRecord& record, const PictureJob& job, int pass);
  DescriptionPass(const DescriptionPass&) = delete;
  DescriptionPass& operator=(const DescriptionPass&) = delete;

  void addProbes(std::vector<web::PooledFetch>& round);
  void addContents(std::vector<web::PooledFetch>& round);  // after the probes have run
  void addRetries(std::vector<web::PooledFetch>& round);   // after the contents have run
  // True once a fetch saw the run stopped.
  bool stopped() const;
  // False when the run was stopped.
  bool report();

 private:
  struct Match {
    std::string reference;  // R
    std::string web;        // how the description writes it: scheme (or "//") + R
    bool skipped = false;   // not in the marketplace's picture space
    std::string probeAddress, contentAddress, filePath;
    SavedPicture probe, content, retry;
    bool retried = false;
  };
  ItemRecord& record_;
  const PictureJob& job_;
  std::string dir_;
  std::vector<Match> matches_;
};

// One pass, whole: its rounds one after the other, then its report.
bool downloadDescriptionPass(ItemRecord& record, const PictureJob& job, int pass);
// Both passes over record.desc (nothing when the job leaves description
// pictures off). Returns false when the run was stopped.
bool downloadDescriptionPictures(ItemRecord& record, const PictureJob& job);

}  // namespace fenlio::engine
