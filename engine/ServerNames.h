#pragma once

#include <string>

// The checks a file name from the update server must pass before it is used
// as a path below the program folder, and its form in messages. Pure
// functions; any thread.

// Whether `name` stays inside the program folder and names a file there: not
// empty, no ".." component, no drive prefix, no leading pair of separators,
// no trailing separator, no control character (NUL included), and text XML
// allows (well-formed UTF-8 of XML characters). "/" counts as "\".
bool IsServerNameInsideFolder(const std::string& name);

// Whether the relative name `name` ("/" counts as "\") names, as a file or as
// a folder on the way to one, an entry the updater itself keeps in the
// program folder: the transaction journal (a first component starting with
// "updater.~jnl", its temporary file included) or a companion file (any
// component ending in ".~new" or ".~del"). Letter case does not count. Such
// a name is never a program file: a master or a change list naming one is
// refused.
bool IsUpdaterOwnName(const std::string& name);

// The key of the program file that a relative name touches: separators as
// "\", empty and "." components dropped, the companion suffixes ".~new" and
// ".~del" taken off the last component, in the order of file names
// (FileNameSortKey). Two changes whose names have one key touch one file.
std::string TouchedFileKey(const std::string& name);

// `name` as it can be shown and logged: unchanged when it is clean text,
// otherwise with every byte below 0x20 or from 0x7F up written as \xNN.
std::string PrintableServerName(const std::string& name);
