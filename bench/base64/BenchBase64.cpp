// Decodes the base64 text of get_file chunks (100,000 bytes each, the size the updater asks
// for) with the chunk decoder and with OpenSSL's EVP_DecodeBlock, and encodes them
// with EVP_EncodeBlock, in alternating rounds. Prints one line per side:
//
//   <side> <MB/s of decoded bytes>
//
// The sides:
//   chunk_decoder      base64chunk::DecodeInto, the chunk decoder with its text rules
//   evp_block_bare     EVP_DecodeBlock on the text as it is, no rules checked: the library's
//                      speed and no more (it takes no white space inside, no unpadded end)
//   evp_block_checked  the chunk decoder's rules checked in a plain character-by-character
//                      pass of their own (white space dropped, padding placed), then
//                      EVP_DecodeBlock: what replacing the chunk decoder by the library
//                      would cost written the simple way
//   decode_base64      DecodeBase64, the decoder of certificates and of appserver's tests
//                      (white space dropped and the padding placed in a pass of its own,
//                      then the chunk decoder; before, EVP_DecodeBlock)
//   evp_encode         EncodeBase64 (EVP_EncodeBlock), MB/s of input bytes
//
//   bench_base64 CHUNKS ROUNDS
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/protocol/Base64.h"
#include "common/protocol/Base64Chunk.h"
#include "platform/Errors.h"

namespace {

constexpr size_t kChunkBytes = 100000;

// The chunk decoder's rules, checked in a pass of their own into a compact, padded text for
// EVP_DecodeBlock; returns the padding count.
size_t CompactChecked(std::string_view text, std::string& compact) {
  compact.clear();
  compact.reserve(text.size() + 3);
  size_t padding = 0;
  for (char c : text) {
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (alphabet) {
      if (padding > 0) throw EConvertError("Invalid base64 text");
      compact += c;
    } else if (c == '=') {
      ++padding;
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      throw EConvertError("Invalid base64 text");
    }
  }
  const size_t tail = compact.size() % 4;
  if (tail == 1 || (padding > 0 && tail + padding != 4) || padding > 2) {
    throw EConvertError("Invalid base64 text");
  }
  const size_t added = tail == 0 ? 0 : 4 - tail;
  compact.append(added, '=');
  return added;
}

size_t EvpDecode(std::string_view compact, size_t padding, std::string& out) {
  out.resize(compact.size() / 4 * 3);
  int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(compact.data()),
                                static_cast<int>(compact.size()));
  if (decoded < 0) throw EConvertError("Invalid base64 text");
  out.resize(static_cast<size_t>(decoded) - padding);
  return out.size();
}

double Seconds(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_base64 CHUNKS ROUNDS\n");
    return 2;
  }
  const int chunks = std::atoi(argv[1]);
  const int rounds = std::atoi(argv[2]);
  std::mt19937_64 random(29);
  std::vector<std::string> bytes(static_cast<size_t>(chunks));
  std::vector<std::string> texts;
  for (std::string& chunk : bytes) {
    chunk.resize(kChunkBytes);
    for (char& c : chunk) c = static_cast<char>(random());
    texts.push_back(EncodeBase64(chunk));
  }

  std::map<std::string, double> seconds;
  std::string out;
  std::string compact;
  size_t checksum = 0;
  auto verify = [&](size_t i) {
    if (out != bytes[i]) {
      std::fprintf(stderr, "bench_base64: a side decoded chunk %zu wrongly\n", i);
      std::exit(1);
    }
  };
  const std::vector<std::pair<std::string, std::function<void(size_t)>>> sides = {
      {"chunk_decoder", [&](size_t i) { checksum += base64chunk::DecodeInto({texts[i]}, out); }},
      {"evp_block_bare",
       [&](size_t i) {
         size_t padding = kChunkBytes % 3 == 0 ? 0 : 3 - kChunkBytes % 3;
         checksum += EvpDecode(texts[i], padding, out);
       }},
      {"evp_block_checked",
       [&](size_t i) {
         size_t padding = CompactChecked(texts[i], compact);
         checksum += EvpDecode(compact, padding, out);
       }},
      {"decode_base64",
       [&](size_t i) {
         out = DecodeBase64(texts[i]);
         checksum += out.size();
       }},
  };
  // Warm-up, and each side's output checked once.
  for (const auto& [name, side] : sides) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      side(i);
      verify(i);
    }
  }
  for (int round = 0; round < rounds; ++round) {
    for (const auto& [name, side] : sides) {
      seconds[name] += Seconds([&] {
        for (size_t i = 0; i < bytes.size(); ++i) side(i);
      });
    }
    seconds["evp_encode"] += Seconds([&] {
      for (const std::string& chunk : bytes) checksum += EncodeBase64(chunk).size();
    });
  }
  const double megabytes = static_cast<double>(kChunkBytes) * chunks * rounds / 1e6;
  for (const char* name :
       {"chunk_decoder", "evp_block_bare", "evp_block_checked", "decode_base64", "evp_encode"}) {
    std::printf("%s %.0f\n", name, megabytes / seconds[name]);
  }
  std::fprintf(stderr, "checksum %zu\n", checksum);
  return 0;
}
