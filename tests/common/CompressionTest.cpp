/*
 * Checks packing and unpacking of gzip bodies, the "gzipv2" mark that tells a packed body from a
 * plain one, and the escaped text form of value lists. Members are built by hand or read back with
 * zlib itself, so the code under test is not measured only against its own output. Unpacking in
 * one call and unpacking in pieces are held to the same verdicts on good, misleading and damaged
 * input. The list tests pair ListToText with its two readers, which treat an unended last value
 * differently.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/Compression.h"

namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Text that compresses well and ends with a printable byte.
std::string SampleText(size_t size) {
  // Each row carries its own offset, so the text is repetitive without being one repeated block.
  std::string text;
  while (text.size() < size) text += "<ROW ID=\"" + std::to_string(text.size()) + "\"/>";
  text.resize(size);
  // Unpacking trims spaces and control bytes from the end, so a text cut at a space would not come
  // back whole. Size 5 cuts to "<ROW " and becomes "<ROWz".
  if (!text.empty()) text.back() = 'z';
  return text;
}

// Gives bytes that hardly compress, and the same ones for the same seed on every run. The last
// byte is fixed for the reason given in SampleText.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  if (!bytes.empty()) bytes.back() = 'z';
  return bytes;
}

// Lets binary headers be written as numbers, zero bytes included, which a string literal would end
// at. Each value must fit in one byte.
std::string Bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Appends the lowest byte first, the order gzip uses for its trailer: 8193 is 0x2001 and is
// written as 01 20 00 00.
void Put32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A raw deflate stream of `bytes`, made with zlib directly.
std::string RawDeflate(const std::string& bytes) {
  z_stream stream{};
  // Negative window bits make zlib write bare deflate data, without a header or checksum of its
  // own; Member supplies those.
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound needs the initialised stream. A buffer of that size lets one deflate call with
  // Z_FINISH take all the input, which the check for Z_STREAM_END confirms.
  std::string out(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A gzip member of `body` with the given flags and optional header parts, built by hand; the
// header CRC (FLG 0x02) is computed and appended to the parts.
std::string Member(const std::string& body, unsigned flags, const std::string& headerParts) {
  // The fixed ten bytes: two magic bytes, method 8, the flags, four bytes of time, the extra flags
  // and the system code.
  std::string out = Bytes({0x1F, 0x8B, 8, flags, 0, 0, 0, 0, 0, 3});
  out += headerParts;
  // The header checksum is the low half of the CRC-32 over everything written so far, so it has to
  // be computed after the optional parts and before the deflate data.
  if (flags & 0x02) {
    uint32_t crc = Crc(out);
    out += Bytes({crc & 0xFF, crc >> 8 & 0xFF});
  }
  out += RawDeflate(body);
  // Both trailer fields describe the unpacked body, not the packed bytes.
  Put32(out, Crc(body));
  Put32(out, static_cast<uint32_t>(body.size()));
  return out;
}

// Unpacks a gzip member with zlib's own gzip reader: an independent check of the format.
std::string ZlibGunzip(const std::string& member) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib accept the gzip format only and verify its trailer.
  EXPECT_EQ(inflateInit2(&stream, 16 + 15), Z_OK);
  std::string out;
  char buffer[4096];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  stream.avail_in = static_cast<uInt>(member.size());
  int rc = Z_OK;
  // Z_OK means there may be more to do. The end of the stream, bad data or input that runs out
  // each give another code and leave the loop.
  while (rc == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    rc = inflate(&stream, Z_NO_FLUSH);
    // avail_out is the room left, so the difference is what this call produced.
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  // Nothing may follow the member, so stray bytes written after the trailer would show here.
  EXPECT_EQ(stream.avail_in, 0u);
  inflateEnd(&stream);
  return out;
}

// Passes only when unpacking from `offset` throws EZDecompressionError with its exact text. An
// exception of another type leaves the function and fails the test. The checks do not abort, so a
// loop over many inputs reports each one that goes wrong.
void ExpectDataError(const std::string& bytes, size_t offset = 0) {
  try {
    GZipDecompress(bytes, offset);
    ADD_FAILURE() << "no error for " << bytes.size() << " bytes";
  } catch (const EZDecompressionError& e) {
    EXPECT_EQ(e.Message(), "data error");
    EXPECT_STREQ(e.ClassName(), "EZDecompressionError");
  }
}

// 8192 is the last size sent as it is, and the next test takes the first size above it.
TEST(CompressIfLarge, LeavesBodiesUpTo8192BytesUnchanged) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{100}, size_t{8192}}) {
    std::string body = SampleText(size);
    std::string sent = body;
    CompressIfLarge(sent);
    EXPECT_EQ(sent, body) << size;
  }
}

TEST(CompressIfLarge, MarksAndCompresses8193Bytes) {
  std::string body = SampleText(8193);
  std::string sent = body;
  CompressIfLarge(sent);

  // The mark is six bytes long, so the member starts at offset 6 in the checks that follow.
  ASSERT_THAT(sent, StartsWith("gzipv2"));
  EXPECT_EQ(sent.substr(6, 10), Bytes({0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_LT(sent.size(), body.size());
  // The trailer is rebuilt from the original body: its CRC-32 and then its length, eight bytes in
  // all.
  std::string trailer;
  Put32(trailer, Crc(body));
  Put32(trailer, 8193);
  EXPECT_EQ(sent.substr(sent.size() - 8), trailer);
  EXPECT_EQ(ZlibGunzip(sent.substr(6)), body);

  DecompressIfMarked(sent);
  EXPECT_EQ(sent, body);
}

TEST(GZipCompress, WritesPrefixHeaderDeflateAndTrailer) {
  std::string body = "hello, hello, hello";
  std::string packed = GZipCompress(body, "PFX");
  ASSERT_THAT(packed, StartsWith("PFX"));
  // After the method byte the header is all zeros: no flags, no time, no system code. Equal bodies
  // therefore do not differ by the moment of packing.
  EXPECT_EQ(packed.substr(3, 10), Bytes({0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ZlibGunzip(packed.substr(3)), body);
  // The offset makes unpacking start behind the three bytes of the prefix.
  EXPECT_EQ(GZipDecompress(packed, 3), body);
}

// Empty text still gives a complete member with header and trailer, not an empty string.
TEST(GZipCompress, EmptyInputIsAValidMember) {
  std::string packed = GZipCompress("");
  EXPECT_EQ(ZlibGunzip(packed), "");
  EXPECT_EQ(GZipDecompress(packed), "");
}

TEST(GZipCompress, RoundTripsDataLargerThanTheBuffers) {
  // The sample text packs small and unpacks large, while the random bytes stay large in both
  // directions, so input and output each have to pass through the buffers many times.
  for (std::string body : {SampleText(200000), RandomBytes(300000, 7)}) {
    std::string packed = GZipCompress(body);
    EXPECT_EQ(ZlibGunzip(packed), body);
    EXPECT_EQ(GZipDecompress(packed), body);
  }
}

TEST(DecompressIfMarked, TakesOtherBodiesAsPlain) {
  std::string packed = GZipCompress("abc");
  // The mark is compared exactly, letter case included: the first two bodies contain a good member
  // and must still come back untouched. "gzip" and the empty body are shorter than the mark.
  for (std::string body : {std::string("GZIPV2") + packed, std::string("gzipV2") + packed,
                           std::string("gzip"), std::string(""), std::string("<TASK/>")}) {
    std::string received = body;
    DecompressIfMarked(received);
    EXPECT_EQ(received, body);
  }
}

// Bytes up to 0x20 are dropped from the end only; leading ones stay, and a text of nothing else
// becomes empty. The comparison has to be unsigned, because the bytes of the UTF-8 letter would be
// negative as signed chars and would be cut off.
TEST(DecompressIfMarked, RemovesTrailingControlBytesAndSpaces) {
  struct Case {
    std::string unpacked;
    std::string expected;
  } cases[] = {
      {"<R/>\r\n" + std::string(1, '\0'), "<R/>"},
      {"a b\t \x01\x1f ", "a b"},
      {" \r\n\t", ""},
      {"\r\n  lead", "\r\n  lead"},
      {"x\x21", "x\x21"},
      {"\xD0\x96", "\xD0\x96"},  // bytes of a UTF-8 letter are above 0x20
  };
  for (const Case& c : cases) {
    std::string received = "gzipv2" + GZipCompress(c.unpacked);
    DecompressIfMarked(received);
    EXPECT_EQ(received, c.expected);
  }
}

// The flags 0x04, 0x08, 0x10 and 0x02 announce an extra field, a name, a comment and a header
// checksum, which follow in that order. The extra field starts with its length, low byte first, so
// {3, 0} is followed by three bytes. 0x1E sets all four at once.
TEST(GZipDecompress, SkipsTheOptionalHeaderParts) {
  const std::string body = "payload with header parts";
  struct Case {
    unsigned flags;
    std::string parts;
  } cases[] = {
      {0x08, std::string("body.xml") + '\0'},
      {0x10, std::string("a comment") + '\0'},
      {0x18, std::string("body.xml") + '\0' + "a comment" + '\0'},
      {0x04, Bytes({3, 0, 'x', 'y', 'z'})},
      {0x02, ""},
      {0x1E, Bytes({2, 0, 1, 2}) + "n" + '\0' + "c" + '\0'},
      {0x01, ""},  // FTEXT is only a hint
  };
  for (const Case& c : cases) {
    std::string member = Member(body, c.flags, c.parts);
    // zlib reads the hand-built member first, so a mistake in Member is not blamed on the code
    // under test.
    EXPECT_EQ(ZlibGunzip(member), body) << c.flags;
    EXPECT_EQ(GZipDecompress(member), body) << c.flags;
    std::string received = "gzipv2" + member;
    DecompressIfMarked(received);
    EXPECT_EQ(received, body) << c.flags;
  }
}

TEST(GZipDecompress, FailsWithDataErrorOnBadMembers) {
  const std::string body = SampleText(5000);
  const std::string good = GZipCompress(body);
  // Both helpers damage a fresh copy, so the cases do not add up and `good` stays intact.
  auto changed = [&](size_t at, unsigned char value) {
    std::string bad = good;
    bad[at] = static_cast<char>(value);
    return bad;
  };
  auto flipped = [&](size_t at) {
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x01);
    return bad;
  };
  // The last eight bytes are the CRC-32 and then the size, four bytes each.
  const size_t crcAt = good.size() - 8;
  const size_t sizeAt = good.size() - 4;

  ExpectDataError(flipped(crcAt));    // CRC-32
  ExpectDataError(flipped(sizeAt));   // ISIZE
  ExpectDataError(changed(0, 0x1E));  // ID1
  ExpectDataError(changed(1, 0x8C));  // ID2
  ExpectDataError(changed(2, 7));     // CM
  ExpectDataError(changed(3, 0x20));  // reserved flag bits
  ExpectDataError(changed(3, 0x80));
  ExpectDataError(changed(10, 0xFF));       // deflate block type 3 does not exist
  ExpectDataError(Bytes({0x1F, 0x8B, 8}));  // fewer than 10 bytes
  ExpectDataError("");
  ExpectDataError(good, good.size() + 1);                                    // offset past the end
  ExpectDataError(Bytes({0x1F, 0x8B, 8, 0x08, 0, 0, 0, 0, 0, 0}) + "name");  // ends in the name
  // Without optional parts the header checksum sits right behind the ten fixed bytes, so index 10
  // is its low byte.
  std::string badHeaderCrc = Member(body, 0x02, "");
  badHeaderCrc[10] = static_cast<char>(badHeaderCrc[10] ^ 0x01);
  ExpectDataError(badHeaderCrc);  // the header CRC is checked
}

// Takes every proper prefix, from no bytes to all but the last one. A cut inside the trailer has
// to fail too, although the whole text is unpacked by then.
TEST(GZipDecompress, FailsOnEveryTruncation) {
  const std::string good = GZipCompress(SampleText(3000));
  for (size_t length = 0; length < good.size(); ++length) {
    ExpectDataError(good.substr(0, length));
  }
}

TEST(GZipDecompress, IgnoresBytesAfterTheTrailer) {
  EXPECT_EQ(GZipDecompress(GZipCompress("abc") + "garbage"), "abc");
}

// The streaming inflater's verdict on `bytes`: its text, or nullopt for a data error.
std::optional<std::string> StreamedVerdict(std::string_view bytes) {
  // Text handed out before an error is thrown away with `out`, so only the final verdict counts.
  std::string out;
  try {
    GZipDecompressor decompressor([&](const char* data, size_t size) { out.append(data, size); });
    decompressor.Write(bytes);
    // Input that merely stops early is reported here and not by Write, so without this call a
    // truncated member would pass as good.
    decompressor.Finish();
  } catch (const EZDecompressionError&) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> OneShotVerdict(std::string_view bytes) {
  try {
    return GZipDecompress(bytes);
  } catch (const EZDecompressionError&) {
    return std::nullopt;
  }
}

// Inputs whose last four bytes are not the ISIZE of a member that ends them, or whose ISIZE
// is wrong, give the text of the first member or a data error, as the streaming inflater does.
TEST(GZipDecompress, SizeHintsThatMisleadGiveTheFirstMemberOrAnError) {
  // The texts differ widely in size, so a size read from the wrong four bytes is clearly too small
  // or too large for the first member.
  const std::string small = SampleText(3000);
  const std::string large = SampleText(60000);
  const std::string smallMember = GZipCompress(small);
  const std::string largeMember = GZipCompress(large);
  // Replaces only the last four bytes. The CRC stays right, so the size field is all that is
  // wrong.
  auto withSize = [](std::string member, uint32_t size) {
    member.resize(member.size() - 4);
    Put32(member, size);
    return member;
  };
  // Four loose bytes that read as a size when they end the input. Behind the large member, 1
  // stands in the place where its 60000 would be expected.
  std::string sizeOf1;
  Put32(sizeOf1, 1);
  std::string sizeOfSmall;
  Put32(sizeOfSmall, 3000);
  std::string sizeOfMuchMore;
  Put32(sizeOfMuchMore, 2000000);

  struct Case {
    const char* name;
    std::string input;
    std::optional<std::string> expected;
  } cases[] = {
      {"small member, then a larger one", smallMember + largeMember, small},
      {"large member, then a smaller one", largeMember + smallMember, large},
      {"trailing bytes that read as a size too small", largeMember + sizeOf1, large},
      {"trailing bytes that read as a size far too large", smallMember + sizeOfMuchMore, small},
      {"trailing bytes that read as the size of the text", smallMember + "ab" + sizeOfSmall, small},
      {"empty member, then bytes", GZipCompress("") + "xyz", ""},
      {"empty member, then a member", GZipCompress("") + smallMember, ""},
      {"member, then an empty member", smallMember + GZipCompress(""), small},
      {"ISIZE one too large", withSize(smallMember, 3001), std::nullopt},
      {"ISIZE one too small", withSize(smallMember, 2999), std::nullopt},
      {"ISIZE 0 for a text", withSize(smallMember, 0), std::nullopt},
      {"ISIZE of a text for an empty member", withSize(GZipCompress(""), 5), std::nullopt},
      {"ISIZE above what deflate can reach", withSize(smallMember, 0xFFFFFFF0u), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StreamedVerdict(c.input), c.expected);
    EXPECT_EQ(OneShotVerdict(c.input), c.expected);
    if (!c.expected) ExpectDataError(c.input);
    // The marked body must give the same text. The expected texts are empty or end in 'z', so
    // trimming takes nothing from them.
    std::string received = "gzipv2" + c.input;
    if (c.expected) {
      DecompressIfMarked(received);
      EXPECT_EQ(received, *c.expected);
    }
  }
}

// Every single-byte change of a member is judged alike by the one-pass unpacking and the
// streaming inflater: the same text or a data error from both.
TEST(GZipDecompress, AgreesWithTheStreamingInflaterOnDamagedMembers) {
  // The name and comment flags are set so that damage also falls on optional header parts, and the
  // ending in a space and a line end brings the trimming into play.
  const std::string body = SampleText(600) + RandomBytes(200, 11) + "tail \r\n";
  const std::string good = Member(body, 0x18, std::string("n") + '\0' + "c" + '\0');
  // The intact member must unpack first, less the three trimmed bytes; otherwise two equal errors
  // could pass for agreement throughout the loop.
  ASSERT_EQ(OneShotVerdict(good), body.substr(0, body.size() - 3));
  for (size_t at = 0; at < good.size(); ++at) {
    // The masks flip the lowest bit, a middle bit, the highest bit and then the whole byte. No
    // particular verdict is expected, only the same one from both.
    for (unsigned char mask : {0x01, 0x10, 0x80, 0xFF}) {
      std::string bad = good;
      bad[at] = static_cast<char>(bad[at] ^ mask);
      // The unary plus turns the mask into an int, so that a failure prints a number and not a
      // character.
      ASSERT_EQ(OneShotVerdict(bad), StreamedVerdict(bad)) << "byte " << at << " mask " << +mask;
    }
  }
}

TEST(GZipDecompress, UnpacksTextsFarLargerThanTheirMembers) {
  // About 1000 to 1, close to the most deflate reaches: the size hint is still believed.
  const std::string zeros(3000000, '0');
  const std::string member = GZipCompress(zeros + "!");
  // Makes sure the input is as extreme as intended: 3000000 zeros have to fit in fewer than 3334
  // bytes.
  ASSERT_LT(member.size() * 900, zeros.size());
  EXPECT_EQ(GZipDecompress(member), zeros + "!");
  // Only spaces and line ends: everything is trimmed away.
  EXPECT_EQ(GZipDecompress(GZipCompress(std::string(100000, ' ') + "\r\n")), "");
}

TEST(GZipDecompress, MarkedDamagedMemberFailsWithDataError) {
  std::string received = "gzipv2" + GZipCompress(SampleText(9000));
  // The trailer takes the last eight bytes with the CRC in front, so the sixth byte from the end
  // belongs to the CRC.
  received[received.size() - 6] = static_cast<char>(received[received.size() - 6] ^ 0x40);
  try {
    DecompressIfMarked(received);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "data error");
  }
  // Once the mark is there, the body may not fall back to plain text, even when nothing or only
  // the two magic bytes follow.
  EXPECT_THROW(ReadDecompressed(std::string_view("gzipv2")), EZDecompressionError);
  EXPECT_THROW(ReadDecompressed(std::string_view("gzipv2\x1f\x8b")), EZDecompressionError);
}

TEST(ReadDecompressed, ReadsTheWholeStreamFromItsStart) {
  const std::string body = SampleText(70000);
  // The added line end is trimmed on unpacking, so the result is `body` alone.
  const std::string payload = "gzipv2" + GZipCompress(body + "\r\n");

  std::istringstream marked(payload);
  marked.seekg(0, std::ios::end);  // a stream left at its end is read from the start
  EXPECT_EQ(ReadDecompressed(marked), body);

  std::istringstream plain(body);
  // A plain body is also read from its first byte, not from where the caller left the stream.
  plain.seekg(100);
  EXPECT_EQ(ReadDecompressed(plain), body);

  // Four bytes are fewer than the mark needs. The read for the mark runs into the end of the
  // stream, and what was read must still be returned.
  std::istringstream shortBody("gzip");
  EXPECT_EQ(ReadDecompressed(shortBody), "gzip");
  std::istringstream empty("");
  EXPECT_EQ(ReadDecompressed(empty), "");

  EXPECT_EQ(ReadDecompressed(std::string_view(payload)), body);
  EXPECT_EQ(ReadDecompressed(std::string_view("GZIPV2 plain")), "GZIPV2 plain");
}

TEST(GZipStreaming, CompressorInPiecesMatchesTheFormat) {
  const std::string body = RandomBytes(100000, 3) + SampleText(50000);
  std::string packed;
  // The mark passes through the same sink as the packed data, so `packed` is the complete body to
  // send.
  GZipCompressor compressor([&](const char* data, size_t size) { packed.append(data, size); },
                            "gzipv2");
  // 7777 does not divide the 150000 bytes evenly: nineteen full pieces are followed by one of
  // 2237, which substr cuts to fit.
  for (size_t at = 0; at < body.size(); at += 7777) compressor.Write(body.substr(at, 7777));
  compressor.Finish();
  // Six bytes of mark and ten of header, the same as when packing in one call.
  EXPECT_EQ(packed.substr(0, 16), "gzipv2" + Bytes({0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ZlibGunzip(packed.substr(6)), body);
}

TEST(GZipStreaming, DecompressorAcceptsAnyPieceSize) {
  // The blanks in the middle belong to the text and must come out, while the four at the end must
  // not. The decompressor can tell them apart only by what follows, even when that arrives in a
  // later piece.
  const std::string body = SampleText(40000) + " \r\n" + SampleText(100) + "\r\n \t";
  const std::string member = Member(body, 0x1E, Bytes({1, 0, 9}) + "n" + '\0' + "c" + '\0');
  const std::string expected = body.substr(0, body.size() - 4);
  // With pieces of one byte every header field, the extra field's length and the trailer are split
  // between calls.
  for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{13}, size_t{4096}}) {
    std::string out;
    GZipDecompressor decompressor([&](const char* data, size_t size) { out.append(data, size); });
    for (size_t at = 0; at < member.size(); at += piece) {
      decompressor.Write(std::string_view(member).substr(at, piece));
    }
    // The member is known to be complete once its trailer has been read, before Finish is called.
    EXPECT_TRUE(decompressor.Done());
    decompressor.Finish();
    EXPECT_EQ(out, expected) << piece;
  }
}

TEST(GZipStreaming, DecompressorFinishFailsWhenIncomplete) {
  const std::string member = GZipCompress("abcdef");
  std::string out;
  GZipDecompressor decompressor([&](const char* data, size_t size) { out.append(data, size); });
  // Only the last byte of the size field is missing. All the deflate data has arrived, but the
  // member must not count as complete.
  decompressor.Write(std::string_view(member).substr(0, member.size() - 1));
  EXPECT_FALSE(decompressor.Done());
  EXPECT_THROW(decompressor.Finish(), EZDecompressionError);
}

// A member unpacks only up to the limit its caller sets, whatever its size field says: a
// lying or wrapped ISIZE, or a true one above the limit, ends in EZOutputLimitError, and no
// more than the limit is handed out before it.
TEST(GZipDecompress, StopsAtTheOutputLimitWhateverTheSizeFieldSays) {
  // 1048576 bytes, the number that appears in the error text below. The big text is four times as
  // long.
  constexpr size_t kLimit = 1 << 20;
  const std::string big(4 * kLimit, 'a');
  const std::string bigMember = GZipCompress(big);
  // Lets the size field lie while the rest of the member stays valid, so the limit has to be
  // enforced on the bytes actually unpacked. The field holds the size modulo 4 GiB, which is why 0
  // can also stand for a huge text.
  auto withSize = [](std::string member, uint32_t size) {
    member.resize(member.size() - 4);
    Put32(member, size);
    return member;
  };
  struct Case {
    const char* name;
    std::string input;
  } cases[] = {
      {"true size above the limit", bigMember},
      {"size field claims a small text", withSize(bigMember, 100)},
      {"size field wrapped past 4 GiB", withSize(GZipCompress(std::string(kLimit + 1, 'b')), 0)},
      {"size field exactly the limit", withSize(bigMember, kLimit)},
      {"bytes follow the member", bigMember + "tail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      GZipDecompress(c.input, 0, kLimit);
      ADD_FAILURE() << "no error";
    } catch (const EZOutputLimitError& e) {
      EXPECT_EQ(e.Limit(), kLimit);
      EXPECT_EQ(e.Message(), "unpacked data larger than 1048576 bytes");
    }
    size_t handedOut = 0;
    GZipDecompressor decompressor([&](const char*, size_t size) { handedOut += size; }, kLimit);
    // The error has to come from Write itself, while data is still being unpacked, and not only
    // from Finish.
    EXPECT_THROW(decompressor.Write(c.input), EZOutputLimitError);
    EXPECT_LE(handedOut, kLimit);
    std::string marked = "gzipv2" + c.input;
    // The marked forms must pass the caller's limit on, for a string as well as for a stream.
    EXPECT_THROW(DecompressIfMarked(marked, kLimit), EZOutputLimitError);
    std::istringstream stream(marked);
    EXPECT_THROW(ReadDecompressed(stream, kLimit), EZOutputLimitError);
  }
  // Up to the limit everything unpacks as before.
  const std::string fits(kLimit, 'c');
  // The limit is inclusive: a text of exactly kLimit bytes unpacks.
  EXPECT_EQ(GZipDecompress(GZipCompress(fits), 0, kLimit), fits);
  // A plain body that was never packed is held to the same limit, here exceeded by one byte.
  std::istringstream plain(std::string(kLimit + 1, 'p'));
  EXPECT_THROW(ReadDecompressed(plain, kLimit), EZOutputLimitError);
}

// Semicolon, backslash and line feed get a backslash in front; a carriage return does not. An
// empty list needs a word of its own, because a list of one empty value is already written as
// empty text.
TEST(ListToText, EscapesAndSeparatesValues) {
  struct Case {
    std::vector<std::string> values;
    std::string text;
  } cases[] = {
      {{"a;b", "c"}, "a\\;b;c"},
      {{}, "emptyArray"},
      {{"one"}, "one"},
      {{"", ""}, ";"},
      {{"line1\nline2", "back\\slash", "cr\r"}, "line1\\\nline2;back\\\\slash;cr\r"},
  };
  for (const Case& c : cases) EXPECT_EQ(ListToText(c.values), c.text);
}

// Separators stand between values here, so "a;" gives "a" and an empty value, and empty text gives
// one empty value. TextToList below reads them as ends of values instead.
TEST(TextToValues, ReadsWhatListToTextWrites) {
  struct Case {
    std::string text;
    std::vector<std::string> values;
  } cases[] = {
      {"emptyArray", {}},
      {"", {""}},
      {"one", {"one"}},
      {"a\\;b;c", {"a;b", "c"}},
      {";", {"", ""}},
      {"a;", {"a", ""}},
      {"line1\\\nline2;back\\\\slash;cr\r", {"line1\nline2", "back\\slash", "cr\r"}},
      // A backslash at the very end has nothing to take.
      {"end\\", {"end"}},
  };
  for (const Case& c : cases) EXPECT_EQ(TextToValues(c.text), c.values) << c.text;
  // Holds each character that needs escaping, an empty value and a letter of more than one byte.
  const std::vector<std::string> values = {"plain", "semi;colon", "new\nline", "back\\", "", "Ж"};
  EXPECT_EQ(TextToValues(ListToText(values)), values);
}

// A value is stored only when its semicolon or line feed is reached, and the carriage return
// before the line feed is not part of it.
TEST(TextToList, StoresValuesEndedBySemicolonOrLineFeed) {
  TextArray ended = TextToList("x;y\r\n", 2, 0, true);
  ASSERT_TRUE(ended.IsOneDimensional());
  EXPECT_EQ(ended.Columns(), 2);
  EXPECT_EQ(ended.At(0), "x");
  EXPECT_EQ(ended.At(1), "y");

  // Nothing ends the "y", so its place keeps the empty string.
  TextArray open = TextToList("x;y", 2, 0, true);
  EXPECT_EQ(open.At(0), "x");
  EXPECT_EQ(open.At(1), "");
}

TEST(TextToList, ReadsTwoDimensionalArraysByColumnAndRow) {
  // Three columns are needed for two values a line: each line feed ends a value too, here an empty
  // one, before the next row begins.
  TextArray rows = TextToList("a;b;\r\nc;d;\r\n", 3, 2, false);
  ASSERT_FALSE(rows.IsOneDimensional());
  EXPECT_EQ(rows.Columns(), 3);
  EXPECT_EQ(rows.Rows(), 2);
  std::vector<std::string> read;
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 3; ++column) read.push_back(rows.At(column, row));
  }
  // The line feed stores the empty value after the last ";" into the third column.
  EXPECT_THAT(read, ElementsAre("a", "b", "", "c", "d", ""));
}

// A backslash protects exactly one character and has no special codes: an escaped line feed stays
// in the value without starting a row, and backslash with r gives the letter r.
TEST(TextToList, TakesTheCharacterAfterABackslashAsItIs) {
  TextArray values = TextToList("a\\;b;l1\\\nl2;\\\\;\\r;", 4, 0, true);
  EXPECT_EQ(values.At(0), "a;b");
  EXPECT_EQ(values.At(1), "l1\nl2");
  EXPECT_EQ(values.At(2), "\\");
  EXPECT_EQ(values.At(3), "r");
}

TEST(TextToList, RoundTripsListTextEndedBySemicolon) {
  std::vector<std::string> values = {"plain", "semi;colon", "new\nline", "back\\", "", "Ж"};
  // ListToText puts no semicolon after the last value, and without the added one that value would
  // not be stored.
  TextArray read = TextToList(ListToText(values) + ";", static_cast<int>(values.size()), 0, true);
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(read.At(static_cast<int>(i)), values[i]);
}

// A value that finds no place raises an error instead of being dropped, as the third one does in
// two columns.
TEST(TextToList, ValuesOutsideTheArrayFail) {
  EXPECT_THROW(TextToList("a;b;c;", 2, 0, true), ETextArrayIndexError);
  EXPECT_THROW(TextToList("a;\nb;\nc;\n", 1, 2, false), ETextArrayIndexError);
  EXPECT_THROW(TextToList("a;", 0, 0, true), ETextArrayIndexError);
  // Text that stores nothing fits any array, even an empty one.
  EXPECT_EQ(TextToList("unended", 0, 0, true).Columns(), 0);
  // Negative sizes are taken as zero, so such an array reports no rows.
  EXPECT_EQ(TextToList("", -1, -5, false).Rows(), 0);
}

TEST(TextArray, AtChecksBounds) {
  TextArray array(2, 3, false);
  // At gives access to the stored value itself, so it can be written through as well as read. The
  // column comes first.
  array.At(1, 2) = "v";
  EXPECT_EQ(array.At(1, 2), "v");
  // Two columns and three rows make 1 and 2 the highest valid indexes; one past either, or a
  // negative one, is refused.
  EXPECT_THROW(array.At(2, 0), ETextArrayIndexError);
  EXPECT_THROW(array.At(0, 3), ETextArrayIndexError);
  EXPECT_THROW(array.At(-1, 0), ETextArrayIndexError);
  // For a one-dimensional array the row count passed in has no effect: 9 is given, one row exists,
  // and row 1 is already out of range.
  TextArray line(2, 9, true);
  EXPECT_EQ(line.Rows(), 1);
  EXPECT_THROW(line.At(0, 1), ETextArrayIndexError);
}

}  // namespace
