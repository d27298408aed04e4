/*
 * Covers both directions of the exchange: form and binary bodies decoded into a WireRequest, and
 * reply text encoded into the bytes to send. Packed requests and packed replies carry the same
 * `gzipv2` mark, so the tests make and open them with the shared compression helpers. Two sizes
 * steer the behaviour: the caller's limit on a binary request, which counts unpacked bytes, and
 * the 8192 bytes up to which a reply stays plain.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "appserver/WireFormat.h"
#include "common/Compression.h"

namespace {

TEST(ParseFormText, SplitsFieldsAndDecodesTheFormEncodingOnce) {
  struct Case {
    const char* body;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  // Pairs keep their order in the body. A name without `=` gets an empty value, empty pieces
  // between `&` signs yield no pair, and names are decoded like values, so `%41+b=1` gives the
  // name `A b`.
  const Case cases[] = {
      {"method=job_get_status&sessionid=15&job_id=42",
       {{"method", "job_get_status"}, {"sessionid", "15"}, {"job_id", "42"}}},
      {"task=%3CX%20a%3D%221%22%2F%3E", {{"task", "<X a=\"1\"/>"}}},
      // "+" is a space, as browsers and form tools send it; the client itself writes
      // %20 and %2B, which mean the same.
      {"task=a+b%2Bc%20d", {{"task", "a b+c d"}}},
      {"task=%2541", {{"task", "%41"}}},  // decoded once
      // Letters above 126 travel raw in UTF-8.
      {"task=%D0%B0\xD0\xB1", {{"task", "\xD0\xB0\xD0\xB1"}}},
      {"flag&x=", {{"flag", ""}, {"x", ""}}},
      {"", {}},
      {"&&a=1&", {{"a", "1"}}},
      {"%41+b=1", {{"A b", "1"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseFormText(c.body), c.fields) << c.body;
  }
}

TEST(ParseFormText, RefusesAMalformedEscapeNamingItsField) {
  struct Case {
    const char* body;
    const char* message;
  };
  // The position counts from 0 within the undecoded name or value, not within the body: in `a%zz`
  // the percent sign is at 1, in `100%` at 3. An escape cut off by the end is malformed too, and a
  // name that cannot be decoded is quoted as it came.
  const Case cases[] = {
      {"method=x&task=%4", "поле 'task': неверная escape-последовательность в позиции 0"},
      {"task=a%zz", "поле 'task': неверная escape-последовательность в позиции 1"},
      {"c=100%", "поле 'c': неверная escape-последовательность в позиции 3"},
      {"%G1=x", "поле '%G1': неверная escape-последовательность в позиции 0"},
  };
  for (const Case& c : cases) {
    try {
      ParseFormText(c.body);
      // ADD_FAILURE records the miss without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << c.body << " was taken";
    } catch (const EConvertError& error) {
      EXPECT_EQ(error.Message(), c.message) << c.body;
    }
  }
}

TEST(DecodeFormRequest, TakesTheKnownFieldsWhateverTheirCase) {
  WireRequest request = DecodeFormRequest(
      "Method=job_fetch&SESSIONID=7&job_id=3&provider_name=P&task=%3CT%2F%3E&other=1");
  EXPECT_EQ(request.method, "job_fetch");
  // Ids stay text at this stage. The field `other` has no place in the request and is dropped
  // without an error.
  EXPECT_EQ(request.sessionId, "7");
  EXPECT_EQ(request.jobId, "3");
  EXPECT_EQ(request.providerName, "P");
  EXPECT_EQ(request.task, "<T/>");
}

TEST(DecodeBinaryRequest, UnpacksAMarkedBodyAndKeepsAPlainOne) {
  std::string task =
      "<CLIENTUPDATE action=\"compare_files\">" + std::string(9000, ' ') + "<X/></CLIENTUPDATE>";
  // CompressIfLarge works in place, so the original is kept for the comparison. The 9000 spaces
  // carry the task past 8192 bytes; a shorter one would stay plain.
  std::string packed = task;
  CompressIfLarge(packed);
  ASSERT_TRUE(packed.starts_with("gzipv2"));
  WireRequest request = DecodeBinaryRequest("job_process", "12", packed, 1 << 20);
  EXPECT_EQ(request.method, "job_process");
  EXPECT_EQ(request.sessionId, "12");
  EXPECT_EQ(request.task, task);
  // A body exactly as long as the limit is accepted: `<X/>` has four bytes. The next test refuses
  // it at a limit of 3.
  EXPECT_EQ(DecodeBinaryRequest("job_process", "0", "<X/>", 4).task, "<X/>");
  // Once a body begins with the mark it must unpack; there is no falling back to reading it as
  // plain text.
  EXPECT_THROW(DecodeBinaryRequest("job_process", "0", "gzipv2garbage", 1 << 20),
               EZDecompressionError);
}

TEST(DecodeBinaryRequest, StopsUnpackingAtTheLimit) {
  // 64 MiB of zeros pack into about 64 KiB: the limit counts what they unpack to.
  std::string bomb = GZipCompress(std::string(64 << 20, '\0'), kCompressedMarker);
  // The packed form stays below 128 KiB, well under the 1 MiB limit, so a refusal can come only
  // from counting unpacked bytes.
  ASSERT_LT(bomb.size(), 128u << 10);
  try {
    DecodeBinaryRequest("job_process", "0", bomb, 1 << 20);
    ADD_FAILURE() << "the bomb was unpacked";
  } catch (const EBodyTooLarge& error) {
    EXPECT_EQ(error.Message(), "Тело запроса больше допустимых 1048576 байт.");
  }
  EXPECT_THROW(DecodeBinaryRequest("job_process", "0", "<X/>", 3), EBodyTooLarge);
}

TEST(EncodeReply, CompressesOnlyWhenAskedAndLarge) {
  // 8192 bytes is the largest text that stays plain; one more byte tips it over.
  std::string exactly(8192, 'a');
  std::string larger(8193, 'a');
  EXPECT_EQ(EncodeReply(exactly, true, false), exactly);
  EXPECT_EQ(EncodeReply(larger, false, false), larger);
  std::string packed = EncodeReply(larger, true, false);
  ASSERT_TRUE(packed.starts_with("gzipv2"));
  // After the six-byte mark comes the gzip header: two magic bytes, method 8 for deflate and seven
  // zeros. The explicit length is needed because the literal contains zero bytes.
  EXPECT_EQ(packed.substr(6, 10), std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x00", 10));
  DecompressIfMarked(packed);
  EXPECT_EQ(packed, larger);
}

TEST(EncodeReply, AChunkAnswerRoundTripsAndShrinks) {
  // Base64 text of bytes with repeats, as a get_file answer carries it.
  const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text = "<CLIENTUPDATE part_size=\"100000\"><FILE>";
  // 133336 characters are the Base64 of 100000 bytes: 33334 groups of four. The pattern repeats
  // every 4096 characters, well inside deflate's 32 KiB window, so the text can shrink to less
  // than half.
  for (size_t i = 0; i < 133336; ++i) text += alphabet[(i * 7 + (i >> 6) * 13) % 64];
  text += "</FILE></CLIENTUPDATE>";
  std::string packed = EncodeReply(text, true, false);
  ASSERT_TRUE(packed.starts_with("gzipv2"));
  EXPECT_EQ(packed.substr(6, 10), std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x00", 10));
  EXPECT_LT(packed.size(), text.size() / 2);
  EXPECT_EQ(GZipDecompress(packed, 6), text);
}

TEST(EncodeReply, AnswersPackedOnSeveralThreadsAtOnceAllUnpack) {
  // Each thread packs with a compressor of its own.
  std::vector<std::vector<std::string>> results(4);
  std::vector<std::thread> threads;
  // Letters and length depend on both thread and round, so output mixed up between threads would
  // not match.
  auto textOf = [](size_t thread, size_t round) {
    std::string text = "<CLIENTUPDATE><FILE>";
    for (size_t i = 0; i < 20000 + round * 997; ++i) {
      text += static_cast<char>('A' + (i * (thread + 3) + round) % 26);
    }
    return text + "</FILE></CLIENTUPDATE>";
  };
  for (size_t t = 0; t < results.size(); ++t) {
    // `t` is captured by value because the loop changes it while the threads run. The outer vector
    // already has its full size and a thread appends only to its own element, so no lock is
    // needed.
    threads.emplace_back([&, t] {
      for (size_t round = 0; round < 20; ++round) {
        std::string body = EncodeReply(textOf(t, round), true, false);
        DecompressIfMarked(body);
        results[t].push_back(std::move(body));
      }
    });
  }
  // The joins must come before the results are read; they also make the threads' writes visible
  // here.
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < results.size(); ++t) {
    ASSERT_EQ(results[t].size(), 20u);
    for (size_t round = 0; round < 20; ++round) {
      EXPECT_EQ(results[t][round], textOf(t, round)) << t << " " << round;
    }
  }
}

TEST(EncodeReply, DamagedReplyIsMarkedAndFailsTheCheck) {
  for (const std::string& text : {std::string("<X/>"), std::string(20000, 'x')}) {
    for (bool compress : {false, true}) {
      // A damaged reply is packed even when it is short and compression was not asked for, since a
      // plain body has no checksum that could fail.
      std::string body = EncodeReply(text, compress, true);
      ASSERT_TRUE(body.starts_with("gzipv2"));
      try {
        DecompressIfMarked(body);
        ADD_FAILURE() << "a damaged reply unpacked";
      } catch (const EZDecompressionError& error) {
        EXPECT_EQ(error.Message(), "data error");
      }
    }
  }
}

}  // namespace
