/*
 * Tests two ways of reading metadata documents: piece by piece through a server call, and from a
 * local folder. Both stop one byte past the caller's cap and report a missing document as
 * EMetadataNotFound.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "common/tuf/MetadataFetcher.h"
#include "platform/FileChanges.h"
#include "platform/FileStreams.h"
#include "tests/support/ScratchFolder.h"

namespace {

// A server that sends its files in pieces of at most `maxSize`, as get_file does.
struct PieceServer {
  std::map<std::string, std::string> files;
  std::vector<std::string> asked;
  tuf::MetadataPiece operator()(const std::string& name, uint64_t offset, uint64_t maxSize) {
    // Noted before the lookup, so a request for a missing name is recorded too.
    asked.push_back(name + "@" + std::to_string(offset));
    auto found = files.find(name);
    if (found == files.end()) throw tuf::EMetadataNotFound(name);
    const std::string piece = found->second.substr(offset, maxSize);
    // The flag marks the last piece: with 25 bytes in pieces of 10, the third starts at 20 and
    // brings 5, and 20 + 5 >= 25 ends the reading.
    return {piece, offset + piece.size() >= found->second.size()};
  }
};

TEST(ChunkedMetadataFetcher, ReadsPiecesUntilTheEndOrOneBytePastTheCap) {
  PieceServer server;
  server.files[".tuf\\timestamp.json"] = std::string(25, 't');
  // std::ref makes the fetcher call this very object; a copy would keep a list of requests the
  // test cannot see.
  tuf::ChunkedMetadataFetcher fetcher(std::ref(server), 10);
  EXPECT_EQ(fetcher.Fetch("timestamp.json", 100), std::string(25, 't'));
  EXPECT_EQ(server.asked,
            (std::vector<std::string>{".tuf\\timestamp.json@0", ".tuf\\timestamp.json@10",
                                      ".tuf\\timestamp.json@20"}));
  // A document longer than its cap is read only to one byte past it.
  server.asked.clear();
  // The 13th byte tells the caller that the document is over its cap of 12 and not just at it.
  EXPECT_EQ(fetcher.Fetch("timestamp.json", 12), std::string(13, 't'));
  EXPECT_EQ(server.asked.size(), 2u);
  EXPECT_THROW(fetcher.Fetch("2.root.json", 100), tuf::EMetadataNotFound);
}

TEST(FolderMetadataFetcher, ReadsPlainNamesOfItsFolderOnly) {
  const test_support::ScratchFolder scratch("ks-fetcher");
  const std::string& folder = scratch.Path();
  platform::CreateDirectories(folder + "/.tuf");
  platform::WriteWholeFile(folder + "/.tuf/timestamp.json", "0123456789");
  // Lies outside the fetcher's folder but does exist, so "../secret.txt" below is refused for its
  // name and not for want of a file.
  platform::WriteWholeFile(folder + "/secret.txt", "secret");
  tuf::FolderMetadataFetcher fetcher(folder + "/.tuf");
  EXPECT_EQ(fetcher.Fetch("timestamp.json", 100), "0123456789");
  EXPECT_EQ(fetcher.Fetch("timestamp.json", 4), "01234");
  for (const char* name : {"1.root.json", "../secret.txt", "..", ".hidden", "", "a\\b"})
    EXPECT_THROW(fetcher.Fetch(name, 100), tuf::EMetadataNotFound) << name;
}

}  // namespace
