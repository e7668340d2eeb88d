#include <algorithm>
#include <charconv>

#include "python_emitter/emit_detail.h"
#include "python_emitter/print_expr.h"

namespace python_emitter {

// Writes a frozen, slotted dataclass. Non-record classes get a positional
// `__repr__` and, when ordered, ordering by (order index, fields...) so that the
// cases of one sum type order first by case and then field by field. The methods
// are plain text, identical for every target version.
void StmtWriter::class_def(const PyStmt::ClassDef& c, unsigned level) {
  const bool ordered = c.order_index.has_value();
  if (ordered && !c.is_record) line(level, "@total_ordering");
  indent(level);
  out += "@dataclass(frozen=True, slots=True";
  if (!c.is_record)
    out += ", repr=False";
  else if (ordered)
    out += ", order=True";
  out += ")\n";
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
  if (c.is_record) {
    // A class needs at least one line in its body.
    if (paired == 0) line(level + 1, "pass");
    return;
  }

  line(level + 1, "def __repr__(self):");
  indent(level + 2);
  if (c.field_names.empty()) {
    out += "return ";
    append_string_literal(out, c.name);
  } else {
    out += "return f\"";
    out += c.name;
    out += '(';
    for (std::size_t i = 0; i < c.field_names.size(); ++i) {
      if (i > 0) out += ", ";
      out += "{self.";
      out += c.field_names[i];
      out += "!r}";
    }
    out += ")\"";
  }
  out += '\n';
  if (!ordered) return;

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

}  // namespace python_emitter
