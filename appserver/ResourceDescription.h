#pragma once

#include <string>
#include <vector>

#include "common/XmlNode.h"

// The resource description: the XML document that divides the client's files into named
// resources, each a list of file masks. The server uses it to know which files of the
// master folder a compare_files request is about. Stateless; any thread.

// The description the client uses until a server sends one (RESOURCELIST with INI,
// UPDATER and CLIENT), in its exact text.
std::string DefaultResourceDescription();

// The masks of the named resources, in order of first appearance, each once (ASCII case
// ignored): the first child of the root named RESOURCE in any case holds the resources;
// of its children, those named exactly RESOURCE whose NAME equals one of `names` (case
// ignored) count; each one's first child named ITEM in any case holds items whose
// non-empty PATH is a mask. Throws Exception "XML format error: child node with name
// \"RESOURCE\" not found" (or "ITEM") when a list is missing.
std::vector<std::string> ResourceMasks(const XmlNode& description,
                                       const std::vector<std::string>& names);

// The masks of every resource of the description (those ResourceMasks gives for the names
// of all its RESOURCE children), in order of first appearance, each once.
std::vector<std::string> AllResourceMasks(const XmlNode& description);
