#include "settings/RegParams.h"

#include <fmt/format.h>

#include <algorithm>

#include "jobs/NError.h"
#include "launch/StartupValues.h"
#include "platform/FileQueries.h"
#include "platform/Unicode.h"

namespace {

std::string FoldParamName(const std::string& name) { return platform::CaseFold(name); }

// Fixes the type from the default's variant kind. SetValue calls it before inserting, so a refused
// kind leaves the list unchanged.
TParamType ClassifyDeclaration(const Variant& value) {
  switch (value.GetKind()) {
    case Variant::Kind::Int8:
    case Variant::Kind::UInt8:
    case Variant::Kind::Int16:
    case Variant::Kind::UInt16:
    case Variant::Kind::Int32:
    case Variant::Kind::UInt32:
      return tpInteger;
    case Variant::Kind::Boolean:
      return tpBool;
    case Variant::Kind::String:
      return tpString;
    case Variant::Kind::Int64:
      throw ENError("Параметр int64 пока не обрабатывается", std::string());
    default:
      throw ENError("Неверный тип параметра", std::string());
  }
}

}  // namespace

TParams::TParams() : FReg(std::make_unique<TKsRegistry>()) {
  FReg->SetRootSection(StartupValues().RegistryRoot);
  FReg->SetSection("Params");
}

TParams::~TParams() {
  FReg.reset();
  FValueList.clear();
}

std::vector<TParams::Entry>::const_iterator TParams::LowerBound(const std::string& fold) const {
  // The binary search relies on the list being sorted by Fold, so the argument must already be
  // folded.
  return std::lower_bound(
      FValueList.begin(), FValueList.end(), fold,
      [](const Entry& entry, const std::string& key) { return entry.Fold < key; });
}

int TParams::IndexOfParam(const std::string& Name) const {
  std::string fold = FoldParamName(Name);
  auto found = LowerBound(fold);
  // The search yields the first entry not less than the name, which may be another parameter: with
  // "alpha" and "gamma" present, "beta" lands on "gamma". Hence the equality test.
  if (found == FValueList.end() || found->Fold != fold) {
    throw ENError(fmt::format("Параметр {} не найден", Name), std::string());
  }
  return static_cast<int>(found - FValueList.begin());
}

TParamData& TParams::Param(const std::string& Name) const {
  return *FValueList[static_cast<size_t>(IndexOfParam(Name))].Data;
}

Variant TParams::GetValue(const std::string& Name) const { return Param(Name).value; }

void TParams::SetValue(const std::string& Name, const Variant& Value) {
  std::string fold = FoldParamName(Name);
  auto position = LowerBound(fold);
  if (position != FValueList.end() && position->Fold == fold) {
    // Refers to the heap object, not the list entry, so it stays valid when a listener declares a
    // parameter and the vector moves its entries.
    TParamData& data = *position->Data;
    if (data.value == Value) return;
    data.value = Value;
    if (data.listeners) {
      // Listeners added or removed by a listener take effect at the next change.
      std::vector<TParamData::Listener> listeners = *data.listeners;
      for (const TParamData::Listener& listener : listeners) listener.Procedure();
    }
  } else {
    TParamType type = ClassifyDeclaration(Value);
    auto data = std::make_unique<TParamData>();
    data->value = Value;
    data->vType = type;
    // Inserting at the search position keeps the list sorted for LowerBound.
    FValueList.insert(position, Entry{Name, fold, std::move(data)});
  }
  // Also holds for listeners that call SetValue during Reset: their changes stay in memory too.
  if (FMode != mdNormal) return;
  // A listener may have declared parameters meanwhile: find the entry again.
  WriteParam(FValueList[static_cast<size_t>(IndexOfParam(Name))]);
}

void TParams::WriteParam(const Entry& entry) {
  const Variant& value = entry.Data->value;
  // The declared type decides the registry kind, whatever variant kind the current value has.
  switch (entry.Data->vType) {
    case tpInteger:
      FReg->WriteInteger(entry.Name, value.ToInt32());
      break;
    case tpBool:
      FReg->WriteBool(entry.Name, value.ToBool());
      break;
    case tpString:
      FReg->WriteString(entry.Name, value.ToString());
      break;
    case tpInt64:
      break;  // never declared
  }
}

void TParams::Reset() {
  // Restores the remembered mode rather than mdNormal, so a Reset nested in another does not turn
  // writing back on too early.
  TParamMode remembered = FMode;
  FMode = mdSetDefault;
  try {
    SetDefaults();
  } catch (...) {
    FMode = remembered;
    throw;
  }
  FMode = remembered;
}

void TParams::Load() {
  // Must come first: it creates the entries the loop walks over and supplies both their types and
  // the fallback values.
  Reset();
  for (Entry& entry : FValueList) {
    TParamData& data = *entry.Data;
    switch (data.vType) {
      case tpInteger:
        // Assigns directly instead of calling SetValue, which would notify listeners and write the
        // value straight back.
        data.value = Variant(FReg->ReadInteger(entry.Name, data.value.ToInt32()));
        break;
      case tpBool:
        data.value = Variant(FReg->ReadBool(entry.Name, data.value.ToBool()));
        break;
      case tpString:
        data.value = Variant(FReg->ReadString(entry.Name, data.value.ToString()));
        break;
      case tpInt64:
        break;  // never declared
    }
  }
}

void TParams::addListener(const std::string& paramName, TListenerKey key,
                          TClientParamsListener listener) {
  TParamData& data = Param(paramName);
  if (!data.listeners) data.listeners = std::make_unique<std::vector<TParamData::Listener>>();
  for (const TParamData::Listener& present : *data.listeners) {
    // The first procedure stays for a repeated key; the new one is dropped, not swapped in.
    if (present.Key == key) return;
  }
  data.listeners->push_back({key, std::move(listener)});
}

void TParams::addListener(const std::string& paramName, void (*listener)()) {
  // The procedure's address serves as the key, and removeListener makes the same cast to find it
  // again.
  addListener(paramName, reinterpret_cast<TListenerKey>(listener), listener);
}

void TParams::removeListener(const std::string& paramName, TListenerKey key) {
  TParamData& data = Param(paramName);
  if (!data.listeners) return;
  std::erase_if(*data.listeners,
                [key](const TParamData::Listener& listener) { return listener.Key == key; });
}

void TParams::removeListener(const std::string& paramName, void (*listener)()) {
  removeListener(paramName, reinterpret_cast<TListenerKey>(listener));
}
