/*
 * Parses ini text into an ordered list of sections, each with an ordered list of lines, and
 * answers lookups through two levels of hash maps from case-folded names to positions in those
 * lists. Appending keeps earlier positions valid, so AddSection and AddLine only add an entry,
 * while the erasing methods shift positions and must rebuild the map afterwards. The raw lines in
 * FLines are a separate copy that SetText fills and edits do not touch. GetText rebuilds the text
 * from the sections, and UpdateFile encodes that text and swaps it into place on disk.
 */
#include "common/IniFile.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/TextUtils.h"
#include "platform/Errors.h"
#include "platform/FileChanges.h"
#include "platform/FilePaths.h"
#include "platform/FileQueries.h"
#include "platform/FileStreams.h"
#include "platform/Unicode.h"

namespace {

bool SameName(const std::string& a, const std::string& b) { return platform::SameFileName(a, b); }

// CR LF, a lone CR and a lone LF each end one line, and a line end at the very end of the text
// adds no empty line after it. "a\r\n\nb" gives "a", "" and "b": the pair at 1 moves the start to
// 3, where the LF yields the empty line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

}  // namespace

IniFile::IniFile(std::string fileName) : FFileName(std::move(fileName)) {
  if (FFileName.empty() || !platform::FileExists(FFileName)) return;
  std::string bytes = platform::ReadWholeFile(FFileName);
  // The byte-order mark is cut off before parsing so that it does not become part of the first
  // line. FEncoding remembers it for UpdateFile.
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
    FEncoding = Encoding::Utf8WithMark;
    SetText(bytes.substr(3));
  } else if (bytes.rfind("\xFF\xFE", 0) == 0) {
    FEncoding = Encoding::Utf16LE;
    SetText(platform::Utf16ToUtf8(std::string_view(bytes).substr(2),
                                  platform::ByteOrder::LittleEndian));
  } else if (bytes.rfind("\xFE\xFF", 0) == 0) {
    FEncoding = Encoding::Utf16BE;
    SetText(
        platform::Utf16ToUtf8(std::string_view(bytes).substr(2), platform::ByteOrder::BigEndian));
  } else {
    SetText(bytes);
  }
}

IniFile IniFile::FromText(const std::string& text) {
  IniFile document;
  document.SetText(text);
  return document;
}

void IniFile::AddLine(Section& section, Line line) {
  if (line.HasValue) {
    // The size before the push is the position the new line will get. try_emplace leaves an
    // existing entry alone, so the first of several equal keys stays the one that lookups find.
    // Lines without '=' are not indexed.
    section.KeyIndex.try_emplace(platform::CaseFold(line.Key), section.Lines.size());
  }
  section.Lines.push_back(std::move(line));
}

void IniFile::RebuildKeyIndex(Section& section) {
  section.KeyIndex.clear();
  for (size_t i = 0; i < section.Lines.size(); ++i) {
    const Line& line = section.Lines[i];
    if (line.HasValue) section.KeyIndex.try_emplace(platform::CaseFold(line.Key), i);
  }
}

// The returned reference points into FSections, so the next section added or erased can invalidate
// it.
IniFile::Section& IniFile::AddSection(const std::string& name) {
  FSectionIndex.try_emplace(platform::CaseFold(name), FSections.size());
  return FSections.emplace_back(Section{name, {}, {}});
}

void IniFile::RebuildSectionIndex() {
  FSectionIndex.clear();
  for (size_t i = 0; i < FSections.size(); ++i) {
    FSectionIndex.try_emplace(platform::CaseFold(FSections[i].Name), i);
  }
}

// FEncoding is left as it is, so a document loaded from UTF-16 is still written as UTF-16 after
// its text is replaced.
void IniFile::SetText(const std::string& text) {
  FLines = SplitLines(text);
  FSections.clear();
  FSectionIndex.clear();
  Section* current = nullptr;
  for (const std::string& raw : FLines) {
    std::string line = Trim(raw);
    // Blank lines and comments remain in FLines only, so GetText does not give them back.
    if (line.empty() || line[0] == ';') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      std::string name = Trim(std::string_view(line).substr(1, line.size() - 2));
      // A repeated header reuses the section found earlier, and GetText then writes the lines of
      // both under one header.
      current = FindSection(name);
      if (!current) current = &AddSection(name);
      continue;
    }
    if (!current) continue;  // lines before the first header belong to no section
    // The first '=' splits the line: "path = a=b" gives the key "path" and the value "a=b". The
    // outer ends are already trimmed, so each half needs trimming only on the side facing the '='.
    size_t equals = line.find('=');
    if (equals == std::string::npos) {
      AddLine(*current, Line{line, std::string(), false});
    } else {
      AddLine(*current, Line{TrimRight(std::string_view(line).substr(0, equals)),
                             TrimLeft(std::string_view(line).substr(equals + 1)), true});
    }
  }
}

std::string IniFile::GetText() const {
  std::string text;
  for (const Section& section : FSections) {
    text += "[" + section.Name + "]\r\n";
    for (const Line& line : section.Lines) {
      text += line.HasValue ? line.Key + "=" + line.Value : line.Key;
      text += "\r\n";
    }
    text += "\r\n";
  }
  return text;
}

IniFile::Section* IniFile::FindSection(const std::string& name) {
  auto found = FSectionIndex.find(platform::CaseFold(name));
  return found == FSectionIndex.end() ? nullptr : &FSections[found->second];
}

// The cast only shares the lookup code; the non-const overload changes nothing.
const IniFile::Section* IniFile::FindSection(const std::string& name) const {
  return const_cast<IniFile*>(this)->FindSection(name);
}

const IniFile::Line* IniFile::FindLine(const std::string& section, const std::string& key) const {
  const Section* found = FindSection(section);
  if (!found) return nullptr;
  auto line = found->KeyIndex.find(platform::CaseFold(key));
  return line == found->KeyIndex.end() ? nullptr : &found->Lines[line->second];
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
  const Line* line = FindLine(section, key);
  // A key that is present with an empty value returns the empty string, not the default.
  return line ? line->Value : defaultValue;
}

void IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
  Section* found = FindSection(section);
  if (!found) found = &AddSection(section);
  auto line = found->KeyIndex.find(platform::CaseFold(key));
  if (line != found->KeyIndex.end()) {
    // The key keeps the spelling it already had, and later lines with the same key are left
    // unchanged.
    found->Lines[line->second].Value = value;
    return;
  }
  AddLine(*found, Line{key, value, true});
}

bool IniFile::SectionExists(const std::string& section) const {
  return FindSection(section) != nullptr;
}

bool IniFile::ValueExists(const std::string& section, const std::string& key) const {
  return FindLine(section, key) != nullptr;
}

std::vector<std::string> IniFile::ReadSections() const {
  std::vector<std::string> names;
  for (const Section& section : FSections) names.push_back(section.Name);
  return names;
}

std::vector<std::string> IniFile::ReadSection(const std::string& section) const {
  std::vector<std::string> keys;
  if (const Section* found = FindSection(section)) {
    for (const Line& line : found->Lines) {
      if (line.HasValue) keys.push_back(line.Key);
    }
  }
  return keys;
}

std::vector<std::string> IniFile::ReadSectionValues(const std::string& section) const {
  std::vector<std::string> lines;
  if (const Section* found = FindSection(section)) {
    for (const Line& line : found->Lines) {
      lines.push_back(line.HasValue ? line.Key + "=" + line.Value : line.Key);
    }
  }
  return lines;
}

void IniFile::EraseSection(const std::string& section) {
  std::erase_if(FSections, [&](const Section& s) { return SameName(s.Name, section); });
  RebuildSectionIndex();
}

void IniFile::DeleteKey(const std::string& section, const std::string& key) {
  if (Section* found = FindSection(section)) {
    // Every line with this key goes, not just the indexed first one; otherwise a later duplicate
    // would surface as the key's value.
    std::erase_if(found->Lines,
                  [&](const Line& line) { return line.HasValue && SameName(line.Key, key); });
    RebuildKeyIndex(*found);
  }
}

void IniFile::UpdateFile() const {
  if (FFileName.empty()) throw EOSError("The ini document is bound to no file", ENOENT);
  std::string text = GetText();
  std::string bytes;
  switch (FEncoding) {
    case Encoding::Utf8:
      bytes = text;
      break;
    case Encoding::Utf8WithMark:
      bytes = "\xEF\xBB\xBF" + text;
      break;
    case Encoding::Utf16LE:
      bytes = "\xFF\xFE" + platform::Utf8ToUtf16(text, platform::ByteOrder::LittleEndian);
      break;
    case Encoding::Utf16BE:
      bytes = "\xFE\xFF" + platform::Utf8ToUtf16(text, platform::ByteOrder::BigEndian);
      break;
  }
  std::string newFile = FFileName + ".writing";
  {
    platform::FileWriter writer(newFile, platform::FileWriter::Mode::CreateAlways);
    writer.Write(bytes);
    // The data is synced and the file closed before the rename, so the final name is not switched
    // to content that is still being written. If writing throws, the existing file has not been
    // touched.
    writer.Sync();
    writer.Close();
  }
  std::error_code error;
  // The error-code overload does not throw for a failed rename, which leaves room to remove the
  // new file before the failure is reported as EOSError with the system's code.
  std::filesystem::rename(newFile, FFileName, error);
  if (error) {
    try {
      platform::DeleteFile(newFile);
    } catch (const Exception&) {
      // The rename's failure is the one to report.
    }
    throw EOSError(newFile + " -> " + FFileName + ": " + error.message(), error.value());
  }
}
