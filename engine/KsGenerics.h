#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/FileNameOrder.h"

// A list of strings, each carrying an object of type T that the list owns: an
// item's object is released when the item is deleted, its object replaced, or
// the list released. Keys compare case-insensitively in the user's locale
// (FileNameOrder.h). While Sorted, the items stay in key order (equal keys in
// the order they were added) and key lookups are binary searches; otherwise
// items keep the order they were added in and lookups scan.
// Owned by its creator; one thread at a time.
template <class T>
class TStringList {
 public:
  TStringList() = default;
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;
  TStringList(TStringList&&) noexcept = default;
  TStringList& operator=(TStringList&&) noexcept = default;
  virtual ~TStringList() = default;

  int Count() const { return static_cast<int>(FItems.size()); }
  bool IsEmpty() const { return FItems.empty(); }
  const std::string& Strings(int index) const { return FItems.at(static_cast<size_t>(index)).key; }

  // Adds an item and returns its index: at the end, or, while Sorted, after
  // the items whose keys sort before it or equal it.
  int AddData(std::string key, std::unique_ptr<T> data) {
    Item item{std::move(key), {}, std::move(data)};
    item.sortKey = FileNameSortKey(item.key);
    auto position = FItems.end();
    if (FSorted) {
      position = std::upper_bound(
          FItems.begin(), FItems.end(), item.sortKey,
          [](const std::string& sortKey, const Item& other) { return sortKey < other.sortKey; });
    }
    auto inserted = FItems.insert(position, std::move(item));
    return static_cast<int>(inserted - FItems.begin());
  }

  // The object of an item (null when the item carries none).
  T* GetData(int index) const { return FItems.at(static_cast<size_t>(index)).data.get(); }

  // Replaces an item's object; the old one is released.
  void SetData(int index, std::unique_ptr<T> value) {
    FItems.at(static_cast<size_t>(index)).data = std::move(value);
  }

  // The index of the item that carries this very object, or -1.
  int IndexOfData(const T* data) const {
    for (size_t i = 0; i < FItems.size(); ++i) {
      if (FItems[i].data.get() == data) return static_cast<int>(i);
    }
    return -1;
  }

  // The index of the first item with this key, or -1.
  int IndexOf(std::string_view key) const {
    std::string sortKey = FileNameSortKey(key);
    if (FSorted) {
      auto found = std::lower_bound(
          FItems.begin(), FItems.end(), sortKey,
          [](const Item& item, const std::string& wanted) { return item.sortKey < wanted; });
      if (found != FItems.end() && found->sortKey == sortKey) {
        return static_cast<int>(found - FItems.begin());
      }
      return -1;
    }
    for (size_t i = 0; i < FItems.size(); ++i) {
      if (FItems[i].sortKey == sortKey) return static_cast<int>(i);
    }
    return -1;
  }

  // The comparison key of an item (FileNameSortKey of its string), for callers
  // that walk two sorted lists side by side.
  const std::string& SortKey(int index) const {
    return FItems.at(static_cast<size_t>(index)).sortKey;
  }

  // Removes an item and releases its object.
  void Delete(int index) { FItems.erase(FItems.begin() + index); }

  // Removes an item and hands its object to the caller.
  std::unique_ptr<T> Extract(int index) {
    std::unique_ptr<T> data = std::move(FItems.at(static_cast<size_t>(index)).data);
    Delete(index);
    return data;
  }

  void Clear() { FItems.clear(); }

  bool Sorted() const { return FSorted; }
  // Turning Sorted on sorts the items (stably: equal keys keep their order).
  void SetSorted(bool sorted) {
    if (sorted && !FSorted) {
      std::stable_sort(FItems.begin(), FItems.end(),
                       [](const Item& a, const Item& b) { return a.sortKey < b.sortKey; });
    }
    FSorted = sorted;
  }

 private:
  struct Item {
    std::string key;
    std::string sortKey;
    std::unique_ptr<T> data;
  };

  std::vector<Item> FItems;
  bool FSorted = false;
};
