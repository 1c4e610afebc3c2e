#include "Platform/Json.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/src.hpp>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

namespace bj = boost::json;
using bj::error_code;
using bj::string_view;

// Builds our JSON values straight from the tokens of Boost.JSON's parser,
// which reads several times faster than nlohmann's own. The values come out
// as nlohmann's parser makes them: non-negative integers unsigned, negative
// ones signed, every other number by strtod from its text, the last of
// repeated keys kept.
class ValueBuilder {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  Json& root() { return root_; }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code&) {
    open_.push_back(&add(Json::array()));
    return true;
  }
  bool on_array_end(std::size_t, error_code&) {
    open_.pop_back();
    return true;
  }
  bool on_object_begin(error_code&) {
    open_.push_back(&add(Json::object()));
    return true;
  }
  bool on_object_end(std::size_t, error_code&) {
    open_.pop_back();
    return true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    add(Json(std::move(text_)));
    text_.clear();
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_number_part(string_view s, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(int64_t i, string_view s, error_code&) {
    bool negative = (text_.empty() ? s.front() : text_.front()) == '-';
    text_.clear();
    add(negative ? Json(static_cast<Json::number_integer_t>(i))
                 : Json(static_cast<Json::number_unsigned_t>(i)));
    return true;
  }
  bool on_uint64(uint64_t u, string_view, error_code&) {
    text_.clear();
    add(Json(static_cast<Json::number_unsigned_t>(u)));
    return true;
  }
  bool on_double(double, string_view s, error_code& ec) {
    text_.append(s.data(), s.size());
    double value = std::strtod(text_.c_str(), nullptr);
    text_.clear();
    // A number past the range of double is no JSON to us, as to nlohmann.
    if (!std::isfinite(value)) {
      ec = bj::error::not_number;
      return false;
    }
    add(Json(value));
    return true;
  }
  bool on_bool(bool b, error_code&) {
    add(Json(b));
    return true;
  }
  bool on_null(error_code&) {
    add(Json(nullptr));
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  // Puts the value into the innermost open array or object (under the key
  // just read), or makes it the root; gives where it now lies. Values that
  // are still open are never moved: only the innermost one grows.
  Json& add(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return root_;
    }
    Json& container = *open_.back();
    if (container.is_array()) {
      auto& array = container.get_ref<Json::array_t&>();
      array.push_back(std::move(value));
      return array.back();
    }
    auto& object = container.get_ref<Json::object_t&>();
    auto placed = object.insert_or_assign(std::move(key_), std::move(value)).first;
    key_.clear();
    return placed->second;
  }

  Json root_;
  std::vector<Json*> open_;
  std::string key_;
  std::string text_;
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Nesting depth of the text, counted without parsing so that a deep document
// is refused before any value is built.
bool withinDepth(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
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
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

// nlohmann's own reader, for the documents Boost.JSON's refuses and it reads:
// those with an exponent past the range of int (1e-99999999999 is 0.0).
std::optional<Json> parseWithNlohmann(std::string_view bytes) {
  if (!withinDepth(bytes, kMaxJsonDepth)) return std::nullopt;
  Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !(value.is_object() || value.is_array())) return std::nullopt;
  return value;
}

// Writes values as nlohmann's writer does, to the byte, in one string that
// grows in place; what is not plain (escapes, text beyond ASCII, floats) is
// left to nlohmann's writer, which also refuses text that is not UTF-8.
class Writer {
 public:
  explicit Writer(int indent) : indent_(indent) {}

  std::string& text() { return out_; }

  void write(const Json& value, int level) {
    switch (value.type()) {
      case Json::value_t::object:
        writeObject(value.get_ref<const Json::object_t&>(), level);
        break;
      case Json::value_t::array:
        writeArray(value.get_ref<const Json::array_t&>(), level);
        break;
      case Json::value_t::string:
        writeString(value.get_ref<const std::string&>());
        break;
      case Json::value_t::boolean:
        out_ += value.get<bool>() ? "true" : "false";
        break;
      case Json::value_t::null:
        out_ += "null";
        break;
      case Json::value_t::number_integer:
        writeNumber(value.get<Json::number_integer_t>());
        break;
      case Json::value_t::number_unsigned:
        writeNumber(value.get<Json::number_unsigned_t>());
        break;
      default:
        out_ += value.dump();
        break;
    }
  }

 private:
  void writeObject(const Json::object_t& object, int level) {
    if (object.empty()) {
      out_ += "{}";
      return;
    }
    out_ += indent_ < 0 ? "{" : "{\n";
    bool first = true;
    for (const auto& [key, member] : object) {
      if (!first) out_ += indent_ < 0 ? "," : ",\n";
      first = false;
      writeIndent(level + 1);
      writeString(key);
      out_ += indent_ < 0 ? ":" : ": ";
      write(member, level + 1);
    }
    writeClose('}', level);
  }

  void writeArray(const Json::array_t& array, int level) {
    if (array.empty()) {
      out_ += "[]";
      return;
    }
    out_ += indent_ < 0 ? "[" : "[\n";
    bool first = true;
    for (const Json& item : array) {
      if (!first) out_ += indent_ < 0 ? "," : ",\n";
      first = false;
      writeIndent(level + 1);
      write(item, level + 1);
    }
    writeClose(']', level);
  }

  void writeClose(char bracket, int level) {
    if (indent_ >= 0) {
      out_ += '\n';
      writeIndent(level);
    }
    out_ += bracket;
  }

  void writeIndent(int level) {
    if (indent_ > 0) out_.append(static_cast<size_t>(indent_ * level), ' ');
  }

  void writeString(const std::string& text) {
    for (char c : text) {
      auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\') {
        out_ += Json(text).dump();
        return;
      }
    }
    out_ += '"';
    out_ += text;
    out_ += '"';
  }

  template <class Number>
  void writeNumber(Number number) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out_.append(digits, static_cast<size_t>(end - digits));
  }

  const int indent_;
  std::string out_;
};

}  // namespace

std::optional<Json> parseJson(std::string_view bytes) {
  // Skipped at the start, as nlohmann's reader does.
  if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    bytes.remove_prefix(kByteOrderMark.size());
  }
  bj::parse_options options;
  options.max_depth = kMaxJsonDepth;
  bj::basic_parser<ValueBuilder> parser(options);
  error_code ec;
  std::size_t used = parser.write_some(false, bytes.data(), bytes.size(), ec);
  if (ec == bj::error::exponent_overflow) return parseWithNlohmann(bytes);
  if (ec || used != bytes.size()) return std::nullopt;
  Json& value = parser.handler().root();
  if (!(value.is_object() || value.is_array())) return std::nullopt;
  return std::move(value);
}

std::optional<std::string> writeJson(const Json& value, JsonForm form) {
  try {
    Writer writer(form == JsonForm::Pretty ? 2 : -1);
    writer.text().reserve(256);
    writer.write(value, 0);
    return std::move(writer.text());
  } catch (const Json::exception&) {
    // Strings that are not valid UTF-8 cannot be written.
    return std::nullopt;
  }
}
