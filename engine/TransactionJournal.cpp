/*
 * Turns a transaction's state and change list into line-based text and back, and keeps that text
 * in one file in the program folder. Write goes through Format, Read through Parse. The closing
 * "end" line marks a complete text; when it is absent, or a line is not understood, the result
 * falls back to a default Content, Prepare with no changes. Exists, Read and Remove also take the
 * ".tmp" name into account, so an interrupted replacement still counts as a journal.
 */
#include "engine/TransactionJournal.h"

#include <sstream>

#include "platform/DurableFiles.h"
#include "platform/Errors.h"
#include "platform/FileChanges.h"
#include "platform/FilePaths.h"
#include "platform/FileQueries.h"
#include "platform/FileStreams.h"

namespace {

constexpr const char* kHeader = "KS-UPDATE-JOURNAL 1";

const char* StateName(TTransactionJournal::State state) {
  switch (state) {
    case TTransactionJournal::State::Prepare:
      return "prepare";
    case TTransactionJournal::State::Commit:
      return "commit";
    case TTransactionJournal::State::Rollback:
      return "rollback";
  }
  return "prepare";
}

// One name per line: the bytes that would end or split a line are escaped.
std::string Escape(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '%') {
      // The escape sign is escaped too, so a name that really contains "%0A" is written as "%250A"
      // and read back unchanged instead of gaining a line break.
      out += "%25";
    } else if (c == '\n') {
      out += "%0A";
    } else if (c == '\r') {
      out += "%0D";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the sign: in "a%0Ab" the sign is at 1, 3 < 5 holds, and the last
    // index consumed is 3. A sign nearer the end is copied as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      std::string code = text.substr(i + 1, 2);
      if (code == "25") {
        out += '%';
      } else if (code == "0A") {
        out += '\n';
      } else if (code == "0D") {
        out += '\r';
      } else {
        // An unknown code keeps only its sign here; the characters after it are looked at afresh
        // in the next turns.
        out += text[i];
        continue;
      }
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

TTransactionJournal::TTransactionJournal(const std::string& folder)
    : FPath(platform::JoinPath(platform::ToNativePath(folder), kJournalFileName)) {}

std::string TTransactionJournal::Format(State state,
                                        const std::vector<TUpdaterTransaction::Change>& changes) {
  std::string text = std::string(kHeader) + "\n" + "state " + StateName(state) + "\n";
  for (const TUpdaterTransaction::Change& change : changes) {
    text += change.Action == actCopy ? "copy " : "delete ";
    text += Escape(change.FileName);
    text += '\n';
  }
  text += "end\n";
  return text;
}

TTransactionJournal::Content TTransactionJournal::Parse(const std::string& text) {
  Content content;
  std::istringstream lines(text);
  std::string line;
  // Filled line by line while `content` stays at its defaults, so no early return can hand out a
  // partly read list.
  Content parsed;
  bool complete = false;
  if (!std::getline(lines, line) || line != kHeader) return content;
  while (std::getline(lines, line)) {
    if (line == "end") {
      complete = true;
      break;
    }
    if (line.rfind("state ", 0) == 0) {
      std::string name = line.substr(6);
      if (name == "commit") {
        parsed.JournalState = State::Commit;
      } else if (name == "rollback") {
        parsed.JournalState = State::Rollback;
      } else if (name == "prepare") {
        parsed.JournalState = State::Prepare;
      } else {
        return content;
      }
    } else if (line.rfind("copy ", 0) == 0) {
      parsed.Changes.push_back({Unescape(line.substr(5)), actCopy});
    } else if (line.rfind("delete ", 0) == 0) {
      parsed.Changes.push_back({Unescape(line.substr(7)), actDelete});
    } else {
      return content;
    }
  }
  // Only a whole journal is believed; anything else undoes by the folder.
  return complete ? parsed : content;
}

void TTransactionJournal::Write(State state,
                                const std::vector<TUpdaterTransaction::Change>& changes) {
  platform::WriteFileAtomically(FPath, Format(state, changes));
}

void TTransactionJournal::Remove() {
  // The ".tmp" goes first: were it the only one left after a break, Read would report Prepare with
  // no changes and the recorded state would be lost.
  for (const std::string& path : {FPath + ".tmp", FPath}) {
    try {
      platform::DeleteFile(path);
    } catch (const EOSError& error) {
      if (!platform::IsNotFoundError(error)) throw;
    }
  }
  platform::SyncDirectory(platform::ExtractFileDir(FPath));
}

bool TTransactionJournal::Exists() const {
  return platform::FileExists(FPath) || platform::FileExists(FPath + ".tmp");
}

std::optional<TTransactionJournal::Content> TTransactionJournal::Read() const {
  if (!platform::FileExists(FPath)) {
    // A journal being replaced when the process died: its new text is whole
    // (it is flushed before the rename) but may be the only one left.
    if (!platform::FileExists(FPath + ".tmp")) return std::nullopt;
    return Content{};
  }
  return Parse(platform::ReadWholeFile(FPath));
}
