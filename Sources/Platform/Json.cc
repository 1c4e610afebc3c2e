#include "Platform/Json.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/src.hpp>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "Platform/Text.h"

namespace {

namespace bj = boost::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The longest exponent kept as written: any longer one gives zero or infinity
// for every mantissa that fits in a message, and so does this one.
constexpr std::string_view kLongestExponent = "999999999";

// The text with every exponent past kLongestExponent cut to it, for Boost's
// parser, which refuses exponents past the range of int. Strings are copied as
// they are.
std::string withShortExponents(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    out.push_back(c);
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
      continue;
    }
    if ((c != 'e' && c != 'E') || i == 0 || text[i - 1] < '0' || text[i - 1] > '9') continue;
    std::size_t at = i + 1;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) out.push_back(text[at++]);
    std::size_t zeros = at;
    while (at < text.size() && text[at] == '0') ++at;
    std::size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    std::string_view digits = text.substr(at, end - at);
    // An exponent without digits stays so, and the text stays no JSON.
    if (digits.empty() && at > zeros) digits = "0";
    out.append(digits.size() > kLongestExponent.size() ? kLongestExponent : digits);
    i = end - 1;
  }
  return out;
}

// Builds the values from the tokens of Boost's parser. Doubles come from
// their text by strtod: Boost's own conversion misses the closest double of
// many numbers by one unit in the last place, and makes NaN of 0e400. Of
// repeated keys the last is kept.
class ValueBuilder {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  Json& root() { return root_; }

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_array_begin(bj::error_code&) {
    open_.push_back(&add(bj::array()));
    return true;
  }
  bool on_array_end(std::size_t, bj::error_code&) {
    open_.pop_back();
    return true;
  }
  bool on_object_begin(bj::error_code&) {
    open_.push_back(&add(bj::object()));
    return true;
  }
  bool on_object_end(std::size_t, bj::error_code&) {
    open_.pop_back();
    return true;
  }
  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
    if (text_.empty()) {
      add(Json(s));
    } else {
      text_.append(s.data(), s.size());
      add(Json(bj::string_view(text_)));
      text_.clear();
    }
    return true;
  }
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_number_part(bj::string_view s, bj::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(int64_t i, bj::string_view, bj::error_code&) {
    text_.clear();
    add(Json(i));
    return true;
  }
  bool on_uint64(uint64_t u, bj::string_view, bj::error_code&) {
    text_.clear();
    add(Json(u));
    return true;
  }
  bool on_double(double, bj::string_view s, bj::error_code&) {
    text_.append(s.data(), s.size());
    // Past the range of a double: infinite, as strtod gives it.
    add(Json(std::strtod(text_.c_str(), nullptr)));
    text_.clear();
    return true;
  }
  bool on_bool(bool b, bj::error_code&) {
    add(Json(b));
    return true;
  }
  bool on_null(bj::error_code&) {
    add(Json(nullptr));
    return true;
  }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  // Puts the value into the innermost open array or object (under the key
  // just read), or makes it the root; gives where it now lies. Values still
  // open are never moved: only the innermost one grows.
  Json& add(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return root_;
    }
    Json& container = *open_.back();
    if (auto* array = container.if_array()) {
      array->push_back(std::move(value));
      return array->back();
    }
    auto placed = container.get_object().insert_or_assign(key_, std::move(value)).first;
    key_.clear();
    return placed->value();
  }

  Json root_;
  std::vector<Json*> open_;
  std::string key_;
  std::string text_;
};

bool parseDocument(std::string_view text, bj::basic_parser<ValueBuilder>& parser,
                   bj::error_code& ec) {
  std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  return !ec && used == text.size();
}

// Whether every string is UTF-8 and every number finite, as the writer needs.
bool writable(const Json& value) {
  switch (value.kind()) {
    case bj::kind::object:
      for (const auto& member : value.get_object()) {
        if (!isValidUtf8(member.key()) || !writable(member.value())) return false;
      }
      return true;
    case bj::kind::array:
      for (const Json& item : value.get_array()) {
        if (!writable(item)) return false;
      }
      return true;
    case bj::kind::string:
      return isValidUtf8(value.get_string());
    case bj::kind::double_:
      return std::isfinite(value.get_double());
    default:
      return true;
  }
}

std::optional<std::string> writeCompact(const Json& value, std::size_t maxSize) {
  if (!writable(value)) return std::nullopt;
  bj::serializer serializer;
  serializer.reset(&value);
  std::string out;
  char chunk[4096];
  while (!serializer.done()) {
    out.append(serializer.read(chunk));
    if (out.size() > maxSize) return std::nullopt;
  }
  return out;
}

// Two blanks a level, members as "key": value, empty containers as {} and [].
class PrettyWriter {
 public:
  explicit PrettyWriter(std::size_t maxSize) : maxSize_(maxSize) {}

  // False when the value cannot be written or its text passes the size.
  bool write(const Json& value, int level) {
    switch (value.kind()) {
      case bj::kind::object:
        return writeObject(value.get_object(), level);
      case bj::kind::array:
        return writeArray(value.get_array(), level);
      case bj::kind::string:
        return writeString(value.get_string());
      case bj::kind::bool_:
        out_ += value.get_bool() ? "true" : "false";
        break;
      case bj::kind::null:
        out_ += "null";
        break;
      case bj::kind::int64:
        writeNumber(value.get_int64());
        break;
      case bj::kind::uint64:
        writeNumber(value.get_uint64());
        break;
      case bj::kind::double_:
        if (!writeDouble(value.get_double())) return false;
        break;
    }
    return fits();
  }

  std::string& text() { return out_; }

 private:
  bool writeObject(const bj::object& object, int level) {
    if (object.empty()) {
      out_ += "{}";
      return fits();
    }
    out_ += '{';
    bool first = true;
    for (const auto& member : object) {
      out_ += first ? "\n" : ",\n";
      first = false;
      indent(level + 1);
      if (!writeString(member.key())) return false;
      out_ += ": ";
      if (!write(member.value(), level + 1)) return false;
    }
    out_ += '\n';
    indent(level);
    out_ += '}';
    return fits();
  }

  bool writeArray(const bj::array& array, int level) {
    if (array.empty()) {
      out_ += "[]";
      return fits();
    }
    out_ += '[';
    bool first = true;
    for (const Json& item : array) {
      out_ += first ? "\n" : ",\n";
      first = false;
      indent(level + 1);
      if (!write(item, level + 1)) return false;
    }
    out_ += '\n';
    indent(level);
    out_ += ']';
    return fits();
  }

  void indent(int level) { out_.append(2 * static_cast<std::size_t>(level), ' '); }

  bool writeString(std::string_view text) {
    // The text is at least as long as the string.
    if (out_.size() + text.size() > maxSize_) return false;
    bool ascii = true;
    out_ += '"';
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      auto byte = static_cast<unsigned char>(text[i]);
      if (byte >= 0x80) ascii = false;
      if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
      out_.append(text.substr(plain, i - plain));
      plain = i + 1;
      writeEscape(byte);
      if (!fits()) return false;
    }
    out_.append(text.substr(plain));
    out_ += '"';
    return (ascii || isValidUtf8(text)) && fits();
  }

  void writeEscape(unsigned char byte) {
    switch (byte) {
      case '"':
        out_ += "\\\"";
        return;
      case '\\':
        out_ += "\\\\";
        return;
      case '\b':
        out_ += "\\b";
        return;
      case '\f':
        out_ += "\\f";
        return;
      case '\n':
        out_ += "\\n";
        return;
      case '\r':
        out_ += "\\r";
        return;
      case '\t':
        out_ += "\\t";
        return;
      default:
        static const char digits[] = "0123456789abcdef";
        out_ += "\\u00";
        out_ += digits[byte >> 4];
        out_ += digits[byte & 15];
    }
  }

  template <class Number>
  void writeNumber(Number number) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out_.append(digits, end);
  }

  // The shortest text that reads back as the same double, and as a double:
  // 2.0 is written "2.0", not "2".
  bool writeDouble(double number) {
    if (!std::isfinite(number)) return false;
    char digits[32];
    auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    std::string_view text(digits, static_cast<std::size_t>(end - digits));
    out_ += text;
    if (text.find_first_of(".e") == std::string_view::npos) out_ += ".0";
    return true;
  }

  bool fits() const { return out_.size() <= maxSize_; }

  const std::size_t maxSize_;
  std::string out_;
};

}  // namespace

std::optional<Json> parseJson(std::string_view bytes) {
  // Skipped at the start, as the platform's reader does.
  if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    bytes.remove_prefix(kByteOrderMark.size());
  }
  bj::parse_options options;
  options.max_depth = kMaxJsonDepth;
  bj::basic_parser<ValueBuilder> parser(options);
  bj::error_code ec;
  bool parsed = parseDocument(bytes, parser, ec);
  if (ec == bj::error::exponent_overflow) {
    bj::basic_parser<ValueBuilder> again(options);
    if (!parseDocument(withShortExponents(bytes), again, ec)) return std::nullopt;
    parser.handler().root() = std::move(again.handler().root());
  } else if (!parsed) {
    return std::nullopt;
  }
  Json& value = parser.handler().root();
  if (!(value.is_object() || value.is_array())) return std::nullopt;
  return std::move(value);
}

std::optional<std::string> writeJson(const Json& value, JsonForm form, std::size_t maxSize) {
  if (form == JsonForm::Compact) return writeCompact(value, maxSize);
  PrettyWriter writer(maxSize);
  writer.text().reserve(256);
  if (!writer.write(value, 0)) return std::nullopt;
  return std::move(writer.text());
}
