#include "runtime/runtime_classes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "runtime/singleton.h"

namespace runtime {

using python_emitter::PyExpr;
using python_emitter::PyStmt;

namespace {

struct Field {
  std::string_view name;
  std::string_view annotation;
};

// One runtime class. `order_index` is the rank of the class among the cases of
// its type when that type is compared; `_Exception` is never compared.
struct RuntimeClass {
  std::string_view name;
  std::array<Field, 2> fields;
  std::size_t field_count;
  std::optional<std::uint64_t> order_index;
  // The source name of a class spelled apart from it: a value prints with it,
  // and a `labelled` one (the exception record) with its field names, as a
  // record does.
  std::string_view shown_name;
  bool labelled;
};

// Under ordering every `None_` sorts before every `Some`, every `Ok` before
// every `Error`; values of one class compare field by field.
constexpr RuntimeClass kSome{"Some", {{{"_0", "object"}}}, 1, 1, {}, false};
constexpr RuntimeClass kNone{"None_", {}, 0, 0, "None", false};
constexpr RuntimeClass kOk{"Ok", {{{"_0", "object"}}}, 1, 0, {}, false};
constexpr RuntimeClass kError{"Error", {{{"_0", "object"}}}, 1, 1, {}, false};
constexpr RuntimeClass kException{
    "_Exception", {{{"errorKind", "str"}, {"errorMessage", "str"}}}, 2, std::nullopt, "Exception",
    true};

PyStmt class_def(const RuntimeClass& c, bool ordered) {
  PyStmt::ClassDef def;
  def.name = std::string(c.name);
  for (std::size_t i = 0; i < c.field_count; ++i) {
    def.field_names.emplace_back(c.fields[i].name);
    def.field_types.emplace_back(c.fields[i].annotation);
  }
  if (ordered) def.order_index = c.order_index;
  def.is_record = false;
  def.shown_name = std::string(c.shown_name);
  if (c.labelled)
    for (std::size_t i = 0; i < c.field_count; ++i) def.shown_fields.emplace_back(c.fields[i].name);
  return PyStmt{std::move(def)};
}

void append(std::vector<PyStmt>& out, std::vector<PyStmt> more) {
  for (PyStmt& s : more) out.push_back(std::move(s));
}

}  // namespace

std::vector<PyStmt> result_prelude(bool ordered) {
  std::vector<PyStmt> out;
  out.push_back(class_def(kOk, ordered));
  out.push_back(class_def(kError, ordered));
  return out;
}

std::vector<PyStmt> option_prelude(bool ordered, bool singleton) {
  std::vector<PyStmt> out;
  out.push_back(class_def(kSome, ordered));
  out.push_back(class_def(kNone, ordered));
  if (singleton) out.push_back(singleton_assign(kNone.name));
  return out;
}

std::vector<PyStmt> exception_prelude() {
  std::vector<PyStmt> out;
  out.push_back(class_def(kException, false));
  // `Encode.auto` writes an exception as the record it is: the mark that a
  // generated record class printed by a repr of its own carries.
  out.push_back(PyStmt::Assign{std::string(kException.name) + "._ov_json_keys", PyExpr::Dict{}});
  return out;
}

std::vector<PyStmt> runtime_module() {
  std::vector<PyStmt> out = result_prelude(true);
  append(out, option_prelude(true, true));
  append(out, exception_prelude());
  return out;
}

}  // namespace runtime
