/*
 * Checks the two decisions behind the mode of a newly written file: whether its first bytes mark
 * it as a program, and which permission bits follow from that, from the umask and from the file it
 * replaces.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/NewFileMode.h"

namespace {

TEST(NewFileMode, ProgramsAreTheFilesWhoseFirstBytesSaySo) {
  const struct {
    // The literals are split after \x7F because a hex escape would otherwise swallow the E that
    // follows.
    std::string head;
    bool executable;
  } cases[] = {
      {std::string("\x7F"
                   "ELF\x02\x01",
                   6),
       true},
      {"#!/bin/sh\n", true},
      {"#!", true},
      {"#", false},
      {"\x7F"
       "EL",
       false},
      {"MZ\x90\x00", false},  // a Windows program is nothing this system starts
      {" #!/bin/sh", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsExecutableContent(c.head), c.executable) << c.head;
  }
}

TEST(NewFileMode, AReplacedFileKeepsItsModeANewOneFollowsItsContentAndTheUmask) {
  // A new file starts from 0755 or 0644 and loses the umask's bits: 0644 under 027 gives 0640. A
  // replaced file's mode ignores both umask and content, but the set-user-ID bit is dropped: 04755
  // becomes 0755.
  const struct {
    std::optional<uint32_t> replaced;
    bool executable;
    uint32_t mask;
    uint32_t mode;
  } cases[] = {
      {std::nullopt, true, 022, 0755}, {std::nullopt, false, 022, 0644},
      {std::nullopt, true, 077, 0700}, {std::nullopt, false, 027, 0640},
      {std::nullopt, true, 0, 0755},   {std::nullopt, false, 0, 0644},
      {0640u, true, 022, 0640},        {0750u, false, 077, 0750},
      {0444u, false, 022, 0444},       {04755u, true, 022, 0755},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NewFileMode(c.replaced, c.executable, c.mask), c.mode)
        << std::oct << c.replaced.value_or(0) << " " << c.executable << " " << c.mask;
  }
}

}  // namespace
