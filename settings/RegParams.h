#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Variant.h"
#include "settings/KsRegistry.h"

// How changes of a parameter are handled: written through to the registry
// (mdNormal), or kept in memory while defaults are declared (mdSetDefault).
enum TParamMode { mdNormal, mdSetDefault };

// The type of a parameter, fixed by its declaration. tpInt64 is never
// stored: declaring a 64-bit parameter fails.
enum TParamType { tpInteger, tpBool, tpString, tpInt64 };

// A procedure told about changes of a parameter.
using TClientParamsListener = std::function<void()>;

// The identity of a listener: the same key added twice to one parameter
// keeps one entry, and removing goes by it. Typically the address of the
// object that listens, or of the procedure itself.
using TListenerKey = const void*;

// One parameter: its value, its type and its listeners in the order of
// adding (no list until the first listener is added).
struct TParamData {
  struct Listener {
    TListenerKey Key;
    TClientParamsListener Procedure;
  };

  Variant value;
  TParamType vType = tpInteger;
  std::unique_ptr<std::vector<Listener>> listeners;
};

// A set of named, typed settings kept in memory and mirrored in one registry
// section (below the product's registry root, "Params" unless a subclass
// chooses another). A subclass declares each parameter with its default in
// SetDefaults; Load puts the defaults in place and then reads every
// parameter from the registry. Changing a parameter afterwards writes it
// through at once and calls its listeners. Names compare without regard to
// case; the registry value keeps the spelling of the declaration.
//
// Failures are ENError: "Параметр <name> не найден" for an unknown name,
// "Параметр int64 пока не обрабатывается" and "Неверный тип параметра" for
// declarations of unsupported types; registry errors pass on unchanged.
//
// Owns its registry accessor and its parameters. Main thread only; listeners
// run synchronously inside SetValue and Reset.
class TParams {
 public:
  TParams();
  virtual ~TParams();
  TParams(const TParams&) = delete;
  TParams& operator=(const TParams&) = delete;

  // The registry section (the accessor's Section, no rule applied).
  const std::string& CurrentSection() const { return FReg->Section(); }
  void SetCurrentSection(const std::string& value) { FReg->SetSection(value); }

  // Reset, then every parameter in name order read from the registry with
  // its default as the fallback; the values read replace the stored ones
  // without calling listeners or writing back. A failure leaves the
  // parameters before it loaded and the rest at their defaults.
  virtual void Load();
  // Declares the parameters or sets them back to their defaults, in memory
  // only (listeners of changed parameters are called).
  void Reset();

  // Adds `listener` to the parameter unless a listener with `key` is there.
  void addListener(const std::string& paramName, TListenerKey key, TClientParamsListener listener);
  // The same for a plain procedure, which is its own key.
  void addListener(const std::string& paramName, void (*listener)());
  // Removes the listener with `key`; nothing happens when there is none.
  void removeListener(const std::string& paramName, TListenerKey key);
  void removeListener(const std::string& paramName, void (*listener)());

 protected:
  // Declares every parameter with SetValue.
  virtual void SetDefaults() = 0;

  // A copy of the value.
  Variant GetValue(const std::string& Name) const;
  // Declares a new parameter (its type taken from the variant type of
  // `Value`) or changes an existing one. A value equal to the stored one
  // changes nothing; another is stored as it is, its listeners are called
  // (those present before the first call), and in mdNormal it is written to
  // the registry as the parameter's type: a value that does not convert
  // fails there with EConvertError, stored and told already.
  void SetValue(const std::string& Name, const Variant& Value);
  // The position of the parameter in name order.
  int IndexOfParam(const std::string& Name) const;

  TKsRegistry& Reg() { return *FReg; }

 private:
  struct Entry {
    std::string Name;  // spelling of the declaration
    std::string Fold;  // the name folded for comparisons; the list's order
    std::unique_ptr<TParamData> Data;
  };

  // The position where `Name` is or would be inserted.
  std::vector<Entry>::const_iterator LowerBound(const std::string& fold) const;
  TParamData& Param(const std::string& Name) const;
  void WriteParam(const Entry& entry);

  TParamMode FMode = mdNormal;
  std::unique_ptr<TKsRegistry> FReg;
  std::vector<Entry> FValueList;
};
