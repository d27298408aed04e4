#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "CoreTestSupport.h"
#include "appserver/MasterFolder.h"
#include "platform/FileChanges.h"
#include "platform/FolderWatch.h"

// The master's listings kept between requests: every change is seen by the next request,
// the answers are those of a master read afresh, and an unchanged master is not read.

namespace {

namespace fs = std::filesystem;
using astest::CoreClient;
using test_support::ScratchFolder;

constexpr TDateTime kPastTime = 45000.5;  // 2023-03-15 12:00, before any test runs

std::string Crc(const std::string& bytes) {
  return std::to_string(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Three folder levels of *.bpl files in one resource.
std::string Description(const ScratchFolder& folder) {
  return folder.Make("description.xml",
                     "<RESOURCELIST><RESOURCE><RESOURCE NAME=\"DATA\"><ITEM><ITEM PATH=\"*.bpl\"/>"
                     "<ITEM PATH=\"*\\*.bpl\"/><ITEM PATH=\"*\\*\\*.bpl\"/></ITEM></RESOURCE>"
                     "</RESOURCE></RESOURCELIST>");
}

std::string CompareRequest() {
  XmlNode root = NewXMLRoot("CLIENTUPDATE");
  root.SetAttribute("action", "compare_files");
  XmlNode file = root.AppendChild("FILE").AppendChild("FILE");
  file.SetAttribute("NAME", "Old\\b.bpl");
  file.SetAttribute("SIZE", 4);
  file.SetAttribute("CRC", Crc("bbbb"));
  root.AppendChild("RESOURCE").AppendChild("RESOURCE").SetAttribute("NAME", "DATA");
  return root.Xml();
}

// One appserver core that keeps the master's listings and one that reads the master for
// every request: the second one's answers are the truth.
struct Servers {
  Servers(const std::string& master, const std::string& description)
      : kept(ParseAppServerOptions({"--master", master, "--resource-description", description})),
        fresh(ParseAppServerOptions({"--master", master, "--resource-description", description,
                                     "--master-listing", "every-request"})),
        keptClient(kept),
        freshClient(fresh) {
    keptClient.LoginNobody();
    freshClient.LoginNobody();
  }
  std::string Kept() { return keptClient.Process(CompareRequest()); }
  std::string Truth() { return freshClient.Process(CompareRequest()); }
  uint64_t KeptReadings() const { return kept.ClientUpdate().Master().FolderReadings(); }

  AppServerCore kept, fresh;
  CoreClient keptClient, freshClient;
};

// The listings of these folders are kept; Lib holds a link, Hard a file with a second name
// outside the master, so those two are read by every request.
void Populate(const ScratchFolder& master, const ScratchFolder& outside) {
  const std::pair<const char*, const char*> files[] = {{"core.bpl", "core"},
                                                       {"Lib/a.bpl", "aaaa"},
                                                       {"Lib/Deep/d.bpl", "dddd"},
                                                       {"Old/b.bpl", "bbbb"}};
  for (const auto& [name, bytes] : files) {
    platform::SetLastWriteTime(master.Make(name, bytes), kPastTime);
  }
  fs::create_symlink("../core.bpl", master.Path() + "/Lib/alias.bpl");
  std::string other = outside.Make("h.bpl", "hard");
  platform::SetLastWriteTime(other, kPastTime);
  fs::create_directories(master.Path() + "/Hard");
  fs::create_hard_link(other, master.Path() + "/Hard/h.bpl");
}

std::vector<std::string> Described(const std::map<std::string, MasterFolder::Entry>& found) {
  std::vector<std::string> lines;
  for (const auto& [key, entry] : found) {
    lines.push_back(fmt::format("{} {} {}", entry.key, entry.size, entry.lastWriteTime));
  }
  return lines;
}

void Rewrite(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(MasterListings, EveryChangeIsSeenByTheNextCompareFiles) {
  struct Case {
    const char* what;
    std::function<void(const std::string& master, const std::string& outside)> change;
  };
  const Case cases[] = {
      {"a file rewritten in place with a new size",
       [](const std::string& m, const std::string&) { Rewrite(m + "/core.bpl", "core, v2"); }},
      {"a file rewritten in place with the same size",
       [](const std::string& m, const std::string&) { Rewrite(m + "/Lib/a.bpl", "AAAA"); }},
      {"a file given a new time alone",
       [](const std::string& m, const std::string&) {
         platform::SetLastWriteTime(m + "/Old/b.bpl", kPastTime + 1);
       }},
      {"a file two levels down rewritten",
       [](const std::string& m, const std::string&) { Rewrite(m + "/Lib/Deep/d.bpl", "dddd!"); }},
      {"a file added",
       [](const std::string& m, const std::string&) { Rewrite(m + "/added.bpl", "added"); }},
      {"a file removed",
       [](const std::string& m, const std::string&) { fs::remove(m + "/Old/b.bpl"); }},
      {"sub-folders added",
       [](const std::string& m, const std::string&) {
         fs::create_directories(m + "/New/Deeper");
         Rewrite(m + "/New/n.bpl", "n");
         Rewrite(m + "/New/Deeper/x.bpl", "x");
       }},
      {"a folder renamed",
       [](const std::string& m, const std::string&) { fs::rename(m + "/Old", m + "/Older"); }},
      {"two folders swapping names",
       [](const std::string& m, const std::string&) {
         fs::rename(m + "/Old", m + "/Swap");
         fs::rename(m + "/Lib", m + "/Old");
         fs::rename(m + "/Swap", m + "/Lib");
       }},
      {"a folder removed",
       [](const std::string& m, const std::string&) { fs::remove_all(m + "/Lib"); }},
      {"a file replaced by a link",
       [](const std::string& m, const std::string&) {
         fs::remove(m + "/Old/b.bpl");
         fs::create_directories(m + "/Lib/Deep/Deeper");  // below what the masks reach
         Rewrite(m + "/Lib/Deep/Deeper/t.bpl", "link target");
         fs::create_symlink("../Lib/Deep/Deeper/t.bpl", m + "/Old/b.bpl");
       }},
      {"the master folder put back by a copy holding a change",
       [](const std::string& m, const std::string& o) {
         fs::rename(m, o + "/moved");
         fs::copy(o + "/moved", m, fs::copy_options::recursive);
         Rewrite(m + "/Lib/a.bpl", "AAAA");
       }},
      {"a file rewritten under its other name outside the master",
       [](const std::string&, const std::string& o) { Rewrite(o + "/h.bpl", "hard, v2"); }},
  };
  for (const Case& item : cases) {
    ScratchFolder master, outside, settings;
    Populate(master, outside);
    Servers servers(master.Path(), Description(settings));
    const MasterFolder& kept = servers.kept.ClientUpdate().Master();
    const std::vector<std::string> masks{"*.bpl", "*\\*.bpl", "*\\*\\*.bpl"};
    const std::string before = servers.Kept();
    EXPECT_EQ(servers.Kept(), before) << item.what;
    ASSERT_EQ(servers.Truth(), before) << item.what;
    const auto listedBefore = Described(kept.Inventory(masks));

    item.change(master.Path(), outside.Path());
    const std::string truth = servers.Truth();
    EXPECT_EQ(servers.Kept(), truth) << item.what;
    // The sizes and times too, which decide when a CRC is computed again.
    const auto listed = Described(MasterFolder(master.Path(), false).Inventory(masks));
    EXPECT_EQ(Described(kept.Inventory(masks)), listed) << item.what;
    EXPECT_TRUE(truth != before || listed != listedBefore) << item.what << ": nothing changed";
  }
}

TEST(MasterListings, CompareFilesInARowReadAnUnchangedMasterOnce) {
  ScratchFolder master, settings;
  for (const char* name : {"core.bpl", "Lib/a.bpl", "Lib/Deep/d.bpl", "Old/b.bpl"}) {
    master.Make(name, name);
  }
  if (!platform::ChangesAreNotified(master.Path())) {
    GTEST_SKIP() << "the temporary folder lies on a file system without notifications";
  }
  Servers servers(master.Path(), Description(settings));
  EXPECT_TRUE(servers.kept.ClientUpdate().Master().KeepsListings());
  const std::string first = servers.Kept();
  const uint64_t readings = servers.KeptReadings();
  EXPECT_GE(readings, 4u);  // the master, Lib, Lib\Deep and Old
  for (int i = 0; i < 300; ++i) ASSERT_EQ(servers.Kept(), first);
  EXPECT_EQ(servers.KeptReadings(), readings);

  // A change costs a new reading of the folders it touches, once.
  Rewrite(master.Path() + "/Lib/Deep/d.bpl", "changed");
  const std::string changed = servers.Kept();
  EXPECT_EQ(changed, servers.Truth());
  const uint64_t after = servers.KeptReadings();
  EXPECT_EQ(after, readings + 1);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(servers.Kept(), changed);
  EXPECT_EQ(servers.KeptReadings(), after);

  // The server that reads every time reads every folder for every request.
  const uint64_t freshBefore = servers.fresh.ClientUpdate().Master().FolderReadings();
  for (int i = 0; i < 10; ++i) servers.Truth();
  EXPECT_EQ(servers.fresh.ClientUpdate().Master().FolderReadings(), freshBefore + 10 * 4);
}

// Changes the kernel could not queue make every listing stale.
TEST(MasterListings, ChangesLostToAFullQueueDropEveryListing) {
  ScratchFolder master, settings;
  master.Make("core.bpl", "core");
  master.Make("Lib/a.bpl", "aaaa");
  master.Make("Lib/b.bpl", "bbbb");
  Servers servers(master.Path(), Description(settings));
  const std::string before = servers.Kept();
  const uint64_t readings = servers.KeptReadings();
  int queued = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  for (int i = 0; i <= queued / 2 + 16; ++i) {
    platform::SetLastWriteTime(master.Path() + "/Lib/a.bpl", kPastTime + i);
    platform::SetLastWriteTime(master.Path() + "/Lib/b.bpl", kPastTime + i);
  }
  // The queue is full: this change of another folder reaches nobody.
  Rewrite(master.Path() + "/core.bpl", "core, v2");
  const std::string truth = servers.Truth();
  EXPECT_NE(truth, before);
  EXPECT_EQ(servers.Kept(), truth);
  EXPECT_EQ(servers.KeptReadings(), readings + 2);  // the master and Lib, once each
}

// A master that loses its files or goes away while the listings are kept is answered with
// an error document, never with a list that deletes the client's files; a master that comes
// back is read afresh.
TEST(MasterListings, AMasterEmptiedOrRemovedWhileKeptIsRefused) {
  ScratchFolder master, settings;
  master.Make("Old/b.bpl", "bbbb");
  master.Make("core.bpl", "core");
  Servers servers(master.Path(), Description(settings));
  EXPECT_EQ(servers.Kept(), servers.Truth());
  EXPECT_EQ(servers.Kept(), servers.Truth());

  fs::remove(master.Path() + "/Old/b.bpl");
  fs::remove(master.Path() + "/core.bpl");
  const std::string emptied = servers.Kept();
  EXPECT_EQ(astest::ErrorCode(emptied), "5") << emptied;
  EXPECT_EQ(astest::ErrorMessage(emptied),
            "Каталог обновлений на сервере пуст: в нём нет ни одного файла клиента.");

  master.Make("Old/b.bpl", "bbbb");
  EXPECT_EQ(servers.Kept(), "<CLIENTUPDATE/>");

  fs::remove_all(master.Path());
  const std::string gone = servers.Kept();
  EXPECT_EQ(astest::ErrorCode(gone), "5") << gone;
  EXPECT_EQ(astest::ErrorMessage(gone), "Каталог обновлений на сервере недоступен.");

  // Another folder in its place, with other files.
  master.Make("Old/b.bpl", "bbbb, v2");
  master.Make("New/n.bpl", "n");
  const std::string back = servers.Truth();
  EXPECT_NE(back, "<CLIENTUPDATE/>");
  EXPECT_EQ(servers.Kept(), back);
}

TEST(MasterListings, WithoutNotificationsEveryInventoryReadsTheMaster) {
  ScratchFolder master;
  std::string file = master.Make("Lib/a.bpl", "aaaa");
  platform::SetLastWriteTime(file, kPastTime);
  MasterFolder folder(master.Path(), false);
  EXPECT_FALSE(folder.KeepsListings());
  const std::vector<std::string> masks{"*.bpl", "*\\*.bpl"};
  const auto before = Described(folder.Inventory(masks));
  EXPECT_EQ(before, std::vector<std::string>{fmt::format("Lib\\a.bpl 4 {}", kPastTime)});
  EXPECT_EQ(folder.FolderReadings(), 2u);
  Rewrite(file, "AAAA");
  const auto after = Described(folder.Inventory(masks));
  EXPECT_NE(after, before);
  EXPECT_EQ(after, Described(MasterFolder(master.Path()).Inventory(masks)));
  EXPECT_EQ(folder.FolderReadings(), 4u);

  EXPECT_THROW(ParseAppServerOptions({"--master-listing", "sometimes"}), EConvertError);
}

// Request threads share the listings while the master changes under them; once it stops
// changing, the kept answer is the fresh one.
TEST(MasterListings, ThreadsShareTheListingsWhileTheMasterChanges) {
  ScratchFolder master;
  for (int i = 0; i < 50; ++i) master.Make(fmt::format("Sub{}/f{}.bpl", i % 5, i), "x");
  const std::vector<std::string> masks{"*.bpl", "*\\*.bpl"};
  MasterFolder folder(master.Path());
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        try {
          EXPECT_FALSE(folder.Inventory(masks).empty());
        } catch (const ETaskRefused&) {
          // a folder renamed away between its parent's listing and its own
        }
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    std::string name = fmt::format("{}/Sub{}/f{}.bpl", master.Path(), i % 5, i % 50);
    if (i % 3 == 0) {
      fs::remove(name);
    } else {
      Rewrite(name, std::string(static_cast<size_t>(i), 'y'));
    }
    if (i % 40 == 0)
      fs::rename(master.Path() + "/Sub1", master.Path() + fmt::format("/Sub1.{}", i));
    if (i % 40 == 20)
      fs::rename(master.Path() + fmt::format("/Sub1.{}", i - 20), master.Path() + "/Sub1");
  }
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(Described(folder.Inventory(masks)),
            Described(MasterFolder(master.Path(), false).Inventory(masks)));
}

}  // namespace
