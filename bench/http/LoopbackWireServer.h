#pragma once

#include <cstddef>
#include <string>

// Replies the benchmark server hands out, built once and shared read-only by
// its threads.
struct WireReplies {
  std::string JobReply;    // the answer to every job_process request
  std::string FetchReply;  // the answer to every job_fetch request, as sent
};

// The reply text of `size` bytes a task answers with: XML rows of a data set
// with numbers from a fixed pseudo-random sequence, so that it compresses as
// such data does (about five to one). The same size gives the same text.
std::string ReplyText(size_t size);

// Serves the application server's HTTP wire format on 127.0.0.1 until the
// process ends: a POST to "/" whose method (the "method" header of a binary
// request, or the form field) is job_process gets `replies.JobReply`, one of
// job_fetch gets `replies.FetchReply`; anything else gets 404. Connections
// are kept alive without limit. Writes the bound port to `portFile` once it
// listens. Returns only when listening fails.
int ServeWireFormat(const WireReplies& replies, const std::string& portFile);
