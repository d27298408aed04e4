#include "common/Compression.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace {

constexpr size_t kBufferSize = 32768;

// ID1, ID2, CM = deflate, FLG = 0, MTIME = 0, XFL = 0, OS = 0.
constexpr unsigned char kGZipHeader[10] = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0};

void AppendLittleEndian32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint32_t ReadLittleEndian32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// zlib takes 32-bit lengths; larger pieces are fed in slices of this size.
constexpr size_t kMaxSlice = std::numeric_limits<uInt>::max() / 2;

bool HasMarker(std::string_view bytes) {
  return bytes.size() >= kCompressedMarker.size() &&
         bytes.substr(0, kCompressedMarker.size()) == kCompressedMarker;
}

// The 10-byte header and the 8-byte trailer of a gzip member.
constexpr size_t kGZipOverhead = 18;
// The FLG bits of a gzip header's optional parts.
constexpr unsigned char kFlagHeaderCrc = 0x02;
constexpr unsigned char kFlagExtra = 0x04;
constexpr unsigned char kFlagName = 0x08;
constexpr unsigned char kFlagComment = 0x10;

// Walks a gzip header byte by byte as it arrives and takes its header CRC out: FLG loses the
// bit and the two CRC bytes are dropped, so that the inflater never checks them. A peer may
// send a header CRC that does not match, and the two bytes are skipped unread. Everything
// else passes unchanged, for the inflater to judge.
class HeaderCrcFilter {
 public:
  // Calls `pass` with the pieces of `input` the inflater is to see, in order.
  template <typename Pass>
  void Feed(std::string_view input, Pass pass) {
    while (!input.empty() && FStep != Step::Body) {
      const size_t kept = FKept.size();
      Take(static_cast<unsigned char>(input.front()));
      input.remove_prefix(1);
      if (FKept.size() > kept && FKept.size() >= kFlush) Flush(pass);
    }
    Flush(pass);
    if (!input.empty()) pass(input);
  }

 private:
  enum class Step { Fixed, ExtraLength, Extra, Name, Comment, Crc, Body };
  static constexpr size_t kFlush = 4096;

  template <typename Pass>
  void Flush(Pass pass) {
    if (FKept.empty()) return;
    pass(std::string_view(FKept));
    FKept.clear();
  }

  // The step after the fixed part, the extra field, the name or the comment.
  Step After(Step done) const {
    if (done < Step::ExtraLength && (FFlags & kFlagExtra)) return Step::ExtraLength;
    if (done < Step::Name && (FFlags & kFlagName)) return Step::Name;
    if (done < Step::Comment && (FFlags & kFlagComment)) return Step::Comment;
    if (FFlags & kFlagHeaderCrc) return Step::Crc;
    return Step::Body;
  }

  void Take(unsigned char byte) {
    switch (FStep) {
      case Step::Fixed:
        if (FSeen == 3) {
          FFlags = byte;
          byte &= static_cast<unsigned char>(~kFlagHeaderCrc);
        }
        FKept.push_back(static_cast<char>(byte));
        if (++FSeen == 10) {
          FStep = After(Step::Fixed);
          FSeen = 0;
        }
        break;
      case Step::ExtraLength:
        FKept.push_back(static_cast<char>(byte));
        FLeft |= static_cast<size_t>(byte) << (8 * FSeen);
        if (++FSeen == 2) {
          FStep = FLeft > 0 ? Step::Extra : After(Step::Extra);
          FSeen = 0;
        }
        break;
      case Step::Extra:
        FKept.push_back(static_cast<char>(byte));
        if (--FLeft == 0) FStep = After(Step::Extra);
        break;
      case Step::Name:
      case Step::Comment:
        FKept.push_back(static_cast<char>(byte));
        if (byte == 0) FStep = After(FStep);
        break;
      case Step::Crc:
        if (++FSeen == 2) FStep = Step::Body;
        break;
      case Step::Body:
        break;
    }
  }

  Step FStep = Step::Fixed;
  unsigned char FFlags = 0;
  size_t FSeen = 0;
  size_t FLeft = 0;
  std::string FKept;
};

// Deflate never packs more than this many bytes into one.
constexpr uint64_t kMaxDeflateRatio = 1032;

bool IsBelow0x21(char c) { return static_cast<unsigned char>(c) < 0x21; }

// Drops the run of bytes below 0x21 at the end.
void TrimTrailingControlBytes(std::string& out) {
  size_t last = out.size();
  while (last > 0 && IsBelow0x21(out[last - 1])) --last;
  out.resize(last);
}

// Unpacks `member` in one call into a text sized by the ISIZE field that ends a member which
// nothing follows, without trimming. False when that size is no usable hint (larger than
// deflate can reach from the input, no memory for it) or when the call fails for any reason
// (bad data, a wrong CRC-32 or ISIZE, a longer output because bytes follow the member or ISIZE
// wrapped at 4 GiB): the streaming inflater then decides, so failures and their message stay
// those of one code path. A hint too large because bytes follow the member still gives the
// member's exact text.
// A hint above `maxOutput` is no usable hint either: the streaming inflater then stops at the
// limit, so no more than `maxOutput` bytes are ever held whatever the trailer says.
//
// ISA-L's inflater: the answers of a server update are base64 text, which deflate packs into
// literals alone, and ISA-L decodes those about half again as fast as libdeflate. It accepts
// code tables that zlib refuses although the data never needs what they lack (an incomplete
// code, one for a reserved symbol); the text it gives is checked against the trailer all the
// same.
bool TryUnpackWhole(std::string_view member, std::string& out, size_t maxOutput) {
  if (member.size() < kGZipOverhead) return false;
  if (member.size() > std::numeric_limits<uint32_t>::max()) return false;
  const uint32_t announced =
      ReadLittleEndian32(reinterpret_cast<const unsigned char*>(member.data() + member.size() - 4));
  if (announced > (member.size() - kGZipOverhead) * kMaxDeflateRatio) return false;
  if (announced > maxOutput) return false;
  if (announced > kBombFloorBytes && announced / kBombRatio > member.size()) return false;

  // ISA-L skips the reserved flag bits, which make a member invalid, and checks a header
  // CRC, which is skipped unread: the streaming inflater decides on both.
  constexpr unsigned char kReservedFlags = 0xE0;
  if (static_cast<unsigned char>(member[3]) & (kReservedFlags | kFlagHeaderCrc)) return false;

  std::unique_ptr<inflate_state> state;
  try {
    state = std::make_unique<inflate_state>();
    // The zero fill costs little: the unpacking writes to these same pages next.
    out.assign(announced, '\0');
  } catch (const std::bad_alloc&) {
    return false;
  }
  isal_inflate_init(state.get());
  // Parses the header (checking its CRC when it has one) and checks the trailer's CRC-32
  // and length against the output.
  state->crc_flag = ISAL_GZIP;
  state->next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(member.data()));
  state->avail_in = static_cast<uint32_t>(member.size());
  state->next_out = reinterpret_cast<uint8_t*>(out.data());
  state->avail_out = announced;
  if (isal_inflate(state.get()) != ISAL_DECOMP_OK) return false;
  if (state->block_state != ISAL_BLOCK_FINISH) return false;
  out.resize(state->total_out);
  // A hint far above the real size leaves most of the text's room unused.
  if (out.capacity() / 2 > out.size()) out.shrink_to_fit();
  return true;
}

}  // namespace

EZDecompressionError::EZDecompressionError() : Exception("data error") {}

EZBombError::EZBombError()
    : Exception("unpacked data more than " + std::to_string(kBombRatio) +
                " times its packed size") {}

EZOutputLimitError::EZOutputLimitError(size_t limit)
    : Exception("unpacked data larger than " + std::to_string(limit) + " bytes"), FLimit(limit) {}

// ---------------------------------------------------------------------------------------------
// Compressor

struct GZipCompressor::State {
  ByteSink sink;
  z_stream stream{};
  uint32_t crc = 0;
  uint32_t size = 0;  // modulo 2^32, as ISIZE
  bool finished = false;
  std::string buffer = std::string(kBufferSize, '\0');

  // Runs the deflater over the pending input with `flush`, passing every full or final
  // buffer to the sink.
  void Deflate(int flush) {
    for (;;) {
      stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
      stream.avail_out = static_cast<uInt>(buffer.size());
      int rc = deflate(&stream, flush);
      if (rc == Z_STREAM_ERROR) throw EZCompressionError("stream error");
      size_t produced = buffer.size() - stream.avail_out;
      if (produced > 0) sink(buffer.data(), produced);
      if (flush == Z_FINISH) {
        if (rc == Z_STREAM_END) return;
      } else if (stream.avail_in == 0 && stream.avail_out != 0) {
        return;
      }
    }
  }
};

GZipCompressor::GZipCompressor(ByteSink sink, std::string_view prefix)
    : FState(std::make_unique<State>()) {
  FState->sink = std::move(sink);
  FState->crc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
  int rc =
      deflateInit2(&FState->stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) throw EZCompressionError(zError(rc));
  std::string head(prefix);
  head.append(reinterpret_cast<const char*>(kGZipHeader), sizeof kGZipHeader);
  try {
    FState->sink(head.data(), head.size());
  } catch (...) {
    deflateEnd(&FState->stream);
    throw;
  }
}

GZipCompressor::~GZipCompressor() { deflateEnd(&FState->stream); }

void GZipCompressor::Write(std::string_view data) {
  while (!data.empty()) {
    size_t slice = std::min(data.size(), kMaxSlice);
    const auto* bytes = reinterpret_cast<const Bytef*>(data.data());
    FState->crc = static_cast<uint32_t>(crc32(FState->crc, bytes, static_cast<uInt>(slice)));
    FState->size += static_cast<uint32_t>(slice);
    FState->stream.next_in = const_cast<Bytef*>(bytes);
    FState->stream.avail_in = static_cast<uInt>(slice);
    FState->Deflate(Z_NO_FLUSH);
    data.remove_prefix(slice);
  }
}

void GZipCompressor::Finish() {
  if (FState->finished) return;
  FState->stream.next_in = nullptr;
  FState->stream.avail_in = 0;
  FState->Deflate(Z_FINISH);
  std::string trailer;
  AppendLittleEndian32(trailer, FState->crc);
  AppendLittleEndian32(trailer, FState->size);
  FState->sink(trailer.data(), trailer.size());
  FState->finished = true;
}

// ---------------------------------------------------------------------------------------------
// Decompressor

struct GZipDecompressor::State {
  ByteSink sink;
  size_t limit = std::numeric_limits<size_t>::max();
  z_stream stream{};
  bool inflateReady = false;
  bool done = false;
  uint64_t produced = 0;  // every unpacked byte, the held ones included
  std::string held;       // trailing bytes below 0x21 not yet passed on
  HeaderCrcFilter header;
  std::string buffer = std::string(kBufferSize, '\0');

  ~State() {
    if (inflateReady) inflateEnd(&stream);
  }

  // zlib's gzip mode reads the header (with its optional parts; the header CRC is taken
  // out before), the deflate data and the trailer, and checks the CRC-32 and length itself.
  void Start() {
    if (inflateInit2(&stream, 15 + 16) != Z_OK) throw EZDecompressionError();
    inflateReady = true;
  }

  // Passes unpacked bytes on, holding back a run of trailing bytes below 0x21 until a
  // later byte shows that the run is not at the end.
  void Emit(const char* data, size_t count) {
    produced += count;
    if (produced > limit) throw EZOutputLimitError(limit);
    if (produced > kBombFloorBytes && produced / kBombRatio > stream.total_in) {
      throw EZBombError();
    }
    size_t last = count;
    while (last > 0 && IsBelow0x21(data[last - 1])) --last;
    if (last == 0) {
      held.append(data, count);
      return;
    }
    if (!held.empty()) {
      sink(held.data(), held.size());
      held.clear();
    }
    sink(data, last);
    held.assign(data + last, count - last);
  }

  void Feed(std::string_view input) {
    header.Feed(input, [this](std::string_view piece) { Inflate(piece); });
  }

  void Inflate(std::string_view input) {
    while (!input.empty() && !done) {
      size_t slice = std::min(input.size(), kMaxSlice);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
      stream.avail_in = static_cast<uInt>(slice);
      int rc = Z_OK;
      do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = static_cast<uInt>(buffer.size());
        rc = inflate(&stream, Z_NO_FLUSH);
        // Bytes past the limit count before a verdict on the trailer read in the same call.
        size_t out = buffer.size() - stream.avail_out;
        if (out > 0) Emit(buffer.data(), out);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) throw EZDecompressionError();
      } while (rc == Z_OK && (stream.avail_in > 0 || stream.avail_out == 0));
      input.remove_prefix(slice - stream.avail_in);
      if (rc == Z_STREAM_END) {
        done = true;
        return;
      }
      if (rc == Z_BUF_ERROR && stream.avail_in > 0) throw EZDecompressionError();
    }
  }
};

GZipDecompressor::GZipDecompressor(ByteSink sink, size_t maxOutput)
    : FState(std::make_unique<State>()) {
  FState->sink = std::move(sink);
  FState->limit = maxOutput;
  FState->Start();
}

GZipDecompressor::~GZipDecompressor() = default;

void GZipDecompressor::Write(std::string_view data) { FState->Feed(data); }

void GZipDecompressor::Finish() {
  if (!FState->done) throw EZDecompressionError();
  FState->held.clear();
}

bool GZipDecompressor::Done() const { return FState->done; }

// ---------------------------------------------------------------------------------------------
// One-shot forms

namespace {

// This thread's compressor for `level`: libdeflate's compressors keep no state
// between calls, but one may not serve two calls at once, and making one costs
// more than a small text's compression.
libdeflate_compressor* ThreadCompressor(int level) {
  constexpr int kLevels = 13;
  struct Holder {
    libdeflate_compressor* compressors[kLevels] = {};
    ~Holder() {
      for (libdeflate_compressor* compressor : compressors) libdeflate_free_compressor(compressor);
    }
  };
  thread_local Holder holder;
  const int index = std::clamp(level, 1, kLevels - 1);
  libdeflate_compressor*& compressor = holder.compressors[index];
  if (!compressor) compressor = libdeflate_alloc_compressor(index);
  if (!compressor) throw EZCompressionError("libdeflate_alloc_compressor");
  return compressor;
}

}  // namespace

std::string GZipCompress(std::string_view bytes, std::string_view prefix, int level) {
  libdeflate_compressor* compressor = ThreadCompressor(level);
  std::string out(prefix);
  out.append(reinterpret_cast<const char*>(kGZipHeader), sizeof kGZipHeader);
  const size_t header = out.size();
  out.resize(header + libdeflate_deflate_compress_bound(compressor, bytes.size()));
  const size_t produced = libdeflate_deflate_compress(compressor, bytes.data(), bytes.size(),
                                                      out.data() + header, out.size() - header);
  // The bound always suffices; 0 would mean it did not.
  if (produced == 0) throw EZCompressionError("libdeflate_deflate_compress");
  out.resize(header + produced);
  AppendLittleEndian32(out, libdeflate_crc32(0, bytes.data(), bytes.size()));
  AppendLittleEndian32(out, static_cast<uint32_t>(bytes.size()));
  return out;
}

std::string GZipDecompress(std::string_view bytes, size_t offset, size_t maxOutput) {
  if (offset > bytes.size()) throw EZDecompressionError();
  const std::string_view member = bytes.substr(offset);
  std::string out;
  if (TryUnpackWhole(member, out, maxOutput)) {
    TrimTrailingControlBytes(out);
    return out;
  }
  // The room a failed attempt made stays for the text that grows here.
  out.clear();
  GZipDecompressor decompressor([&out](const char* data, size_t size) { out.append(data, size); },
                                maxOutput);
  decompressor.Write(member);
  decompressor.Finish();
  return out;
}

void CompressIfLarge(std::string& bytes) {
  if (bytes.size() > kCompressionThreshold) bytes = GZipCompress(bytes, kCompressedMarker);
}

void DecompressIfMarked(std::string& bytes, size_t maxOutput) {
  if (HasMarker(bytes)) bytes = GZipDecompress(bytes, kCompressedMarker.size(), maxOutput);
}

std::string ReadDecompressed(std::string_view body, size_t maxOutput) {
  if (HasMarker(body)) return GZipDecompress(body, kCompressedMarker.size(), maxOutput);
  return std::string(body);
}

std::string ReadDecompressed(std::istream& stream, size_t maxOutput) {
  stream.clear();
  stream.seekg(0, std::ios::beg);
  if (!stream) stream.clear();  // not seekable: read from where it stands

  std::string buffer(kBufferSize, '\0');
  std::string head;
  while (head.size() < kCompressedMarker.size() && stream) {
    stream.read(buffer.data(),
                static_cast<std::streamsize>(kCompressedMarker.size() - head.size()));
    head.append(buffer.data(), static_cast<size_t>(stream.gcount()));
  }

  std::string out;
  if (!HasMarker(head)) {
    out = head;
    while (stream) {
      stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      out.append(buffer.data(), static_cast<size_t>(stream.gcount()));
      if (out.size() > maxOutput) throw EZOutputLimitError(maxOutput);
    }
    return out;
  }

  GZipDecompressor decompressor([&out](const char* data, size_t size) { out.append(data, size); },
                                maxOutput);
  while (stream && !decompressor.Done()) {
    stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    decompressor.Write(std::string_view(buffer.data(), static_cast<size_t>(stream.gcount())));
  }
  decompressor.Finish();
  return out;
}
