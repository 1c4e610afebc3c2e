#include "Platform/AppleEventDescriptor.h"

#include <utility>

namespace {

// The chevrons of raw codes such as «class furl», in UTF-8.
constexpr std::string_view kOpenChevron = "\xC2\xAB";
constexpr std::string_view kCloseChevron = "\xC2\xBB";

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

size_t skipSpace(std::string_view s, size_t pos) {
  while (pos < s.size() && isSpace(s[pos])) ++pos;
  return pos;
}

std::string_view trimmed(std::string_view s) {
  size_t begin = skipSpace(s, 0);
  size_t end = s.size();
  while (end > begin && isSpace(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

// Reads the string literal whose opening quote is at pos, appending its value
// to out when given; the position after its closing quote, or none when it is
// not closed or holds an escape that AppleScript doesn't write.
std::optional<size_t> readString(std::string_view s, size_t pos, std::string* out) {
  ++pos;
  for (;;) {
    // A plain scan: find_first_of looks each character up in the set, and a
    // selection of ten thousand paths passes through here.
    size_t stop = pos;
    while (stop < s.size() && s[stop] != '"' && s[stop] != '\\') ++stop;
    if (stop == s.size()) return std::nullopt;
    if (out) out->append(s.substr(pos, stop - pos));
    if (s[stop] == '"') return stop + 1;
    if (stop + 1 == s.size()) return std::nullopt;
    char escaped;
    switch (s[stop + 1]) {
      case '"':
        escaped = '"';
        break;
      case '\\':
        escaped = '\\';
        break;
      case 'n':
        escaped = '\n';
        break;
      case 'r':
        escaped = '\r';
        break;
      case 't':
        escaped = '\t';
        break;
      default:
        return std::nullopt;
    }
    if (out) out->push_back(escaped);
    pos = stop + 2;
  }
}

// The position after the closing mark of a token opened at pos by a mark of
// openLength bytes; none when it is not closed.
std::optional<size_t> skipQuoted(std::string_view s, size_t pos, size_t openLength,
                                 std::string_view close) {
  size_t stop = s.find(close, pos + openLength);
  if (stop == std::string_view::npos) return std::nullopt;
  return stop + close.size();
}

// Scans a list item that is no lone string, up to the ',' or '}' that ends it
// at its own level. Nested braces are counted rather than descended, so no
// depth of nesting can exhaust the stack. label tells of a ':' at the item's
// own level, the sign of a record. None when the text ends first.
std::optional<size_t> skipItem(std::string_view s, size_t pos, bool& label) {
  size_t depth = 0;
  while (pos < s.size()) {
    char c = s[pos];
    std::optional<size_t> next;
    if (c == '"') {
      next = readString(s, pos, nullptr);
    } else if (c == '|') {
      next = skipQuoted(s, pos, 1, "|");
    } else if (s.substr(pos).starts_with(kOpenChevron)) {
      next = skipQuoted(s, pos, kOpenChevron.size(), kCloseChevron);
    } else {
      if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (depth == 0) return pos;
        --depth;
      } else if (c == ',' && depth == 0) {
        return pos;
      } else if (c == ':' && depth == 0) {
        label = true;
      }
      ++pos;
      continue;
    }
    if (!next) return std::nullopt;
    pos = *next;
  }
  return std::nullopt;
}

}  // namespace

bool AppleEventDescriptor::parseList(std::string_view source, Store& store) {
  store.kind = Kind::List;
  size_t pos = skipSpace(source, 1);
  if (pos < source.size() && source[pos] == '}') return pos + 1 == source.size();
  for (;;) {
    pos = skipSpace(source, pos);
    Item item;
    std::optional<size_t> end;
    if (pos < source.size() && source[pos] == '"') {
      item.offset = store.text.size();
      auto next = readString(source, pos, &store.text);
      if (!next) return false;
      size_t after = skipSpace(source, *next);
      if (after < source.size() && (source[after] == ',' || source[after] == '}')) {
        item.length = store.text.size() - item.offset;
        end = after;
      } else {
        // A string that only begins an expression.
        store.text.resize(item.offset);
      }
    }
    if (!end) {
      if (pos >= source.size() || source[pos] == ',' || source[pos] == '}') return false;
      bool label = false;
      end = skipItem(source, pos, label);
      if (!end || label) return false;
    }
    store.items.push_back(item);
    if (source[*end] == '}') return *end + 1 == source.size();
    pos = *end + 1;
  }
}

AppleEventDescriptor AppleEventDescriptor::fromSource(std::string_view source) {
  source = trimmed(source);
  auto store = std::make_shared<Store>();
  if (source.starts_with('{')) {
    if (!parseList(source, *store)) *store = Store{};
  } else if (source.starts_with('"')) {
    auto end = readString(source, 0, &store->text);
    if (end && *end == source.size()) {
      store->kind = Kind::String;
    } else {
      store->text.clear();
    }
  }
  return AppleEventDescriptor(std::move(store));
}

std::optional<AppleEventDescriptor> AppleEventDescriptor::coerceToDescriptorType(
    DescType type) const {
  if (type != kTypeAEList || store_->kind != Kind::List) return std::nullopt;
  return *this;
}

int64_t AppleEventDescriptor::numberOfItems() const {
  return static_cast<int64_t>(store_->items.size());
}

std::optional<AppleEventDescriptor> AppleEventDescriptor::descriptorAtIndex(int64_t index) const {
  if (index < 1 || index > numberOfItems()) return std::nullopt;
  const Item& item = store_->items[static_cast<size_t>(index - 1)];
  auto store = std::make_shared<Store>();
  if (item.length != kNoString) {
    store->kind = Kind::String;
    store->text = store_->text.substr(item.offset, item.length);
  }
  return AppleEventDescriptor(std::move(store));
}

std::optional<std::string> AppleEventDescriptor::stringValue() const {
  if (store_->kind != Kind::String) return std::nullopt;
  return store_->text;
}
