#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Errors.h"

// Compressed bodies ("gzipv2" payloads) and the escaped list text of the data-set fetch.
//
// A compressed payload is the six ASCII bytes "gzipv2" followed by one gzip member whose
// header is always 1F 8B 08 00 00000000 00 00 and whose data is a raw deflate stream. Byte
// buffers are std::string. Every function here is stateless and may be called from any thread.

// Every failure to unpack a gzip member: a bad header, a damaged deflate stream, a short
// input, a CRC-32 or length mismatch. The message is always "data error".
class EZDecompressionError : public Exception {
 public:
  EZDecompressionError();
  const char* ClassName() const override { return "EZDecompressionError"; }
};

// Unpacking stopped because the unpacked bytes would pass the limit the caller set, whatever
// the member's size field says. The message names the limit.
class EZOutputLimitError : public Exception {
 public:
  explicit EZOutputLimitError(size_t limit);
  const char* ClassName() const override { return "EZOutputLimitError"; }
  size_t Limit() const { return FLimit; }

 private:
  size_t FLimit;
};

// No limit on the unpacked size.
inline constexpr size_t kNoOutputLimit = static_cast<size_t>(-1);

// A member that unpacks to more than kBombFloorBytes and to more than kBombRatio times the
// packed bytes read so far is taken for a bomb. Real payloads (XML, base64 file chunks,
// data-set text) pack at well under 20:1; only long runs of a few byte values come near
// deflate's ceiling of 1032:1. Below the floor any ratio passes, so a small reply of
// blanks is never refused and a bomb is stopped holding a few dozen megabytes at most.
inline constexpr size_t kBombFloorBytes = size_t{16} << 20;
inline constexpr size_t kBombRatio = 256;

// Unpacking stopped because the member unpacks past kBombRatio times its packed size.
class EZBombError : public Exception {
 public:
  EZBombError();
  const char* ClassName() const override { return "EZBombError"; }
};

// The deflater itself failed (in practice only when memory runs out).
class EZCompressionError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EZCompressionError"; }
};

// The marker that opens a compressed payload; compared byte for byte, case-sensitive.
inline constexpr std::string_view kCompressedMarker = "gzipv2";
// Bodies of at most this many bytes are sent as they are.
inline constexpr size_t kCompressionThreshold = 8192;

// Replaces `bytes` by "gzipv2" + gzip member when it is longer than kCompressionThreshold;
// otherwise leaves it unchanged.
void CompressIfLarge(std::string& bytes);

// When `bytes` begins with the marker, replaces it by the unpacked member that follows
// (see GZipDecompress); otherwise leaves it unchanged. Throws EZDecompressionError, and
// EZOutputLimitError when the unpacked bytes pass `maxOutput`.
void DecompressIfMarked(std::string& bytes, size_t maxOutput = kNoOutputLimit);

// Reads the whole stream from its start: a marked payload is unpacked, anything else is
// returned as it stands. Throws EZDecompressionError; EZOutputLimitError when the result
// (unpacked or plain) would pass `maxOutput`.
std::string ReadDecompressed(std::istream& stream, size_t maxOutput = kNoOutputLimit);
// The same for a body already in memory (a plain body is returned whatever its size).
std::string ReadDecompressed(std::string_view body, size_t maxOutput = kNoOutputLimit);

// The deflate level GZipCompress uses unless told otherwise: about as small as
// zlib's default level, in about half its time.
inline constexpr int kGZipDefaultLevel = 6;

// `prefix` followed by one gzip member of `bytes` (header 1F 8B 08 00 00000000 00 00,
// raw deflate at `level`, 1 = fastest to 12 = smallest, then CRC-32 and length). Any
// thread.
std::string GZipCompress(std::string_view bytes, std::string_view prefix = {},
                         int level = kGZipDefaultLevel);

// Unpacks the gzip member that begins at `offset`. Trailing bytes below 0x21 (control
// characters and space) are removed from the result. Bytes after the member's trailer are
// ignored. Throws EZDecompressionError on any failure, also when `offset` is past the end.
// A member that ends the input is unpacked in one pass into a text of the size its trailer
// announces; any other input takes the streaming inflater (GZipDecompressor), with the same
// result. More than `maxOutput` unpacked bytes (counted before the trim) throw
// EZOutputLimitError; no more than that is ever held, whatever the trailer announces.
std::string GZipDecompress(std::string_view bytes, size_t offset = 0,
                           size_t maxOutput = kNoOutputLimit);

// Receives the bytes a streaming compressor or decompressor produces.
using ByteSink = std::function<void(const char* data, size_t size)>;

// Writes a gzip member of everything given to Write, in pieces, to a sink: for bodies too
// large to hold twice. Owned by its caller; one thread at a time.
class GZipCompressor {
 public:
  // `prefix` is written to the sink before the gzip header.
  explicit GZipCompressor(ByteSink sink, std::string_view prefix = {});
  ~GZipCompressor();
  GZipCompressor(const GZipCompressor&) = delete;
  GZipCompressor& operator=(const GZipCompressor&) = delete;

  void Write(std::string_view data);
  // Ends the deflate stream and writes the trailer. REQUIRES: called once, last.
  void Finish();

 private:
  struct State;
  std::unique_ptr<State> FState;
};

// Unpacks one gzip member fed in pieces of any size, writing the unpacked bytes to a sink,
// with trailing bytes below 0x21 held back and dropped at the end as GZipDecompress does.
// The sink sees bytes before the trailer is checked: only a Finish that returns normally
// confirms them. The header, the deflate data and the trailer are read by zlib's gzip mode.
// Owned by its caller; one thread at a time.
class GZipDecompressor {
 public:
  // More than `maxOutput` unpacked bytes make Write throw EZOutputLimitError.
  explicit GZipDecompressor(ByteSink sink, size_t maxOutput = kNoOutputLimit);
  ~GZipDecompressor();
  GZipDecompressor(const GZipDecompressor&) = delete;
  GZipDecompressor& operator=(const GZipDecompressor&) = delete;

  // Throws EZDecompressionError as soon as the input is known to be bad; the object is of no
  // further use then. Input after the trailer is ignored.
  void Write(std::string_view data);
  // Throws EZDecompressionError when the member is incomplete.
  void Finish();
  // True once the trailer has been read and checked.
  bool Done() const;

 private:
  struct State;
  std::unique_ptr<State> FState;
};
