#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Errors.h"
#include "platform/FilePaths.h"
#include "server/ComAbi.h"
#include "server/KsComObj.h"
#include "tests/fixtures/FixtureComIntf.h"
#include "tests/server/TestSupport.h"

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// ------------------------------------------------------------------ identifiers

static_assert(GUIDLiteral("{00000000-0000-0000-C000-000000000046}") == IUnknown::IID);
// Being a static_assert, this also requires the comparison to work in a constant expression.
static_assert(IUnknown::IID < IClassFactory::IID);

TEST(GUIDTest, ParsesEitherCaseAndWritesUpperCase) {
  GUID guid = StringToGUID("{deb23949-1c82-4f64-b16e-c4d4ae2ef84c}");
  EXPECT_EQ(guid.Data1, 0xDEB23949u);
  EXPECT_EQ(guid.Data2, 0x1C82u);
  EXPECT_EQ(guid.Data3, 0x4F64u);
  // Data4 takes the last two groups byte by byte in the order written: b16e gives B1 6E, then
  // c4d4ae2ef84c gives the other six.
  const uint8_t data4[8] = {0xB1, 0x6E, 0xC4, 0xD4, 0xAE, 0x2E, 0xF8, 0x4C};
  EXPECT_TRUE(std::equal(data4, data4 + 8, guid.Data4));
  EXPECT_EQ(GUIDToString(guid), "{DEB23949-1C82-4F64-B16E-C4D4AE2EF84C}");
  EXPECT_EQ(GUIDToString(GUID{}), "{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(StringToGUID(GUIDToString(kGreeterClassID)), kGreeterClassID);
}

// The two parsers share one grammar but fail differently: ParseGUID returns an empty optional,
// while StringToGUID throws and quotes the text it was given. The cases with a misplaced hyphen
// have the correct length of 38 characters, so a length check alone would let them through.
TEST(GUIDTest, RejectsEverythingButTheBracedForm) {
  const char* cases[] = {
      "",
      "DEB23949-1C82-4F64-B16E-C4D4AE2EF84C",     // no braces
      "{DEB23949-1C82-4F64-B16E-C4D4AE2EF84C",    // no closing brace
      "{DEB23949-1C82-4F64-B16E-C4D4AE2EF84CA}",  // one digit too many
      "{DEB2394-91C82-4F64-B16E-C4D4AE2EF84C}",   // hyphen misplaced
      "{DEB23949-1C82-4F64-B16EC-4D4AE2EF84C}",   // hyphen misplaced in the last group
      "{DEB2394G-1C82-4F64-B16E-C4D4AE2EF84C}",   // not a hex digit
      "{DEB23949-1C82-4F64-B16E-C4D4AE2EF8 C}",   // space
      " {DEB23949-1C82-4F64-B16E-C4D4AE2EF84C}",  // leading space
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseGUID(text).has_value());
    try {
      StringToGUID(text);
      // This is reached when nothing was thrown. It records a failure without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << "must throw";
    } catch (const EConvertError& error) {
      EXPECT_EQ(error.Message(), std::string("'") + text + "' is not a valid GUID value");
    }
  }
}

// ------------------------------------------------------------------ objects and references

struct ITestShape : IUnknown {
  static constexpr GUID IID = GUIDLiteral("{11111111-2222-3333-4444-555555555555}");
  using Base = IUnknown;
  virtual int Sides() = 0;

 protected:
  // Protected and not virtual, so deleting through an interface pointer does not compile. Holders
  // give an object up with Release instead.
  ~ITestShape() = default;
};

struct ITestSquare : ITestShape {
  static constexpr GUID IID = GUIDLiteral("{11111111-2222-3333-4444-555555555556}");
  using Base = ITestShape;
  virtual int Side() = 0;

 protected:
  ~ITestSquare() = default;
};

struct ITestNamed : IUnknown {
  static constexpr GUID IID = GUIDLiteral("{11111111-2222-3333-4444-555555555557}");
  using Base = IUnknown;
  virtual std::string Name() = 0;

 protected:
  ~ITestNamed() = default;
};

// Raised and lowered by the TestSquare constructor and destructor. It is a plain int shared by
// several tests, so each test that reads it sets it to 0 first, and it must not be used from
// several threads.
int gSquaresAlive = 0;

// Supports two separate interface chains. ITestShape is not listed, but it must still be found as
// the base of ITestSquare.
class TestSquare : public ComObject<ITestSquare, ITestNamed> {
 public:
  TestSquare() { ++gSquaresAlive; }
  ~TestSquare() override { --gSquaresAlive; }
  int Sides() override { return 4; }
  int Side() override { return 3; }
  std::string Name() override { return "square"; }
};

// Attach takes over the reference that NewComObject handed out and adds none, so the result is the
// sole owner. The pointer travels as void*, so the cast must name the same interface as the IID
// that was asked for.
ComPtr<ITestSquare> NewSquare() {
  void* raw = nullptr;
  EXPECT_EQ(NewComObject<TestSquare>(ITestSquare::IID, &raw), S_OK);
  return ComPtr<ITestSquare>::Attach(static_cast<ITestSquare*>(raw));
}

TEST(ComObjectTest, AnObjectLivesWhileItIsReferenced) {
  gSquaresAlive = 0;
  {
    ComPtr<ITestSquare> square = NewSquare();
    ASSERT_TRUE(square);
    EXPECT_EQ(gSquaresAlive, 1);
    ComPtr<ITestSquare> copy = square;
    square.Reset();
    EXPECT_FALSE(square);
    EXPECT_EQ(gSquaresAlive, 1);
    // Moving passes the reference on and empties copy, so the object still has a single owner.
    ComPtr<ITestSquare> moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(moved->Side(), 3);
    // Detach gives the reference up without releasing it, so the object survives until the
    // explicit Release. That call returns 0 and destroys it, so detached must not be used
    // afterwards.
    ITestSquare* detached = moved.Detach();
    EXPECT_EQ(gSquaresAlive, 1);
    EXPECT_EQ(detached->Release(), 0u);
    EXPECT_EQ(gSquaresAlive, 0);
  }
  EXPECT_EQ(gSquaresAlive, 0);
}

TEST(ComObjectTest, QueryInterfaceAnswersEveryInterfaceOfTheChainsAndNothingElse) {
  gSquaresAlive = 0;
  {
    ComPtr<ITestSquare> square = NewSquare();
    ComPtr<ITestShape> shape = square.As<ITestShape>();
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->Sides(), 4);
    ComPtr<ITestNamed> named = shape.As<ITestNamed>();
    ASSERT_TRUE(named);
    EXPECT_EQ(named->Name(), "square");
    // IUnknown identifies the object, whichever interface it is asked from.
    EXPECT_EQ(named.As<IUnknown>().Get(), square.As<IUnknown>().Get());
    // A missing interface and an empty source pointer both give an empty result rather than an
    // error.
    EXPECT_FALSE(square.As<IClassFactory>());
    EXPECT_FALSE(ComPtr<ITestSquare>().As<ITestShape>());

    // raw starts as a non-null value so that the check below proves a failed query clears it.
    void* raw = &raw;
    EXPECT_EQ(square->QueryInterface(IClassFactory::IID, &raw), E_NOINTERFACE);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(square->QueryInterface(IUnknown::IID, nullptr), E_POINTER);
  }
  EXPECT_EQ(gSquaresAlive, 0);
}

TEST(ComObjectTest, FactoriesRefuseAggregationAndUnknownInterfaces) {
  gSquaresAlive = 0;
  // The out pointer again starts non-null. The refused creation must both clear it and leave no
  // object alive.
  void* raw = &raw;
  EXPECT_EQ(NewComObject<TestSquare>(IClassFactory::IID, &raw), E_NOINTERFACE);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(gSquaresAlive, 0);

  ASSERT_EQ(NewComObject<ComClassFactory<TestSquare>>(IClassFactory::IID, &raw), S_OK);
  auto factory = ComPtr<IClassFactory>::Attach(static_cast<IClassFactory*>(raw));
  ComPtr<ITestSquare> outer = NewSquare();
  raw = &raw;
  // A non-null outer object asks for aggregation, which is refused although the interface itself
  // is supported.
  EXPECT_EQ(factory->CreateInstance(outer.Get(), ITestSquare::IID, &raw), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(raw, nullptr);
  ASSERT_EQ(factory->CreateInstance(nullptr, ITestNamed::IID, &raw), S_OK);
  auto named = ComPtr<ITestNamed>::Attach(static_cast<ITestNamed*>(raw));
  EXPECT_EQ(named->Name(), "square");
  // The two are outer and the object behind named. The refused call before them left nothing
  // behind.
  EXPECT_EQ(gSquaresAlive, 2);
}

TEST(OleErrorTest, CodesBecomeTextsAndFailuresBecomeErrors) {
  EXPECT_EQ(OleErrorText(E_NOINTERFACE), "No such interface supported");
  // A code without a known text falls back to its eight hex digits.
  EXPECT_EQ(OleErrorText(MakeResult(0x80041234)), "OLE error 80041234");
  EXPECT_NO_THROW(OleCheck(S_OK));
  // S_FALSE is not S_OK but still a success code, so the check must look for failure and not for
  // inequality with S_OK.
  EXPECT_NO_THROW(OleCheck(S_FALSE));
  try {
    OleCheck(E_FAIL);
    FAIL() << "a failure code must throw";
  } catch (const EOleError& error) {
    EXPECT_EQ(error.ErrorCode(), E_FAIL);
    EXPECT_EQ(error.Message(), "Unspecified error");
    EXPECT_STREQ(error.ClassName(), "EOleError");
  }
}

// ------------------------------------------------------------------ the class registry

const std::string kFixture = platform::ExpandFileName(KS_FIXTURE_COM);
// These paths are expanded because the registry reports expanded ones: tests register
// KS_FIXTURE_COM as it is and get kFixture back.
const std::string kFixtureV2 = platform::ExpandFileName(KS_FIXTURE_COM_V2);

// Builds the tail that a creation error carries after its cause: the library path and the class
// identifier, each on a line started by \r. A name or class that was never registered gives a
// message without this tail.
std::string CreationFailure(const std::string& path, const GUID& classId) {
  return "\r\rОшибка при создании COM-объекта:\rБиблиотека: " + path +
         "\rКласс: " + GUIDToString(classId);
}

ComPtr<IFixtureGreeter> Greeter(const ComPtr<IUnknown>& object) {
  ComPtr<IFixtureGreeter> greeter = object.As<IFixtureGreeter>();
  // An ASSERT is not possible in a function that returns a value, so a missing interface is
  // recorded here and the caller has to check the result before using it.
  EXPECT_TRUE(greeter) << "the object must offer IFixtureGreeter";
  return greeter;
}

// A scratch folder and a registry of its own per test. The folder is declared first, so the
// registry unloads copies of libraries before they are removed.
class ComClassRegistryTest : public ::testing::Test {
 protected:
  std::string Copy(const std::string& from, const std::string& name) {
    std::string to = (FScratch / name);
    std::filesystem::copy_file(from, to);
    return to;
  }

  test_support::ScratchFolder FScratch;
  ComClassRegistry FRegistry;
};

TEST_F(ComClassRegistryTest, RegisteredClassesAreFoundByIdentifierAndByNameInAnyCase) {
  FRegistry.RegisterLibrary(KS_FIXTURE_COM);

  EXPECT_EQ(FRegistry.GetClassLibrary(kGreeterClassID), kFixture);
  EXPECT_EQ(FRegistry.GetClassLibrary(kPhantomClassID), kFixture);
  // An unknown identifier gives an empty path, not an exception.
  EXPECT_EQ(FRegistry.GetClassLibrary(kGreeterV2ClassID), "");
  // Reading the description does not keep the library loaded.
  EXPECT_FALSE(FRegistry.IsLibraryLoaded(kFixture));

  // The whole name has to match apart from case: one half of it alone, or a trailing space, finds
  // nothing.
  struct Case {
    const char* name;
    std::optional<GUID> classId;
  } cases[] = {
      {"FixtureComLib.Greeter", kGreeterClassID},
      {"FIXTURECOMLIB.GREETER", kGreeterClassID},
      {"fixturecomlib.parting", kPartingClassID},
      {"FixtureComLib.Phantom", kPhantomClassID},
      {"Greeter", std::nullopt},
      {"FixtureComLib.Greeter ", std::nullopt},
      {"FixtureComLib", std::nullopt},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    EXPECT_EQ(FRegistry.FindClassID(item.name), item.classId);
  }
}

TEST_F(ComClassRegistryTest, CreatesObjectsFromTheRegisteredLibrary) {
  FRegistry.RegisterLibrary(KS_FIXTURE_COM);

  ComPtr<IFixtureGreeter> greeter = Greeter(FRegistry.CreateLibObject(kGreeterClassID));
  ASSERT_TRUE(greeter);
  EXPECT_EQ(greeter->Greet(), kGreeting);
  EXPECT_TRUE(FRegistry.IsLibraryLoaded(kFixture));

  ComPtr<IFixtureGreeter> parting =
      Greeter(FRegistry.CreateLibObjectByName("fixtureCOMlib.Parting"));
  ASSERT_TRUE(parting);
  EXPECT_EQ(parting->Greet(), kParting);
  // The count covers the whole module, so a Greeter and a Parting object make 2 whichever of them
  // is asked.
  EXPECT_EQ(greeter->LiveObjects(), 2);
  parting.Reset();
  EXPECT_EQ(greeter->LiveObjects(), 1);
}

TEST_F(ComClassRegistryTest, AMissingNameOrClassIsNotRegistered) {
  FRegistry.RegisterLibrary(KS_FIXTURE_COM);
  struct Case {
    // The calls are wrapped so that they run inside the try block below and not while the table is
    // built.
    std::function<void()> create;
    std::string message;
  } cases[] = {
      {[this] { FRegistry.CreateLibObjectByName("FixtureComLib.Nobody"); },
       "Класс FixtureComLib.Nobody не зарегистрирован."},
      {[this] { FRegistry.CreateLibObjectByName(""); }, "Класс  не зарегистрирован."},
      {[this] { FRegistry.CreateLibObject(kGreeterV2ClassID); },
       "Класс {6B0E5A2C-93D1-4C57-8E0B-2F4A9C71D311} не зарегистрирован."},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.message);
    try {
      item.create();
      ADD_FAILURE() << "creation must fail";
    } catch (const EOleError& error) {
      EXPECT_EQ(error.Message(), item.message);
      EXPECT_EQ(error.ErrorCode(), CLASS_E_CLASSNOTAVAILABLE);
    }
  }
}

// The library's description names Phantom, so the lookup succeeds and the failure comes later,
// when the library is asked for the factory. The code is the same as for an unregistered class,
// but the message has another cause and the tail with library and class.
TEST_F(ComClassRegistryTest, AClassTheLibraryDoesNotServeIsARefusedFactory) {
  FRegistry.RegisterLibrary(KS_FIXTURE_COM);
  try {
    FRegistry.CreateLibObjectByName("FixtureComLib.Phantom");
    FAIL() << "creation must fail";
  } catch (const EOleError& error) {
    EXPECT_EQ(error.Message(),
              "Не найдена подходящая class factory. Возможно, класс неправильно "
              "зарегистрирован" +
                  CreationFailure(kFixture, kPhantomClassID));
    EXPECT_EQ(error.ErrorCode(), CLASS_E_CLASSNOTAVAILABLE);
  }
}

// Registration succeeds while the file exists, and the load on first use is what fails. This
// surfaces as EOSError, not EOleError. The message starts with the path and ends with the creation
// tail; the loader's own words in between are left unchecked.
TEST_F(ComClassRegistryTest, ALibraryGoneAfterRegistrationFailsWithTheLoadersText) {
  std::string copy = Copy(KS_FIXTURE_COM, "gone.dll");
  FRegistry.RegisterLibrary(copy);
  std::filesystem::remove(copy);
  try {
    FRegistry.CreateLibObject(kGreeterClassID);
    FAIL() << "creation must fail";
  } catch (const EOSError& error) {
    EXPECT_THAT(error.Message(), StartsWith(copy));
    EXPECT_THAT(error.Message(), EndsWith(CreationFailure(copy, kGreeterClassID)));
  }
  EXPECT_FALSE(FRegistry.IsLibraryLoaded(copy));
}

TEST_F(ComClassRegistryTest, AFileWithoutAReadableDescriptionRegistersNothing) {
  std::ofstream((FScratch / "text.dll")) << "not a library\n";
  struct Case {
    std::string path;
    std::string mentions;
  } cases[] = {
      {(FScratch / "text.dll"), (FScratch / "text.dll")},
      {(FScratch / "missing.dll"), (FScratch / "missing.dll")},
      {KS_FIXTURE_NO_TYPELIB, "KsGetTypeLibInfo"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.path);
    try {
      FRegistry.RegisterLibrary(item.path);
      ADD_FAILURE() << "registration must fail";
    } catch (const EOSError& error) {
      EXPECT_THAT(error.Message(), HasSubstr(item.mentions));
    }
    EXPECT_FALSE(FRegistry.IsLibraryLoaded(item.path));
  }
  EXPECT_EQ(FRegistry.GetClassLibrary(kGreeterClassID), "");
}

TEST_F(ComClassRegistryTest, ACopyUnderAnotherNameServesTheSameClassesAsAModuleOfItsOwn) {
  std::string copy = Copy(KS_FIXTURE_COM, "x.dll.!!!");
  FRegistry.RegisterLibrary(KS_FIXTURE_COM);
  ComPtr<IFixtureGreeter> fromOriginal = Greeter(FRegistry.CreateLibObject(kGreeterClassID));
  ASSERT_TRUE(fromOriginal);

  // The copy describes the same classes, so it takes over their identifiers and names. The object
  // already made from the first library must go on working.
  FRegistry.RegisterLibrary(copy);
  EXPECT_EQ(FRegistry.GetClassLibrary(kGreeterClassID), copy);
  EXPECT_EQ(FRegistry.GetClassLibrary(kPartingClassID), copy);
  EXPECT_EQ(FRegistry.FindClassID("FixtureComLib.Greeter"), kGreeterClassID);

  ComPtr<IFixtureGreeter> fromCopy =
      Greeter(FRegistry.CreateLibObjectByName("FixtureComLib.Greeter"));
  ASSERT_TRUE(fromCopy);
  EXPECT_EQ(fromCopy->Greet(), kGreeting);
  // Each module counts only its own objects.
  EXPECT_EQ(fromOriginal->LiveObjects(), 1);
  EXPECT_EQ(fromCopy->LiveObjects(), 1);
  EXPECT_TRUE(FRegistry.IsLibraryLoaded(KS_FIXTURE_COM));
  EXPECT_TRUE(FRegistry.IsLibraryLoaded(copy));
}

TEST_F(ComClassRegistryTest, ALaterRegistrationReplacesNamesAndIdentifiersOnly) {
  FRegistry.RegisterLibrary(KS_FIXTURE_COM);
  FRegistry.RegisterLibrary(KS_FIXTURE_COM_V2);

  // The second library gives this name a new identifier, so the name leads to the new class while
  // the old identifier still leads to the first library.
  EXPECT_EQ(FRegistry.FindClassID("FIXTURECOMLIB.GREETER"), kGreeterV2ClassID);
  EXPECT_EQ(FRegistry.GetClassLibrary(kGreeterV2ClassID), kFixtureV2);
  ComPtr<IFixtureGreeter> greeter =
      Greeter(FRegistry.CreateLibObjectByName("FixtureComLib.Greeter"));
  ASSERT_TRUE(greeter);
  EXPECT_EQ(greeter->Greet(), kGreetingV2);

  // What the second library does not name stays as the first registered it.
  EXPECT_EQ(FRegistry.GetClassLibrary(kGreeterClassID), kFixture);
  EXPECT_EQ(FRegistry.FindClassID("FixtureComLib.Parting"), kPartingClassID);
  ComPtr<IFixtureGreeter> old = Greeter(FRegistry.CreateLibObject(kGreeterClassID));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->Greet(), kGreeting);
}

// UnloadLibrary returns true when it really unloads something, and false for a library that was
// never loaded or is already unloaded. The registration outlives the unload, so the next creation
// loads the file again without another RegisterLibrary.
TEST_F(ComClassRegistryTest, ALibraryIsUnloadedOnceAndLoadedAgainWhenNeeded) {
  std::string copy = Copy(KS_FIXTURE_COM, "vuruzure.dll.!!!");
  FRegistry.RegisterLibrary(copy);
  EXPECT_FALSE(FRegistry.UnloadLibrary(copy));  // registered, never loaded

  ComPtr<IFixtureGreeter> greeter = Greeter(FRegistry.CreateLibObject(kGreeterClassID));
  ASSERT_TRUE(greeter);
  EXPECT_EQ(greeter->LiveObjects(), 1);
  // The object has to go first, since its Release runs code inside the library about to be
  // unloaded.
  greeter.Reset();
  EXPECT_TRUE(FRegistry.UnloadLibrary(copy));
  EXPECT_FALSE(FRegistry.IsLibraryLoaded(copy));
  EXPECT_FALSE(FRegistry.UnloadLibrary(copy));

  greeter = Greeter(FRegistry.CreateLibObject(kGreeterClassID));
  ASSERT_TRUE(greeter);
  EXPECT_EQ(greeter->Greet(), kGreeting);
  EXPECT_TRUE(FRegistry.IsLibraryLoaded(copy));
}

TEST_F(ComClassRegistryTest, ObjectsMayBeCreatedFromSeveralThreadsAtOnce) {
  FRegistry.RegisterLibrary(KS_FIXTURE_COM);
  constexpr int kThreads = 4;
  constexpr int kObjectsPerThread = 25;
  // Sized before the threads start, so each thread appends to its own inner vector and the outer
  // one never moves. As a local it is destroyed before the fixture's registry, so the objects go
  // before their library does.
  std::vector<std::vector<ComPtr<IFixtureGreeter>>> made(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop changes it while the thread runs.
    threads.emplace_back([this, &made, i] {
      for (int j = 0; j < kObjectsPerThread; ++j) {
        made[i].push_back(
            FRegistry.CreateLibObjectByName("FixtureComLib.Greeter").As<IFixtureGreeter>());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& objects : made) {
    ASSERT_EQ(objects.size(), static_cast<size_t>(kObjectsPerThread));
    for (const auto& object : objects) {
      ASSERT_TRUE(object);
      EXPECT_EQ(object->Greet(), kGreeting);
    }
  }
  // All 4 * 25 = 100 objects are still held in made, so this count shows that the threads shared
  // one loaded module and that no increment was lost.
  EXPECT_EQ(made[0][0]->LiveObjects(), kThreads * kObjectsPerThread);
}

TEST(ProcessComClassRegistryTest, TheProcessWideOperationsShareOneRegistry) {
  test_support::ScratchFolder scratch;
  std::string copy = (scratch / "vuruzure.dll.!!!");
  std::filesystem::copy_file(KS_FIXTURE_COM, copy);

  RegisterLibrary(copy);
  EXPECT_EQ(GetClassLibrary(kPartingClassID), copy);
  EXPECT_EQ(ComClassRegistry::Process().FindClassID("FixtureComLib.Parting"), kPartingClassID);
  {
    ComPtr<IFixtureGreeter> parting = Greeter(CreateLibObjectByName("FixtureComLib.Parting"));
    ASSERT_TRUE(parting);
    EXPECT_EQ(parting->Greet(), kParting);
    ComPtr<IFixtureGreeter> greeter = Greeter(CreateLibObject(kGreeterClassID));
    ASSERT_TRUE(greeter);
    EXPECT_EQ(greeter->Greet(), kGreeting);
  }
  EXPECT_TRUE(UnloadLibrary(copy));
  EXPECT_FALSE(UnloadLibrary(copy));
}

}  // namespace
