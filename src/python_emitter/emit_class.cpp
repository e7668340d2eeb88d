#include <algorithm>
#include <charconv>

#include "python_emitter/emit_detail.h"
#include "python_emitter/print_expr.h"

namespace python_emitter {

// Writes a frozen, slotted dataclass. Non-record classes get a positional
// `__repr__` and, when ordered, ordering by (order index, fields...) so that the
// cases of one sum type order first by case and then field by field. The methods
// are plain text, identical for every target version.
// "class Name:" and the annotated fields, one a line.
void StmtWriter::class_head_and_fields(const PyStmt::ClassDef& c, unsigned level) {
  indent(level);
  out += "class ";
  out += c.name;
  out += ":\n";
  const std::size_t paired = std::min(c.field_names.size(), c.field_types.size());
  for (std::size_t i = 0; i < paired; ++i) {
    indent(level + 1);
    out += c.field_names[i];
    out += ": ";
    out += c.field_types[i];
    out += '\n';
  }
}

void StmtWriter::class_def(const PyStmt::ClassDef& c, unsigned level) {
  if (c.deep) {
    deep_class_def(c, level);
    return;
  }
  const bool ordered = c.order_index.has_value();
  if (ordered && !c.is_record) line(level, "@total_ordering");
  indent(level);
  const bool own_repr = !c.is_record || !c.shown_name.empty() || !c.shown_fields.empty();
  out += "@dataclass(frozen=True, slots=True";
  if (c.is_record && ordered) out += ", order=True";
  if (own_repr) out += ", repr=False";
  out += ")\n";
  class_head_and_fields(c, level);
  if (c.is_record && !own_repr) {
    // A class needs at least one line in its body.
    if (std::min(c.field_names.size(), c.field_types.size()) == 0) line(level + 1, "pass");
    return;
  }

  // Records print as the dataclass would, `Point(x=1, y=2.0)`, the other
  // classes positionally, `Circle(2.5)` or `Empty`; with the source names.
  const std::string& shown = c.shown_name.empty() ? c.name : c.shown_name;
  const bool labelled = c.is_record || !c.shown_fields.empty();
  line(level + 1, "def __repr__(self):");
  indent(level + 2);
  if (c.field_names.empty() && !labelled) {
    out += "return ";
    append_string_literal(out, shown);
  } else {
    out += "return f\"";
    out += shown;
    out += '(';
    for (std::size_t i = 0; i < c.field_names.size(); ++i) {
      if (i > 0) out += ", ";
      if (labelled) {
        out += i < c.shown_fields.size() ? c.shown_fields[i] : c.field_names[i];
        out += '=';
      }
      out += "{self.";
      out += c.field_names[i];
      out += "!r}";
    }
    out += ")\"";
  }
  out += '\n';
  if (!ordered || c.is_record) return;

  line(level + 1, "def __lt__(self, other):");
  line(level + 2, "return self._ov_order_key() < other._ov_order_key()");
  line(level + 1, "def _ov_order_key(self):");
  indent(level + 2);
  out += "return (";
  char digits[24];
  auto res = std::to_chars(digits, digits + sizeof digits, *c.order_index);
  out.append(digits, res.ptr);
  for (const std::string& field : c.field_names) {
    out += ", self.";
    out += field;
  }
  if (c.field_names.empty()) out += ',';
  out += ")\n";
}

// A class of a recursive type takes its methods from the runtime's walks; it
// carries what they need: the names it prints with and, when ordered, its
// rank among the cases of its type.
void StmtWriter::deep_class_def(const PyStmt::ClassDef& c, unsigned level) {
  line(level, "@dataclass(frozen=True, slots=True, eq=False, repr=False)");
  class_head_and_fields(c, level);
  indent(level + 1);
  out += "_ov_shown = ";
  append_string_literal(out, c.shown_name.empty() ? c.name : c.shown_name);
  out += '\n';
  indent(level + 1);
  out += "_ov_labels = ";
  if (c.is_record) {
    out += '(';
    for (std::size_t i = 0; i < c.field_names.size(); ++i) {
      if (i > 0) out += ", ";
      append_string_literal(out, i < c.shown_fields.size() ? c.shown_fields[i] : c.field_names[i]);
    }
    out += c.field_names.size() == 1 ? ",)\n" : ")\n";
  } else {
    out += "None\n";
  }
  line(level + 1, "__eq__ = _ov_deep_eq");
  line(level + 1, "__hash__ = _ov_deep_hash");
  line(level + 1, "__repr__ = _ov_deep_repr");
  if (!c.order_index) return;
  indent(level + 1);
  out += "_ov_rank = ";
  char digits[24];
  auto res = std::to_chars(digits, digits + sizeof digits, *c.order_index);
  out.append(digits, res.ptr);
  out += '\n';
  // Records order field by field with each operator, as the dataclass does;
  // the cases of a sum type derive the others from `<`.
  line(level + 1, "__lt__ = _ov_deep_lt");
  line(level + 1, c.is_record ? "__le__ = _ov_deep_le" : "__le__ = _ov_deep_le_lt");
  line(level + 1, c.is_record ? "__gt__ = _ov_deep_gt" : "__gt__ = _ov_deep_gt_lt");
  line(level + 1, c.is_record ? "__ge__ = _ov_deep_ge" : "__ge__ = _ov_deep_ge_lt");
}

}  // namespace python_emitter
