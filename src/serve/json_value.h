// A small JSON reader for the messages clients send, and the string escape for those we send.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::serve {

/// One parsed JSON value. Numbers are kept as doubles (client ids fit: up to 2^53).
struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;

  /// The member `name` of an object; nullptr when this is no object or it has none.
  const JsonValue* Find(const std::string& name) const;
  /// The value as a whole number in 0 .. 2^32 − 1 (a channel or subscription id); nothing when
  /// it is not one.
  std::optional<std::uint32_t> AsId() const;
};

/// Parses `text` as one JSON value (whitespace around it allowed); nothing when it is not
/// JSON, with the reason in `error` ("expected ':' at byte 12"). Nesting deeper than 64 levels
/// is refused.
std::optional<JsonValue> ParseJson(std::string_view text, std::string& error);

/// Appends `text` to `out` as a JSON string, quotes included.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace tolvane::serve
