#include "engine/FileNameOrder.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

#include "platform/FileQueries.h"
#include "platform/Unicode.h"

namespace {

// The collator of the user's locale, made once. Const use of an ICU collator
// is thread-safe. Null when ICU cannot make one; the order then falls back to
// the folded bytes alone.
const icu::Collator* LocaleCollator() {
  static const std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> made(
        icu::Collator::createInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status) || !made) return std::unique_ptr<icu::Collator>();
    // Secondary strength: letters and accents count, case does not.
    made->setStrength(icu::Collator::SECONDARY);
    return made;
  }();
  return collator.get();
}

}  // namespace

std::string FileNameSortKey(std::string_view name) {
  std::string folded = platform::CaseFold(name);
  std::string key;
  if (const icu::Collator* collator = LocaleCollator()) {
    // Collating the folded text keeps names that fold alike on one collation
    // key, so the key order never separates two spellings of one name.
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(folded.data(), static_cast<int32_t>(folded.size())));
    // Inventories make one key per file: the usual key fits on the stack.
    uint8_t local[512];
    std::vector<uint8_t> large;
    uint8_t* buffer = local;
    int32_t capacity = static_cast<int32_t>(sizeof local);
    int32_t length = collator->getSortKey(text, buffer, capacity);
    if (length > capacity) {
      large.resize(static_cast<size_t>(length));
      buffer = large.data();
      length = collator->getSortKey(text, buffer, length);
    }
    // The key ends in its only zero byte, which separates it from the
    // tie-breaking folded bytes below.
    key.reserve(static_cast<size_t>(length) + folded.size());
    key.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
  }
  key += folded;
  return key;
}

int CompareFileNames(std::string_view a, std::string_view b) {
  return FileNameSortKey(a).compare(FileNameSortKey(b));
}
