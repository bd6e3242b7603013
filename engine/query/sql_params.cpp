#include "engine/query/sql_params.h"

#include "engine/platform/locale.h"

namespace dadoveri {

TABSSQLParam& TABSSQLParams::Add() {
  items_.push_back(std::make_unique<TABSSQLParam>());
  return *items_.back();
}

namespace {

// Whether two names are certainly equal, or certainly different, letter case ignored in
// any locale, without asking the locale: equal texts are the same name, and plain ASCII
// texts that differ other than by ASCII letter case are different names everywhere.
enum class NameMatch { kSame, kDifferent, kAskLocale };

NameMatch quick_match(std::u16string_view a, std::u16string_view b) {
  if (a == b) return NameMatch::kSame;
  if (a.size() != b.size()) {
    for (const char16_t c : a)
      if (c >= 0x80) return NameMatch::kAskLocale;
    for (const char16_t c : b)
      if (c >= 0x80) return NameMatch::kAskLocale;
    return NameMatch::kDifferent;
  }
  bool alike = true;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= 0x80 || y >= 0x80) return NameMatch::kAskLocale;
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - (u'a' - u'A'));
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - (u'a' - u'A'));
    if (x != y) alike = false;
  }
  // ASCII texts alike but for letter case: the locale decides (a Turkish 'i' is not 'I').
  return alike ? NameMatch::kAskLocale : NameMatch::kDifferent;
}

}  // namespace

const TABSSQLParam* TABSSQLParams::FindParam(std::u16string_view name) const {
  // Every statement looks its parameters up: the locale is asked only where it matters.
  const TUserLocale* locale = nullptr;
  std::u16string wanted;
  for (const auto& item : items_) {
    switch (quick_match(item->Name, name)) {
      case NameMatch::kSame:
        return item.get();
      case NameMatch::kDifferent:
        continue;
      case NameMatch::kAskLocale:
        if (!locale) {
          locale = &UserLocale();
          wanted = locale->UpperCase(name);
        }
        if (locale->UpperCase(item->Name) == wanted) return item.get();
    }
  }
  return nullptr;
}

}  // namespace dadoveri
