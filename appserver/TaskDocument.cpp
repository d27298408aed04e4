/*
 * Checks and reads a client's task element and builds the echo of it. HasValidTrustCode recomputes
 * the stamp through ComputeTrustCode, ReadIgnoreEntries gathers the entries that IsIgnored
 * searches, and EchoAnswer copies what is meant for the answer. Nothing is kept between calls, and
 * the task itself is only read.
 */
#include "appserver/TaskDocument.h"

#include "appserver/Digest.h"
#include "common/MD5Digest.h"
#include "common/TextUtils.h"
#include "common/XmlHelpers.h"

namespace {

constexpr const char* kTrustedAttributes[] = {
    "action", "ID", "VERSION", "DOCUMENT_ID", "DOCUMENTCLASS_ID", "ref_name"};

bool IsClientStamp(const std::string& attribute) {
  return attribute == "TRUST_CODE" || attribute == "zip_result" || attribute == "timeout";
}

}  // namespace

std::string ComputeTrustCode(const XmlNode& task) {
  std::string text = task.Name();
  for (const char* name : kTrustedAttributes) {
    // For a root DOC with action="get" and ID="7" the text is "DOCget7".
    if (std::optional<std::string> value = task.GetAttribute(name)) text += *value;
  }
  return MD5Hex(text, false);
}

bool HasValidTrustCode(const XmlNode& task) {
  std::optional<std::string> sent = task.GetAttribute("TRUST_CODE");
  return sent && SameTextAscii(*sent, ComputeTrustCode(task));
}

bool WantsZipResult(const XmlNode& task) { return task.GetAttribute("zip_result") == "1"; }

std::string TaskAction(const XmlNode& task) { return task.GetAttribute("action").value_or(""); }

std::vector<IgnoreEntry> ReadIgnoreEntries(const XmlNode& task) {
  std::vector<IgnoreEntry> entries;
  for (XmlNode child : ChildElements(task)) {
    if (child.Name() != "ignore_exception") continue;
    // A missing param stays nullopt and matches any parameter, while param="" matches only an
    // empty one.
    entries.push_back({child.GetAttribute("id").value_or(""), child.GetAttribute("param")});
  }
  return entries;
}

bool IsIgnored(const std::vector<IgnoreEntry>& entries, const std::string& code,
               const std::string& param) {
  for (const IgnoreEntry& entry : entries) {
    if (Trim(entry.id) == code && (!entry.param || *entry.param == param)) return true;
  }
  return false;
}

XmlNode EchoAnswer(const XmlNode& task) {
  XmlNode answer = NewXMLRoot(task.Name());
  for (const auto& [name, value] : task.Attributes()) {
    if (!IsClientStamp(name)) answer.SetAttribute(name, value);
  }
  // ChildNodes, not ChildElements, so that text and other non-element nodes are copied too.
  for (XmlNode child : task.ChildNodes()) {
    if (child.IsElement() && child.Name() == "ignore_exception") continue;
    answer.AppendCopy(child);
  }
  return answer;
}
