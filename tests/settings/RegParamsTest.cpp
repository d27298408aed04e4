/*
 * Exercises TParams, a set of named parameters that lives in memory and is mirrored in a registry
 * section. Load first puts the declared defaults back and then reads the stored values over them;
 * from then on SetValue passes each real change to the parameter's listeners and to the registry.
 * While the defaults are being set, nothing is written. Names match without regard to case, and
 * the spelling of the declaration is the one that gets stored.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "SettingsSandbox.h"
#include "jobs/NError.h"
#include "platform/Errors.h"
#include "settings/RegParams.h"
#include "tests/support/ErrorOf.h"

using namespace settings_test;
using platform::RegistryHive;
using platform::RegValue;
using platform::RegValueKind;

namespace {

// A store with three parameters: "Alpha" (text), "Count" (integer 5) and
// "Flag" (Boolean false). Extra declarations may be added per test.
class TTestParams : public TParams {
 public:
  using TParams::GetValue;
  using TParams::IndexOfParam;
  using TParams::Reg;
  using TParams::SetValue;

  // Called at the end of SetDefaults, hence on each Load and Reset, when the three standard
  // parameters are already set. Tests use it to declare one more parameter or to fail at that
  // point.
  std::function<void(TTestParams&)> ExtraDefaults;

 protected:
  // The same calls declare and reset: the first run adds each name with the kind its value has,
  // later runs put the default back. Their order also fixes the index of each parameter and the
  // order in which Load reads them.
  void SetDefaults() override {
    SetValue("Alpha", Variant("a"));
    SetValue("Count", Variant(int32_t{5}));
    SetValue("Flag", Variant(false));
    if (ExtraDefaults) ExtraDefaults(*this);
  }
};

// The section key of the default store: the registry root + "Params".
const std::string kSection = "Software\\Tarnel\\ZodeveVirevud\\7.3\\Params";

using test_support::ErrorOf;

class RegParamsTest : public SettingsSandbox {};

// A plain function has no captured state, so its calls are counted here. The count outlives a test
// and has to be zeroed before use.
int gPlainListenerCalls = 0;
void PlainListener() { ++gPlainListenerCalls; }

TEST_F(RegParamsTest, CreateUsesTheRegistryRootAndTheParamsSection) {
  TTestParams params;
  EXPECT_EQ(params.Reg().RootSection(), kRoot);
  EXPECT_EQ(params.CurrentSection(), "Params");
  params.SetCurrentSection("Empty");  // assigned as it is, no rule
  EXPECT_EQ(params.Reg().Section(), "Empty");
}

TEST_F(RegParamsTest, LoadOnAnEmptyRegistryKeepsTheDefaultsAndCreatesTheSection) {
  TTestParams params;
  // Looking for the values creates the missing section, but the defaults used in their place stay
  // in memory.
  params.Load();
  EXPECT_EQ(params.GetValue("Alpha"), Variant("a"));
  EXPECT_EQ(params.GetValue("Count"), Variant(int32_t{5}));
  EXPECT_EQ(params.GetValue("Flag"), Variant(false));
  auto key =
      platform::RegistryKey::Open(RegistryHive::CurrentUser, kSection, platform::kKeyRead, false);
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(key->ValueNames().empty());  // defaults are not written
}

TEST_F(RegParamsTest, LoadReadsTheStoredValues) {
  // The stored spelling differs from the declared one on purpose, and Load has to find the values
  // all the same.
  StoreValue(kSection, "ALPHA", Str("stored"));
  StoreValue(kSection, "count", DWord(12));
  StoreValue(kSection, "Flag", DWord(1));
  TTestParams params;
  params.Load();
  EXPECT_EQ(params.GetValue("Alpha"), Variant("stored"));
  EXPECT_EQ(params.GetValue("Count"), Variant(int32_t{12}));
  EXPECT_EQ(params.GetValue("Flag"), Variant(true));
}

TEST_F(RegParamsTest, ChangesAreWrittenThroughInTheDeclaredSpelling) {
  TTestParams params;
  params.Load();
  params.SetValue("ALPHA", Variant("new"));
  params.SetValue("count", Variant(int32_t{9}));
  params.SetValue("FLAG", Variant(true));
  EXPECT_EQ(params.GetValue("alpha"), Variant("new"));
  EXPECT_EQ(StoredValue(kSection, "Alpha"), Str("new"));
  EXPECT_EQ(StoredValue(kSection, "Count"), DWord(9));
  EXPECT_EQ(StoredValue(kSection, "Flag"), DWord(1));
  auto key =
      platform::RegistryKey::Open(RegistryHive::CurrentUser, kSection, platform::kKeyRead, false);
  // The list of names shows the spelling kept in the store, which a lookup that ignores case could
  // not.
  EXPECT_EQ(key->ValueNames(), (std::vector<std::string>{"Alpha", "Count", "Flag"}));
}

TEST_F(RegParamsTest, SettingTheSameValueWritesNothingAndTellsNobody) {
  TTestParams params;
  params.Load();
  params.SetValue("Count", Variant(int32_t{7}));
  ASSERT_EQ(StoredValue(kSection, "Count"), DWord(7));
  // Removes the stored value without the parameters knowing, so that a needless write of 7 would
  // show by bringing it back.
  platform::RegistryKey::Open(RegistryHive::CurrentUser, kSection, platform::kKeyAllAccess, false)
      ->DeleteValue("Count");
  int calls = 0;
  params.addListener("Count", &calls, [&] { ++calls; });
  params.SetValue("Count", Variant(int32_t{7}));
  params.SetValue("Count", Variant(uint8_t{7}));  // an 8-bit value equal to the 32-bit one
  params.SetValue("Count", Variant(int16_t{7}));
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(StoredValue(kSection, "Count").has_value());
  // A different number is a real change whatever its width: one listener call, and the 8-bit 8 is
  // stored as a DWord.
  params.SetValue("Count", Variant(uint8_t{8}));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(StoredValue(kSection, "Count"), DWord(8));
}

TEST_F(RegParamsTest, ListenersAreKeptOncePerKeyAndCalledInOrder) {
  TTestParams params;
  params.Load();
  std::vector<std::string> calls;
  int first = 0;
  int second = 0;
  // The address of a local variable is the listener's key. A second listener with the same key on
  // the same parameter is ignored even when its function differs, so "again" is never recorded.
  params.addListener("Alpha", &first, [&] { calls.push_back("first"); });
  params.addListener("alpha", &second, [&] { calls.push_back("second"); });
  params.addListener("ALPHA", &first, [&] { calls.push_back("again"); });  // same key: ignored
  gPlainListenerCalls = 0;
  params.addListener("Alpha", PlainListener);
  // A plain function is its own key, so adding it twice still gives one call for each change.
  params.addListener("Alpha", PlainListener);
  params.SetValue("Alpha", Variant("b"));
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(gPlainListenerCalls, 1);

  // Removal goes by the key as well, since two lambdas cannot be compared; only "second" is left
  // to hear of the next change.
  params.removeListener("Alpha", &first);
  params.removeListener("Alpha", PlainListener);
  params.removeListener("Alpha", &first);  // not there any more: nothing happens
  params.removeListener("Count", &first);  // a parameter without listeners
  params.SetValue("Alpha", Variant("c"));
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "second"}));
  EXPECT_EQ(gPlainListenerCalls, 1);
}

TEST_F(RegParamsTest, AListenerAddedDuringACallWaitsForTheNextChange) {
  TTestParams params;
  params.Load();
  int late = 0;
  int adder = 0;
  // The list changes while it is being called. The first change only adds the inner listener, so
  // late stays 0. On the second change the adder runs again, but its key is already taken, so late
  // becomes 1 and not 2.
  params.addListener("Count", &adder, [&] { params.addListener("Count", &late, [&] { ++late; }); });
  params.SetValue("Count", Variant(int32_t{1}));
  EXPECT_EQ(late, 0);
  params.SetValue("Count", Variant(int32_t{2}));
  EXPECT_EQ(late, 1);
}

TEST_F(RegParamsTest, LoadTellsListenersOfTheResetButNotOfTheValuesRead) {
  TTestParams params;
  params.Load();
  // Now 9 is both in memory and in the registry, so Load takes Count from 9 to 5 and then back to
  // 9.
  params.SetValue("Count", Variant(int32_t{9}));
  std::vector<Variant> seen;
  int alphaCalls = 0;
  params.addListener("Count", &seen, [&] { seen.push_back(params.GetValue("Count")); });
  params.addListener("Alpha", &alphaCalls, [&] { ++alphaCalls; });
  params.Load();
  // Reset took Count back to its default (one call, which saw the default);
  // the value then read from the registry came in silently.
  EXPECT_EQ(seen, std::vector<Variant>{Variant(int32_t{5})});
  // Alpha already had its default, so the reset did not change it and there was nothing to tell.
  EXPECT_EQ(alphaCalls, 0);
  EXPECT_EQ(params.GetValue("Count"), Variant(int32_t{9}));
}

TEST_F(RegParamsTest, UnsupportedDeclarationsFailAndAddNothing) {
  struct Case {
    Variant value;
    const char* message;
  } cases[] = {
      {Variant(1.5), "Неверный тип параметра"},
      {Variant::FromCurrency(2.0), "Неверный тип параметра"},
      {Variant::FromDate(45000.0), "Неверный тип параметра"},
      {Variant(), "Неверный тип параметра"},
      {Variant::NullValue(), "Неверный тип параметра"},
      {Variant(uint64_t{1}), "Неверный тип параметра"},
      {Variant(int64_t{1}), "Параметр int64 пока не обрабатывается"},
  };
  // The bad declaration runs inside Load, after three good ones. It has to be refused before the
  // name is added, which IndexOfParam shows by raising its "not found" error; it returns no
  // special index for that.
  for (const Case& c : cases) {
    TTestParams params;
    params.ExtraDefaults = [&](TTestParams& self) { self.SetValue("Extra", c.value); };
    EXPECT_EQ(ErrorOf([&] { params.Load(); }), c.message);
    EXPECT_EQ(ErrorOf([&] { params.IndexOfParam("Extra"); }), "Параметр Extra не найден");
  }
}

TEST_F(RegParamsTest, EverySmallIntegerTypeDeclaresAnIntegerParameter) {
  // Width and sign of the declared value do not matter: each gives a parameter stored as a DWord.
  // 77 differs from all the starting values, so setting it is a real change and gets written.
  for (Variant value : {Variant(int8_t{-1}), Variant(uint8_t{1}), Variant(int16_t{-2}),
                        Variant(uint16_t{2}), Variant(int32_t{-3}), Variant(uint32_t{3})}) {
    TTestParams params;
    params.ExtraDefaults = [&](TTestParams& self) { self.SetValue("Extra", value); };
    params.Load();
    params.SetValue("Extra", Variant(int32_t{77}));
    EXPECT_EQ(StoredValue(kSection, "Extra"), DWord(77));
  }
}

TEST_F(RegParamsTest, UnknownNamesFail) {
  TTestParams params;
  params.Load();
  const std::string message = "Параметр Nope не найден";
  EXPECT_EQ(ErrorOf([&] { params.GetValue("Nope"); }), message);
  EXPECT_EQ(ErrorOf([&] { params.addListener("Nope", PlainListener); }), message);
  EXPECT_EQ(ErrorOf([&] { params.removeListener("Nope", PlainListener); }), message);
  // The index is the position of the declaration in SetDefaults, counted from zero.
  EXPECT_EQ(params.IndexOfParam("alpha"), 0);
  EXPECT_EQ(params.IndexOfParam("FLAG"), 2);
}

TEST_F(RegParamsTest, AValueThatDoesNotConvertFailsAtTheWriteAfterBeingStoredAndTold) {
  TTestParams params;
  params.Load();
  int calls = 0;
  params.addListener("Count", &calls, [&] { ++calls; });
  // SetValue changes the value in memory, then calls the listeners, and converts for the registry
  // last. When the conversion fails, memory already holds the text and the listener has run, while
  // the registry has no value; a caller that catches the error has to reckon with that.
  EXPECT_THROW(params.SetValue("Count", Variant("not a number")), EConvertError);
  EXPECT_EQ(params.GetValue("Count"), Variant("not a number"));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(StoredValue(kSection, "Count").has_value());
}

TEST_F(RegParamsTest, AFailureInTheMiddleOfLoadLeavesTheEarlierParametersLoaded) {
  StoreValue(kSection, "Alpha", Str("loaded"));
  StoreValue(kSection, "Count", Str("text where a number belongs"));
  StoreValue(kSection, "Flag", DWord(1));
  TTestParams params;
  // Parameters are read in the order of their declaration. Alpha is loaded before Count fails and
  // Count keeps its default of 5; Flag is not reached, so it stays false although the registry
  // holds 1.
  EXPECT_EQ(ErrorOf([&] { params.Load(); }), "Invalid data type for 'Count'");
  EXPECT_EQ(params.GetValue("Alpha"), Variant("loaded"));
  EXPECT_EQ(params.GetValue("Count"), Variant(int32_t{5}));
  EXPECT_EQ(params.GetValue("Flag"), Variant(false));
}

TEST_F(RegParamsTest, ResetWritesNothingAndRestoresTheModeWhenDefaultsFail) {
  TTestParams params;
  params.Load();
  params.SetValue("Count", Variant(int32_t{9}));
  // The exception comes after the three standard defaults are set, so Count is already back at 5
  // when Reset fails.
  params.ExtraDefaults = [](TTestParams&) { throw Exception("declaration failed"); };
  // Reset keeps its changes out of the registry, so the stored 9 remains. The normal mode has to
  // return on the exception path too, or the 6 set below would reach memory only.
  EXPECT_THROW(params.Reset(), Exception);
  EXPECT_EQ(params.GetValue("Count"), Variant(int32_t{5}));  // set back in memory only
  EXPECT_EQ(StoredValue(kSection, "Count"), DWord(9));
  params.ExtraDefaults = nullptr;
  params.SetValue("Count", Variant(int32_t{6}));  // written through again
  EXPECT_EQ(StoredValue(kSection, "Count"), DWord(6));
}

}  // namespace
