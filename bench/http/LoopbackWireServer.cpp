/*
 * Answers each POST with one of two prepared replies, picked by its method name, and builds filler
 * text of an exact size. The port is bound first, then published through a file, and only after
 * that does the calling thread enter the accept loop, so a waiting process can learn the port from
 * that file.
 */
#include "bench/http/LoopbackWireServer.h"

#include <fmt/format.h>
#include <httplib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>

std::string ReplyText(size_t size) {
  std::string text = "<RESULT><ROWS>";
  uint64_t state = 0x2545F4914F6CDD1DULL;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of such a generator repeat after short periods, so only the top 31 are kept and
    // values stay below 2147483648.
    return static_cast<uint32_t>(state >> 33);
  };
  for (uint32_t id = 1; text.size() < size; ++id) {
    fmt::format_to(std::back_inserter(text),
                   "<ROW ID=\"{}\" ACCOUNT=\"40702810{:012}\" NAME=\"Клиент {}\" "
                   "SUM=\"{}.{:02}\" DATE=\"2024-{:02}-{:02}T{:02}:{:02}:{:02}\"/>\n",
                   id, next() % 1000000000000ULL, next() % 100000, next() % 10000000, next() % 100,
                   next() % 12 + 1, next() % 28 + 1, next() % 24, next() % 60, next() % 60);
  }
  // The loop ends at or past `size`, so the last row is cut wherever that falls.
  text.resize(size);
  return text;
}

namespace {

// The wire method of a request: the "method" header of a binary request, or
// the form field "method" of a form request.
std::string WireMethod(const httplib::Request& request) {
  if (request.has_header("method")) return request.get_header_value("method");
  httplib::Params fields;
  httplib::detail::parse_query_text(request.body, fields);
  const auto field = fields.find("method");
  return field == fields.end() ? std::string() : field->second;
}

}  // namespace

int ServeWireFormat(const WireReplies& replies, const std::string& portFile) {
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(8); };
  server.set_keep_alive_max_count(1 << 30);
  // Answers leave at once instead of waiting for the client's acknowledgement
  // of the previous segment.
  server.set_tcp_nodelay(true);
  // Captures a reference, so `replies` must outlive the accept loop; this function blocks in it.
  server.Post("/", [&replies](const httplib::Request& request, httplib::Response& response) {
    const std::string method = WireMethod(request);
    if (method == "job_process") {
      response.set_content(replies.JobReply, "text/plain; charset=utf-8");
    } else if (method == "job_fetch") {
      response.set_content(replies.FetchReply, "application/octet-stream");
    } else {
      response.status = 404;
    }
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  {
    std::ofstream out(portFile + ".part");
    out << port << "\n";
  }
  // The block above has closed the stream, so the final name appears with the number already
  // written out.
  std::rename((portFile + ".part").c_str(), portFile.c_str());
  return server.listen_after_bind() ? 0 : 1;
}
