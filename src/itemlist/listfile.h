#pragma once
// The item list file: one row per line, name||id||price||address, GBK, every
// line ending in CR LF. Rows here are UTF-8, like everywhere inside the
// program; the conversion to and from GBK happens in this module.
//
// Reading rules: the whole file is read first; LF ends a line and a CR right
// before it is dropped; the last line needs no line end; a NUL or Ctrl-Z byte
// ends the text. Each line is split at every "||" (never inside a double-byte
// character); empty pieces count, except one after a final separator. A line
// of exactly four pieces is a row, any other line is skipped.
//
// Writing: the rows are joined as above, the whole text trimmed of blanks at
// both ends (so only leading blanks of the first name can be lost). A field
// that could not be read back as written is mended first and counted (see
// ListText::changedFields).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "itemlist/itemlist.h"

namespace fenlio::listfile {

// Where a row's line stands in the file: the bytes [begin, end), its line
// end (LF or CR LF) included. A line that the end of the text cut (the last
// line, or one ended by a NUL or Ctrl-Z byte) has no line end.
struct LineSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// What a file's bytes held.
struct ParsedList {
  std::vector<ItemRow> rows;  // in file order; key 0
  // rowLines[i] is the line rows[i] was read from.
  std::vector<LineSpan> rowLines;
  // Lines with text that were not four fields. Blank lines are not counted:
  // they never held a row.
  std::size_t skippedLines = 0;
  // The bytes look like UTF-8 (they are still read as GBK, as the format says).
  bool looksLikeUtf8 = false;
  // The whole input (also what follows a NUL or Ctrl-Z), so that a rewrite
  // can tell whether the file still holds what was read.
  std::size_t sourceSize = 0;
  std::string sourceDigest;  // MD5, hexadecimal
  // The NUL or Ctrl-Z byte that ended the text (0 when none), and the lines
  // with text after it, never read (the rest of the line it cut is one). A
  // Ctrl-Z at the very end, as old editors write it, leaves none.
  char endMark = 0;
  std::size_t unreadLines = 0;
};

// Parses the bytes of a list file. Never fails; linear in the size.
ParsedList parseListText(std::string_view bytes);

// The log line saying that lines after a NUL or Ctrl-Z were not read, or
// nothing when none were left so.
std::string unreadLinesNote(const ParsedList& parsed, const std::string& path);

// Reads and parses a file. Nothing when it cannot be opened or read (a
// folder, a missing file, no permission, more than files::limits::kListFile);
// `error` then says why, without the path.
std::optional<ParsedList> readListFile(const std::string& path, std::string* error = nullptr);

// The bytes of a list file for these rows, with what had to be changed.
struct ListText {
  std::string bytes;  // GBK
  // Fields written differently from the list so that the next read gives the
  // same rows: "||", CR, LF, NUL and Ctrl-Z become a single blank; a "|" at
  // the end of name, id or price (it would join the separator after it)
  // becomes a blank; an empty address becomes one blank (a line ending in
  // "||" would be skipped on reading).
  std::size_t changedFields = 0;
  // Characters GBK cannot hold; each was written as "?".
  std::size_t lostCharacters = 0;
};
ListText buildListText(const std::vector<ItemRow>& rows);

// The bytes of a list file that held `existing` and gets these rows added.
// Every byte of `existing` stays. The rows go where reading would see them:
// at the end of the text, so before a NUL or Ctrl-Z byte and whatever
// follows it; a last line without a line end first gets CR LF. Blanks are
// trimmed from the start of the added text only when nothing stands before
// it (the file's first row, as export writes it); otherwise the first added
// name keeps its leading blanks. The counts in the result are those of the
// added rows.
ListText appendListText(std::string_view existing, const std::vector<ItemRow>& rows);

// Writes the rows through a temporary file and a rename, so a failure never
// leaves a half file. An empty list gives an empty file. `text`, when given,
// receives the counts (and bytes) of what was written.
bool writeListFile(const std::string& path, const std::vector<ItemRow>& rows, std::string* error = nullptr,
                   ListText* text = nullptr);

// Takes the lines of these rows (indexes into parsed.rows) out of the file and
// keeps every other byte exactly as it was: notes, lines of other field
// counts, blank lines, whatever follows a NUL or Ctrl-Z. Nothing is trimmed or
// re-encoded, so every line left reads as it did. (A UTF-8 byte-order mark is
// part of the first line, as reading takes it, and goes with that line: left
// in front of the next line it could change how that line splits.)
//
// A row's line goes with its own line end. A last line without a line end
// goes alone: the line before it keeps its line end, so no line is joined to
// another and no blank line is added. Removing every row of a file that held
// only rows leaves an empty file.
//
// The file is read again first; when it no longer holds the bytes `parsed`
// was read from (the user changed it meanwhile), nothing is written and the
// result is false. Also false, with nothing written, for an index outside
// the rows or a file that cannot be read or written. The new content goes
// through a temporary file and a rename, as writeListFile does. No indexes:
// true, and the file is not touched.
bool removeRowLines(const std::string& path, const ParsedList& parsed, const std::vector<std::size_t>& rowIndexes,
                    std::string* error = nullptr);

}  // namespace fenlio::listfile
