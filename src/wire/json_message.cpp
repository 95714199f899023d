#include "wire/json_message.h"

#include <unordered_set>
#include <vector>

namespace lumora {

namespace {

// Builds the document from parser events. Duplicated member names keep their
// first value: the later value is parsed (so the text must still be valid) and
// dropped. Members are appended without the container's linear name lookup, so
// an object with very many members costs linear time.
class TJsonBuilder : public nlohmann::json_sax<TJson> {
 public:
  TJson root;

  bool null() override { return Value(TJson(nullptr)); }
  bool boolean(bool v) override { return Value(TJson(v)); }
  bool number_integer(number_integer_t v) override { return Value(TJson(v)); }
  bool number_unsigned(number_unsigned_t v) override { return Value(TJson(v)); }
  bool number_float(number_float_t v, const string_t&) override { return Value(TJson(v)); }
  bool string(string_t& v) override { return Value(TJson(std::move(v))); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return Open(TJson::object()); }
  bool start_array(std::size_t) override { return Open(TJson::array()); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }

  bool key(string_t& name) override {
    if (skip_ > 0) return true;
    if (!names_.back().insert(name).second) {
      drop_next_ = true;
      return true;
    }
    key_ = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  using TMembers = std::vector<std::pair<const std::string, TJson>>;

  bool Value(TJson&& v) {
    if (skip_ > 0) return true;
    if (drop_next_) {
      drop_next_ = false;
      return true;
    }
    Place(std::move(v));
    return true;
  }

  bool Open(TJson&& v) {
    if (stack_.size() + static_cast<size_t>(skip_) >= kMaxJsonDepth) return false;
    if (skip_ > 0 || drop_next_) {
      drop_next_ = false;
      ++skip_;
      return true;
    }
    bool is_object = v.is_object();
    stack_.push_back(Place(std::move(v)));
    names_.emplace_back();
    if (!is_object) names_.back().clear();
    return true;
  }

  bool Close() {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    stack_.pop_back();
    names_.pop_back();
    return true;
  }

  // Puts a value into the open container (or makes it the root). The pointer
  // stays valid while the value is open: its parent gets no new member until
  // it is closed.
  TJson* Place(TJson&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    TJson* top = stack_.back();
    if (top->is_array()) {
      top->push_back(std::move(v));
      return &top->back();
    }
    auto& members = static_cast<TMembers&>(top->get_ref<TJson::object_t&>());
    members.emplace_back(std::move(key_), std::move(v));
    return &members.back().second;
  }

  std::vector<TJson*> stack_;
  std::vector<std::unordered_set<std::string>> names_;
  std::string key_;
  int skip_ = 0;
  bool drop_next_ = false;
};

}  // namespace

std::optional<TJson> ParseJson(const std::string& text) {
  TJsonBuilder builder;
  bool ok = false;
  try {
    ok = TJson::sax_parse(text, &builder, TJson::input_format_t::json, true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  return std::move(builder.root);
}

std::optional<TJson> ParseJsonObject(const std::string& text) {
  std::optional<TJson> value = ParseJson(text);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

}  // namespace lumora
