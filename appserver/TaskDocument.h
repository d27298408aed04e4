#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/XmlNode.h"

// Reading the task documents clients send: the root element names the procedure, its
// attributes carry the arguments and the client's stamps (`TRUST_CODE`, `zip_result`,
// `timeout`), and `ignore_exception` children list errors to skip. Stateless; any thread,
// each on documents of its own.

// The 32 lowercase hexadecimal digits of the MD5 of the UTF-8 text made of the root's name
// and the values of its attributes action, ID, VERSION, DOCUMENT_ID, DOCUMENTCLASS_ID and
// ref_name, in this order, joined without separators (absent attributes add nothing).
std::string ComputeTrustCode(const XmlNode& task);

// True when the task carries a `TRUST_CODE` equal to ComputeTrustCode (hex digits in either
// case). A task without one fails the check.
bool HasValidTrustCode(const XmlNode& task);

// True when the task asks for a compressed answer (`zip_result` = "1").
bool WantsZipResult(const XmlNode& task);

// The task's `action`; empty when absent.
std::string TaskAction(const XmlNode& task);

// One `ignore_exception` child: skip error `id` (for `param`, or for any parameter when
// the child has none).
struct IgnoreEntry {
  std::string id;
  std::optional<std::string> param;
};

// The `ignore_exception` children of the task's root, in document order.
std::vector<IgnoreEntry> ReadIgnoreEntries(const XmlNode& task);

// True when an entry lets the server skip error `code` for `param`: same code, and either
// no parameter or the same parameter.
bool IsIgnored(const std::vector<IgnoreEntry>& entries, const std::string& code,
               const std::string& param);

// A new document whose root copies the task element: its name, its attributes except the
// client's stamps, and its children except `ignore_exception`. The answer of procedures
// the server does not implement itself.
XmlNode EchoAnswer(const XmlNode& task);
