#include "Platform/Json.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/src.hpp>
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
      ec = bj::error::exponent_overflow;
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
  if (ec || used != bytes.size()) return std::nullopt;
  Json& value = parser.handler().root();
  if (!(value.is_object() || value.is_array())) return std::nullopt;
  return std::move(value);
}

std::optional<std::string> writeJson(const Json& value, JsonForm form) {
  try {
    return value.dump(form == JsonForm::Pretty ? 2 : -1);
  } catch (const Json::exception&) {
    // Strings that are not valid UTF-8 cannot be written.
    return std::nullopt;
  }
}
