// A small JSON value with insertion-ordered objects: the one result type that
// every command fills, printed either as JSON or as aligned text.
#ifndef QEL900_CLI_JSON_H
#define QEL900_CLI_JSON_H

#include <string>
#include <utility>
#include <vector>

namespace qel900cli {

class Json {
 public:
  enum class Kind { Null, Bool, Int, Real, String, Array, Object };

  Json() = default;
  Json(bool value) : kind_(Kind::Bool), bool_(value) {}
  Json(int value) : kind_(Kind::Int), int_(value) {}
  Json(long value) : kind_(Kind::Int), int_(value) {}
  Json(long long value) : kind_(Kind::Int), int_(value) {}
  Json(double value) : kind_(Kind::Real), real_(value) {}
  Json(std::string value) : kind_(Kind::String), string_(std::move(value)) {}
  Json(const char* value) : kind_(Kind::String), string_(value) {}

  static Json array();
  static Json object();

  // Sets a member of an object; a key that exists keeps its place.
  Json& set(const std::string& key, Json value);
  Json& push(Json value);

  Kind kind() const { return kind_; }
  bool isScalar() const { return kind_ != Kind::Array && kind_ != Kind::Object; }
  bool asBool() const { return bool_; }
  long long asInt() const { return int_; }
  double asReal() const { return real_; }
  const std::string& asString() const { return string_; }
  const std::vector<Json>& items() const { return items_; }
  const std::vector<std::pair<std::string, Json>>& members() const { return members_; }
  const Json* find(const std::string& key) const;

  // Compact JSON text. Non-finite reals become null, which JSON can carry.
  std::string dump() const;

 private:
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  long long int_ = 0;
  double real_ = 0.0;
  std::string string_;
  std::vector<Json> items_;
  std::vector<std::pair<std::string, Json>> members_;
};

// The shortest decimal text that reads back as the same double.
std::string formatRoundTrip(double value);

}  // namespace qel900cli

#endif
