#pragma once

#include <string>
#include <unordered_map>
#include <vector>

// An ini document held in memory: "[Section]" header lines followed by
// "key=value" lines. Section and key names compare without regard to case
// (as file names do) and keep their text order; a section header that comes
// again continues the earlier section. Lines are trimmed; empty lines and
// lines starting with ';' are skipped, lines before the first header belong
// to no section, and a line without '=' stays in its section as a line
// without a value. Keys and values are trimmed at the '=' (the value keeps
// any further '=').
//
// The document is bound to a file name. It is loaded from that file when the
// file exists, and written back only by UpdateFile. The file is decoded by
// its byte-order mark (UTF-8, UTF-16 LE or BE), otherwise as UTF-8; it is
// written back in the encoding it was read in (UTF-8 without a mark for a
// new file), with CR LF line ends.
//
// Owned by its creator; one thread at a time.
class IniFile {
 public:
  // An empty document bound to `fileName`, loaded from it when it exists.
  // An existing file that cannot be read throws EOSError. An empty name
  // binds to no file.
  explicit IniFile(std::string fileName = std::string());

  // An unbound document parsed from `text`.
  static IniFile FromText(const std::string& text);

  const std::string& FileName() const { return FFileName; }

  // Replaces the whole content by the parse of `text` (UTF-8).
  void SetText(const std::string& text);
  // The document as ini text: each section's header, its lines and an empty
  // line, with CR LF line ends.
  std::string GetText() const;
  // Every line of the text last loaded or set, as it was written (no line
  // ends, nothing trimmed, empty lines and comments included): the form for
  // files that have no sections at all.
  const std::vector<std::string>& Lines() const { return FLines; }

  // The value of the first line of `key` in `section`, or `defaultValue`.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue) const;
  // Replaces the value of the first line of `key`, or appends "key=value" to
  // the section, which is appended to the document when missing.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  // The section names, in text order.
  std::vector<std::string> ReadSections() const;
  // The keys of the section's lines that have a '=', in text order.
  std::vector<std::string> ReadSection(const std::string& section) const;
  // The section's lines: "key=value", and the lines without '=' as they are.
  std::vector<std::string> ReadSectionValues(const std::string& section) const;
  void EraseSection(const std::string& section);
  void DeleteKey(const std::string& section, const std::string& key);

  // Writes the document to its file: into a new file beside it first, then
  // renamed into place, so that the file is either the old or the new one.
  // Throws EOSError on failure, and when the document is bound to no file.
  void UpdateFile() const;

 private:
  enum class Encoding { Utf8, Utf8WithMark, Utf16LE, Utf16BE };

  struct Line {
    std::string Key;  // the whole line when it has no '='
    std::string Value;
    bool HasValue = false;
  };
  struct Section {
    std::string Name;
    std::vector<Line> Lines;
    // Folded key -> index of its first line with a value, so that reading and
    // writing a key cost the same whatever the number of lines.
    std::unordered_map<std::string, size_t> KeyIndex;
  };

  // Appends a line, recording its key when it is the first of that name.
  static void AddLine(Section& section, Line line);
  static void RebuildKeyIndex(Section& section);
  Section& AddSection(const std::string& name);
  void RebuildSectionIndex();

  Section* FindSection(const std::string& name);
  const Section* FindSection(const std::string& name) const;
  const Line* FindLine(const std::string& section, const std::string& key) const;

  std::string FFileName;
  Encoding FEncoding = Encoding::Utf8;
  std::vector<Section> FSections;
  // Folded section name -> index in FSections: parsing and lookups stay linear
  // in the text, however many sections it holds.
  std::unordered_map<std::string, size_t> FSectionIndex;
  std::vector<std::string> FLines;
};
