/*
 * Exercises TKsRegistry, a typed reader and writer of registry values. A test points an accessor
 * at a root section and a section, acts through it, and compares the outcome with what StoreValue
 * and StoredValue put into or find in the store without it. The open key is the state that links
 * one call to the next: a read or ValueExists leaves it open, a write closes it, and DeleteValue
 * acts on an open key only. Errors are compared by their whole text, so wording and spacing are
 * part of the contract.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "SettingsSandbox.h"
#include "jobs/NError.h"
#include "platform/Errors.h"
#include "settings/KsRegistry.h"
#include "tests/support/ErrorOf.h"

using namespace settings_test;
using platform::RegistryHive;
using platform::RegValue;
using platform::RegValueKind;

namespace {

class KsRegistryTest : public SettingsSandbox {
 protected:
  // An accessor of "\Software\Test\Section" under HKEY_CURRENT_USER.
  static TKsRegistry Accessor() {
    TKsRegistry reg;
    reg.SetRootSection("\\Software\\Test");
    reg.SetSection("Section");
    return reg;
  }
  // The accessor's key as the direct store calls spell it: no leading backslash, and the root
  // "\Software\Test" already joined to "Section".
  static constexpr const char* kPath = "Software\\Test\\Section";
};

// The message of the ENError that `action` raises.
std::string ErrorOf(const std::function<void()>& action) {
  return test_support::ErrorOf<ENError>(action);
}

TEST_F(KsRegistryTest, StartsWithTheDefaultSettings) {
  TKsRegistry reg;
  EXPECT_EQ(reg.RootSection(), "\\Software\\");
  EXPECT_EQ(reg.Section(), "");
  EXPECT_EQ(reg.TypeSection(), tHKEY_CURRENT_USER);
  EXPECT_EQ(reg.TypeAccess(), tKEY_ALL_ACCESS);
  EXPECT_EQ(reg.Reg().RootKey(), RegistryHive::CurrentUser);
  EXPECT_EQ(reg.Reg().Access(), platform::kKeyAllAccess);
  EXPECT_EQ(reg.Reg().CurrentKey(), nullptr);
  // The text is the hive name, the root section and the section put together; with an empty
  // section it ends in the root's own backslash.
  EXPECT_EQ(reg.PathText(), "HKEY_CURRENT_USER\\Software\\");
}

TEST_F(KsRegistryTest, RootSectionGainsATrailingBackslash) {
  struct Case {
    const char* given;
    const char* stored;
  } cases[] = {
      {"\\Software\\Tarnel", "\\Software\\Tarnel\\"},
      {"\\Software\\Tarnel\\", "\\Software\\Tarnel\\"},
      {"", ""},
      {"Software", "Software\\"},
  };
  // A backslash is added only where one is missing, so "Software" becomes "Software\" and
  // "\Software\Tarnel\" stays as it is. An empty root stays empty instead of turning into a lone
  // backslash.
  for (const Case& c : cases) {
    TKsRegistry reg;
    reg.SetRootSection(c.given);
    EXPECT_EQ(reg.RootSection(), c.stored) << c.given;
  }
}

TEST_F(KsRegistryTest, SectionRules) {
  struct Case {
    const char* given;
    const char* result;
  } cases[] = {
      {"", "Old"},   {"Empty", ""},          {"EMPTY", ""},
      {"eMpTy", ""}, {"Updater", "Updater"}, {"Empty1", "Empty1"},
  };
  // Starting from "Old" keeps three outcomes apart: an empty name leaves the section alone,
  // "Empty" in any case clears it, and another name replaces it. "Empty1" is stored, so the whole
  // word has to match, not its beginning.
  for (const Case& c : cases) {
    TKsRegistry reg;
    reg.SetSection("Old");
    reg.SetSectionWithRules(c.given);
    EXPECT_EQ(reg.Section(), c.result) << c.given;
  }
  // Plain assignment and CreateSection apply no rule.
  TKsRegistry plain;
  plain.SetSection("Empty");
  EXPECT_EQ(plain.Section(), "Empty");
  EXPECT_EQ(TKsRegistry::CreateSection("Empty")->Section(), "Empty");
  EXPECT_EQ(TKsRegistry::CreateSection("Params")->RootSection(), "\\Software\\");
}

TEST_F(KsRegistryTest, ASectionWithoutSubKeyIsTheRootSectionItself) {
  TKsRegistry reg;
  reg.SetRootSection("\\Software\\Test");
  reg.SetSectionWithRules("Empty");
  // With the section cleared, the path is just the root section, and the value lands in
  // Software\Test itself.
  reg.WriteInteger("Direct", 4);
  EXPECT_EQ(StoredValue("Software\\Test", "Direct"), DWord(4));
}

TEST_F(KsRegistryTest, AStringReadWithDefaultOnAMissingKeyCreatesTheKey) {
  TKsRegistry reg = Accessor();
  EXPECT_FALSE(platform::RegistryKeyExists(RegistryHive::CurrentUser, kPath));
  // The read opens the key in a way that creates it when it is missing. The default goes to the
  // caller only and is not written, so the new key has no values.
  EXPECT_EQ(reg.ReadString("Name", "fallback"), "fallback");
  EXPECT_TRUE(platform::RegistryKeyExists(RegistryHive::CurrentUser, kPath));
  auto key =
      platform::RegistryKey::Open(RegistryHive::CurrentUser, kPath, platform::kKeyRead, false);
  EXPECT_TRUE(key->ValueNames().empty());
}

TEST_F(KsRegistryTest, TheKeyStaysOpenAfterAReadSoDeleteValueActsOnIt) {
  StoreValue(kPath, "Count", DWord(3));
  TKsRegistry reg = Accessor();
  // DeleteValue opens nothing itself and depends on the key this read leaves open. Its second call
  // returns false because the value is gone, not because the key is closed.
  EXPECT_EQ(reg.ReadInteger("Count"), 3);
  ASSERT_NE(reg.Reg().CurrentKey(), nullptr);
  EXPECT_TRUE(reg.DeleteValue("Count"));
  EXPECT_FALSE(StoredValue(kPath, "Count").has_value());
  EXPECT_FALSE(reg.DeleteValue("Count"));
}

TEST_F(KsRegistryTest, TheKeyIsClosedAfterAWrite) {
  TKsRegistry reg = Accessor();
  reg.WriteInteger("Count", 3);
  EXPECT_EQ(reg.Reg().CurrentKey(), nullptr);
  EXPECT_FALSE(reg.DeleteValue("Count"));  // no open key: nothing to delete from
  // The false above came from the closed key, not from a missing value: the 3 is still stored.
  EXPECT_EQ(StoredValue(kPath, "Count"), DWord(3));
  EXPECT_TRUE(reg.ValueExists("Count"));
  EXPECT_NE(reg.Reg().CurrentKey(), nullptr);  // ValueExists opens and keeps it
  reg.Close();
  EXPECT_EQ(reg.Reg().CurrentKey(), nullptr);
}

TEST_F(KsRegistryTest, AFailedWriteLeavesTheKeyClosedAndPassesTheErrorOn) {
  StoreValue(kPath, "Count", DWord(3));
  TKsRegistry reg = Accessor();
  reg.SetTypeAccess(tKEY_READ);
  // A refused write raises EOSError, while a key that cannot be opened raises ENError. The key is
  // closed on this path too, so a later call does not find a leftover from the failed write.
  EXPECT_THROW(reg.WriteInteger("Count", 4), EOSError);
  EXPECT_EQ(reg.Reg().CurrentKey(), nullptr);
  EXPECT_EQ(StoredValue(kPath, "Count"), DWord(3));
}

TEST_F(KsRegistryTest, MissingValuesAndOpenFailuresNameThePath) {
  TKsRegistry reg = Accessor();
  EXPECT_EQ(ErrorOf([&] { reg.ReadInteger("Count"); }),
            "Parameter Count not found in the registry, the path: "
            "HKEY_CURRENT_USER\\Software\\Test\\Section");
  reg.SetTypeSection(tHKEY_LOCAL_MACHINE);
  EXPECT_EQ(reg.PathText(), "HKEY_LOCAL_MACHINE\\Software\\Test\\Section");
  EXPECT_EQ(ErrorOf([&] { reg.ReadString("Name"); }),
            "Parameter Name not found in the registry, the path: "
            "HKEY_LOCAL_MACHINE\\Software\\Test\\Section");

  // A hive whose folder cannot be made (a file stands in its way), even for root.
  WriteFile("blocker", "x");
  // The accessor has used this hive before, yet the new path takes effect, since it is looked up
  // again when the key is next opened.
  setenv("KS_HKLM_PATH", (Folder() + "/blocker/hklm.db").c_str(), 1);
  // The default of 1 does not rescue this read: it stands in for a missing value, not for a key
  // that cannot be opened.
  EXPECT_EQ(ErrorOf([&] { reg.ReadInteger("Count", 1); }),
            "Impossible to open section in the registry, the path:  "
            "HKEY_LOCAL_MACHINE\\Software\\Test\\Section");
  EXPECT_EQ(reg.Reg().CurrentKey(), nullptr);
  EXPECT_EQ(ErrorOf([&] { reg.WriteString("Name", "x"); }),
            "Impossible to open section in the registry, the path:  "
            "HKEY_LOCAL_MACHINE\\Software\\Test\\Section");
}

TEST_F(KsRegistryTest, TypeSectionSwitchesTheRootKey) {
  TKsRegistry reg = Accessor();
  reg.SetTypeSection(tHKEY_LOCAL_MACHINE);
  EXPECT_EQ(reg.Reg().RootKey(), RegistryHive::LocalMachine);
  reg.WriteInteger("Machine", 1);
  EXPECT_EQ(StoredValue(kPath, "Machine", RegistryHive::LocalMachine), DWord(1));
  // Both hives use the same path here, so only the root key decides where a value goes. The
  // default of -1 below shows that, after switching back, the value of the other hive is not seen.
  EXPECT_FALSE(StoredValue(kPath, "Machine").has_value());
  reg.SetTypeSection(tHKEY_CURRENT_USER);
  EXPECT_EQ(reg.ReadInteger("Machine", -1), -1);
}

TEST_F(KsRegistryTest, SettingTheCurrentTypeAccessLeavesTheMaskUntouched) {
  TKsRegistry reg;
  reg.Reg().SetAccess(0x1234);
  // Setting the type that is already set does nothing, so a mask put in directly, 0x1234 here,
  // survives. Only a change of type writes the mask, which is why all access is reached again
  // below by way of the other types.
  reg.SetTypeAccess(tKEY_ALL_ACCESS);
  EXPECT_EQ(reg.Reg().Access(), 0x1234u);
  reg.SetTypeAccess(tKEY_READ);
  EXPECT_EQ(reg.Reg().Access(), 0x20019u);
  reg.SetTypeAccess(tKEY_WRITE);
  EXPECT_EQ(reg.Reg().Access(), 0x20006u);
  reg.SetTypeAccess(tKEY_ALL_ACCESS);
  EXPECT_EQ(reg.Reg().Access(), 0xF003Fu);
}

TEST_F(KsRegistryTest, TypedValuesRoundTripWithTheirRegistryKinds) {
  TKsRegistry reg = Accessor();
  // A negative integer is kept as its 32-bit two's complement: -5 is stored as 0xFFFFFFFB and read
  // back as -5.
  reg.WriteInteger("Int", -5);
  reg.WriteBool("Yes", true);
  reg.WriteBool("No", false);
  reg.WriteString("Text", "Привет, \"мир\"");
  reg.WriteString("Blank", "");
  reg.WriteExpandString("Expand", "%TEMP%\\x");
  reg.WriteFloat("Float", 2.5);
  reg.WriteDate("Date", 45000.0);
  reg.WriteTime("Time", 0.75);
  reg.WriteDateTime("When", 45000.5);
  reg.WriteCurrency("Money", 12.3456);
  const unsigned char bytes[] = {0, 1, 2, 250};
  reg.WriteBinaryData("Bytes", bytes, sizeof bytes);

  EXPECT_EQ(reg.ReadInteger("Int"), -5);
  EXPECT_TRUE(reg.ReadBool("Yes"));
  // The default is the opposite of the stored value, so a read that wrongly fell back on it would
  // be noticed.
  EXPECT_FALSE(reg.ReadBool("No", true));
  EXPECT_EQ(reg.ReadString("Text"), "Привет, \"мир\"");
  EXPECT_EQ(reg.ReadString("Blank"), "");
  EXPECT_EQ(reg.ReadString("Expand"), "%TEMP%\\x");  // no expansion
  EXPECT_EQ(reg.ReadFloat("Float"), 2.5);
  EXPECT_EQ(reg.ReadDate("Date"), 45000.0);
  EXPECT_EQ(reg.ReadTime("Time"), 0.75);
  EXPECT_EQ(reg.ReadDateTime("When", 0), 45000.5);
  EXPECT_DOUBLE_EQ(reg.ReadCurrency("Money"), 12.3456);
  unsigned char buffer[8] = {};
  // The result is the number of bytes stored, 4, not the buffer's size of 8.
  EXPECT_EQ(reg.ReadBinaryData("Bytes", buffer, sizeof buffer), 4);
  EXPECT_EQ(std::memcmp(buffer, bytes, 4), 0);

  // The stored kinds and bytes.
  EXPECT_EQ(StoredValue(kPath, "Int"), DWord(0xFFFFFFFB));
  EXPECT_EQ(StoredValue(kPath, "Yes"), DWord(1));
  EXPECT_EQ(StoredValue(kPath, "No"), DWord(0));
  EXPECT_EQ(StoredValue(kPath, "Blank"), Str(""));
  EXPECT_EQ(StoredValue(kPath, "Expand")->Kind, RegValueKind::ExpandString);
  // A float is stored as the eight raw bytes of the double, so the expected data is taken from
  // memory in the same byte order.
  double two_and_half = 2.5;
  EXPECT_EQ(
      StoredValue(kPath, "Float"),
      (RegValue{RegValueKind::Binary, std::string(reinterpret_cast<char*>(&two_and_half), 8)}));
  // Currency is stored as a 64-bit integer counting ten-thousandths, not as a double: 12.3456
  // times 10000 is 123456.
  int64_t scaled = 123456;
  EXPECT_EQ(StoredValue(kPath, "Money"),
            (RegValue{RegValueKind::Binary, std::string(reinterpret_cast<char*>(&scaled), 8)}));
}

TEST_F(KsRegistryTest, AnyNonZeroDwordReadsAsTrue) {
  // WriteBool stores 1 for true, but reading tests for anything other than zero, so a 7 put there
  // by other means is true as well.
  StoreValue(kPath, "Flag", DWord(7));
  TKsRegistry reg = Accessor();
  EXPECT_TRUE(reg.ReadBool("Flag"));
  EXPECT_TRUE(reg.ReadBool("Flag", false));
}

TEST_F(KsRegistryTest, AValueOfAnotherKindIsAnInvalidDataType) {
  StoreValue(kPath, "Text", Str("5"));
  StoreValue(kPath, "Number", DWord(5));
  // The right kind is not enough, the length has to fit too: this binary value has four bytes
  // where a date or a currency takes eight, and "Odd" is a DWord of only two.
  StoreValue(kPath, "Short", RegValue{RegValueKind::Binary, "abcd"});
  StoreValue(kPath, "Odd", RegValue{RegValueKind::DWord, "ab"});
  TKsRegistry reg = Accessor();
  // The binary reads pass a null buffer of size 0 and still get the data type error, so the kind
  // is checked before the size of the buffer.
  struct Case {
    const char* name;
    std::function<void()> read;
  } cases[] = {
      {"Text", [&] { reg.ReadInteger("Text", 7); }},  // not the default: an error
      {"Text", [&] { reg.ReadInteger("Text"); }},
      {"Text", [&] { reg.ReadBool("Text", true); }},
      {"Number", [&] { reg.ReadString("Number", "x"); }},
      {"Number", [&] { reg.ReadFloat("Number"); }},
      {"Number", [&] { reg.ReadBinaryData("Number", nullptr, 0); }},
      {"Text", [&] { reg.ReadBinaryData("Text", nullptr, 0); }},
      {"Short", [&] { reg.ReadDateTime("Short", 1.0); }},
      {"Short", [&] { reg.ReadCurrency("Short"); }},
      {"Short", [&] { reg.ReadInteger("Short"); }},
      {"Odd", [&] { reg.ReadInteger("Odd"); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(c.read), std::string("Invalid data type for '") + c.name + "'") << c.name;
  }
}

TEST_F(KsRegistryTest, ReadsWithDefaultReturnTheDefaultForMissingValues) {
  TKsRegistry reg = Accessor();
  EXPECT_EQ(reg.ReadInteger("A", 42), 42);
  EXPECT_TRUE(reg.ReadBool("B", true));
  EXPECT_EQ(reg.ReadFloat("C", 1.5), 1.5);
  EXPECT_EQ(reg.ReadCurrency("D", 2.25), 2.25);
  EXPECT_EQ(reg.ReadDate("E", 3.0), 3.0);
  EXPECT_EQ(reg.ReadTime("F", 0.5), 0.5);
  // Falling back on a default leaves the key open, just as a read that finds its value does.
  EXPECT_NE(reg.Reg().CurrentKey(), nullptr);
}

TEST_F(KsRegistryTest, ABinaryReadIntoATooSmallBufferFails) {
  TKsRegistry reg = Accessor();
  reg.WriteBinaryData("Bytes", "abcdef", 6);
  // The dashes would reveal a partial copy: six bytes do not fit into four, and the read has to
  // fail with the buffer untouched instead of cutting the data short.
  char buffer[4] = {'-', '-', '-', '-'};
  EXPECT_EQ(ErrorOf([&] { reg.ReadBinaryData("Bytes", buffer, sizeof buffer); }),
            "Failed to get data for 'Bytes'");
  EXPECT_EQ(std::string(buffer, 4), "----");
  // A null pointer is accepted with a length of zero. The value then exists without data and reads
  // as 0 bytes, not as a missing value.
  reg.WriteBinaryData("Empty", nullptr, 0);
  EXPECT_EQ(reg.ReadBinaryData("Empty", buffer, sizeof buffer), 0);
}

TEST_F(KsRegistryTest, DeleteKeyRemovesTheSectionWithItsSubKeys) {
  StoreValue(std::string(kPath) + "\\Child", "V", DWord(1));
  StoreValue(kPath, "W", DWord(2));
  TKsRegistry reg = Accessor();
  // The child key goes with the section, while the parent Software\Test stays. A second call finds
  // no key and reports that with false, not with an error.
  EXPECT_TRUE(reg.DeleteKey());
  EXPECT_FALSE(platform::RegistryKeyExists(RegistryHive::CurrentUser, kPath));
  EXPECT_TRUE(platform::RegistryKeyExists(RegistryHive::CurrentUser, "Software\\Test"));
  EXPECT_FALSE(reg.DeleteKey());
}

}  // namespace
