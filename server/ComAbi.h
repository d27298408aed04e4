#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Errors.h"

// The component object model spoken between the program and the class libraries it loads
// without system registration: class and interface identifiers, result codes, the
// reference-counted base interface, class factories, and the two functions a library exports.
//
// Objects cross the library boundary as C++ objects with virtual functions, so a library must
// be built by this compiler with the same C++ ABI. Everything here is header-only, so that a
// library needs no more than this header to serve its classes. Stateless apart from the
// objects themselves; the types may be used from any thread.

// ------------------------------------------------------------------ identifiers

// A 128-bit class or interface identifier, written "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};

  friend constexpr bool operator==(const GUID&, const GUID&) = default;
  friend constexpr auto operator<=>(const GUID&, const GUID&) = default;
};

namespace com_detail {

constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `count` hex digits from `at`, or nullopt when one is not a hex digit.
constexpr std::optional<uint32_t> HexValue(std::string_view text, size_t at, size_t count) {
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    int digit = HexDigit(text[at + i]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return value;
}

}  // namespace com_detail

// The identifier written in `text`: exactly 38 characters, braces and hyphens in place,
// hex digits in either letter case. Nothing else (no surrounding space) is accepted.
constexpr std::optional<GUID> ParseGUID(std::string_view text) {
  using com_detail::HexValue;
  if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
      text[19] != '-' || text[24] != '-') {
    return std::nullopt;
  }
  GUID guid;
  auto data1 = HexValue(text, 1, 8);
  auto data2 = HexValue(text, 10, 4);
  auto data3 = HexValue(text, 15, 4);
  if (!data1 || !data2 || !data3) return std::nullopt;
  guid.Data1 = *data1;
  guid.Data2 = static_cast<uint16_t>(*data2);
  guid.Data3 = static_cast<uint16_t>(*data3);
  constexpr size_t kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (size_t i = 0; i < 8; ++i) {
    auto byte = HexValue(text, kByteAt[i], 2);
    if (!byte) return std::nullopt;
    guid.Data4[i] = static_cast<uint8_t>(*byte);
  }
  return guid;
}

// An identifier written in the source; a malformed text does not compile.
consteval GUID GUIDLiteral(std::string_view text) {
  auto guid = ParseGUID(text);
  if (!guid) throw "malformed GUID literal";
  return *guid;
}

// ParseGUID that throws EConvertError "'<text>' is not a valid GUID value" instead.
inline GUID StringToGUID(std::string_view text) {
  auto guid = ParseGUID(text);
  if (!guid) throw EConvertError("'" + std::string(text) + "' is not a valid GUID value");
  return *guid;
}

// The identifier in its braced form with upper-case hex digits.
inline std::string GUIDToString(const GUID& guid) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(38);
  auto put = [&text](uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
      text += kDigits[(value >> shift) & 15];
    }
  };
  text += '{';
  put(guid.Data1, 8);
  text += '-';
  put(guid.Data2, 4);
  text += '-';
  put(guid.Data3, 4);
  text += '-';
  for (int i = 0; i < 8; ++i) {
    if (i == 2) text += '-';
    put(guid.Data4[i], 2);
  }
  text += '}';
  return text;
}

// ------------------------------------------------------------------ result codes

// The result of every interface call: negative values are failures.
using HRESULT = int32_t;

constexpr HRESULT MakeResult(uint32_t bits) { return static_cast<HRESULT>(bits); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeResult(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeResult(0x80004002);
constexpr HRESULT E_POINTER = MakeResult(0x80004003);
constexpr HRESULT E_FAIL = MakeResult(0x80004005);
constexpr HRESULT E_UNEXPECTED = MakeResult(0x8000FFFF);
constexpr HRESULT E_OUTOFMEMORY = MakeResult(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeResult(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeResult(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeResult(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeResult(0x80040154);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = MakeResult(0x80029C4A);

constexpr bool SUCCEEDED(HRESULT result) { return result >= 0; }
constexpr bool FAILED(HRESULT result) { return result < 0; }

// ------------------------------------------------------------------ interfaces

// The base of every interface. An object lives while it holds references: AddRef adds one,
// Release drops one and destroys the object at zero (both return the new count, meant for
// diagnostics only). QueryInterface hands out the object under another of its interfaces,
// with a reference added, or fails with E_NOINTERFACE and a null `out`.
//
// Every interface names its identifier `IID` and the interface it extends `Base`, which lets
// ComObject answer QueryInterface for the whole chain.
struct IUnknown {
  static constexpr GUID IID = GUIDLiteral("{00000000-0000-0000-C000-000000000046}");

  virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  // Objects end through Release, never through a pointer to an interface.
  ~IUnknown() = default;
};

// Makes the instances of one class. `outer` is for aggregation, which no class here
// supports: it must be null (else CLASS_E_NOAGGREGATION). LockServer is accepted and ignored.
struct IClassFactory : IUnknown {
  static constexpr GUID IID = GUIDLiteral("{00000001-0000-0000-C000-000000000046}");
  using Base = IUnknown;

  virtual HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** out) = 0;
  virtual HRESULT LockServer(bool lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// ------------------------------------------------------------------ references

// Holds one reference to an interface and drops it when it ends. Copying adds a reference,
// moving hands it over. Not synchronised: one holder per thread, like any value.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Adds a reference of its own to `pointer`.
  explicit ComPtr(T* pointer) : FPointer(pointer) {
    if (FPointer) FPointer->AddRef();
  }
  // Takes over a reference the caller owns (such as one returned through an out parameter).
  static ComPtr Attach(T* pointer) {
    ComPtr result;
    result.FPointer = pointer;
    return result;
  }

  ComPtr(const ComPtr& other) : ComPtr(other.FPointer) {}
  ComPtr(ComPtr&& other) noexcept : FPointer(std::exchange(other.FPointer, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(FPointer, other.FPointer);
    return *this;
  }
  ~ComPtr() { Reset(); }

  T* Get() const { return FPointer; }
  T* operator->() const { return FPointer; }
  explicit operator bool() const { return FPointer != nullptr; }

  // Drops the reference held, if any.
  void Reset() {
    if (T* pointer = std::exchange(FPointer, nullptr)) pointer->Release();
  }

  // Gives the reference to the caller, who must release it.
  T* Detach() { return std::exchange(FPointer, nullptr); }

  // The object under interface U, or null when it does not offer U (or this is null).
  template <class U>
  ComPtr<U> As() const {
    if (!FPointer) return nullptr;
    void* raw = nullptr;
    if (FAILED(FPointer->QueryInterface(U::IID, &raw)) || !raw) return nullptr;
    return ComPtr<U>::Attach(static_cast<U*>(raw));
  }

 private:
  T* FPointer = nullptr;
};

// ------------------------------------------------------------------ implementing objects

namespace com_detail {

// True when `iid` names interface I or one that I extends.
template <class I>
constexpr bool Offers(const GUID& iid) {
  if (iid == I::IID) return true;
  if constexpr (requires { typename I::Base; }) {
    return Offers<typename I::Base>(iid);
  } else {
    return false;
  }
}

}  // namespace com_detail

// The reference counting and QueryInterface of an object that implements `Interfaces` (and
// every interface they extend). IUnknown is answered with the first interface, so that it
// identifies the object. The count is atomic: references may be taken and dropped on any
// thread. Objects are created with NewComObject and end with their last Release.
template <class... Interfaces>
class ComObject : public Interfaces... {
 public:
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    bool found =
        ((com_detail::Offers<Interfaces>(iid) && (*out = static_cast<Interfaces*>(this), true)) ||
         ...);
    if (!found) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++FReferences; }
  uint32_t Release() override {
    uint32_t left = --FReferences;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  std::atomic<uint32_t> FReferences{0};
};

// Creates a T (a ComObject) from `args` and hands it out under interface `iid`. On failure
// `*out` is null and the object is gone: E_NOINTERFACE when T does not offer `iid`,
// E_OUTOFMEMORY when it cannot be allocated.
template <class T, class... Args>
HRESULT NewComObject(const GUID& iid, void** out, Args&&... args) {
  if (!out) return E_POINTER;
  *out = nullptr;
  T* object = new (std::nothrow) T(std::forward<Args>(args)...);
  if (!object) return E_OUTOFMEMORY;
  object->AddRef();
  HRESULT result = object->QueryInterface(iid, out);
  object->Release();
  return result;
}

// The class factory of class T: each CreateInstance makes a new default-constructed T.
template <class T>
class ComClassFactory : public ComObject<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** out) override {
    if (out) *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return NewComObject<T>(iid, out);
  }
  HRESULT LockServer(bool) override { return S_OK; }
};

// ------------------------------------------------------------------ library exports

// What a library says about itself in place of a type library: its name and its classes.
// Returned by the library's KsGetTypeLibInfo; the data stays valid while the library is
// loaded, and the reader copies what it keeps.
extern "C" {

struct KsTypeLibClass {
  const char* Name;  // the class name, UTF-8
  GUID ClassID;
};

struct KsTypeLibInfo {
  uint32_t Version;  // KsTypeLibInfoVersion
  const char* Name;  // the library name, UTF-8
  const KsTypeLibClass* Classes;
  uint32_t ClassCount;
};

}  // extern "C"

// The layout of KsTypeLibInfo described above; a reader refuses any other.
constexpr uint32_t KsTypeLibInfoVersion = 1;

// The two functions a library exports under these names:
//   extern "C" HRESULT DllGetClassObject(const GUID& clsid, const GUID& iid, void** out);
//     the class factory of `clsid` under interface `iid` (usually IClassFactory), or
//     CLASS_E_CLASSNOTAVAILABLE when the library does not serve that class;
//   extern "C" const KsTypeLibInfo* KsGetTypeLibInfo();
//     the description of the library.
// KS_COM_EXPORT makes them visible when the library hides its other symbols.
constexpr char DllGetClassObjectName[] = "DllGetClassObject";
constexpr char KsGetTypeLibInfoName[] = "KsGetTypeLibInfo";
using DllGetClassObjectFunc = HRESULT (*)(const GUID& clsid, const GUID& iid, void** out);
using KsGetTypeLibInfoFunc = const KsTypeLibInfo* (*)();

#define KS_COM_EXPORT extern "C" __attribute__((visibility("default")))
