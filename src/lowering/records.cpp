// Record classes and record updates.
//
// Record classes take their fields positionally in declaration order, so an
// update `{ r with a.b = v }` rebuilds each touched level from the old
// record's fields, read through one temporary that holds the base. The
// record of a level is told by its updated fields; when each of them is
// declared by several records, the level is rebuilt with
// `dataclasses.replace`, which needs no class name.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lowering/lowerer.h"
#include "lowering/value_steps.h"
#include "support/result.h"

namespace lowering {

using namespace parser::ast;

namespace {

using Updates = std::vector<std::pair<std::vector<std::string>, PyExpr>>;

// The record that one level of an update rebuilds, found from a field that
// exactly one record declares; nullopt when every updated field is shared by
// several records, so that the fields alone do not tell the record.
std::optional<std::string> level_owner(Lowerer& L, const Updates& updates) {
  for (const auto& [path, value] : updates) {
    if (path.empty()) support::invariant_failure("non-empty update path");
    if (auto owner = L.sole_owner(path.front())) return owner;
  }
  return std::nullopt;
}

PyExpr rebuild_level(Lowerer& L, PyExpr source, Updates updates);

// `dataclasses.replace(source, f=...)`: a record rebuilt without naming its
// class, for a level whose fields several records declare.
PyExpr replace_level(Lowerer& L, PyExpr source, Updates updates) {
  L.imports.insert("dataclasses");
  std::vector<std::string> order;
  for (const auto& [path, value] : updates) {
    if (std::find(order.begin(), order.end(), path.front()) == order.end()) {
      order.push_back(path.front());
    }
  }
  std::vector<std::pair<std::string, PyExpr>> kwargs;
  for (const std::string& f : order) {
    std::optional<PyExpr> whole;
    Updates deeper;
    for (auto& [path, value] : updates) {
      if (path.front() != f) continue;
      if (path.size() == 1) {
        if (!whole) whole = std::move(value);
      } else {
        deeper.emplace_back(std::vector<std::string>(path.begin() + 1, path.end()),
                            std::move(value));
      }
    }
    if (whole) {
      kwargs.emplace_back(py_field_name(f), std::move(*whole));
      continue;
    }
    PyExpr attr = PyExpr::Attribute{std::make_unique<PyExpr>(python_emitter::deep_copy(source)),
                                    py_field_name(f)};
    kwargs.emplace_back(py_field_name(f), rebuild_level(L, std::move(attr), std::move(deeper)));
  }
  std::vector<PyExpr> args;
  args.push_back(std::move(source));
  PyExpr callee =
      PyExpr::Attribute{std::make_unique<PyExpr>(PyExpr::Name{"dataclasses"}), "replace"};
  return PyExpr::CallKw{std::make_unique<PyExpr>(std::move(callee)), std::move(args),
                        std::move(kwargs)};
}

PyExpr rebuild_level(Lowerer& L, PyExpr source, Updates updates) {
  if (auto owner = level_owner(L, updates)) {
    return L.build_record_update(*owner, std::move(source), std::move(updates));
  }
  return replace_level(L, std::move(source), std::move(updates));
}

// Appends to `out` the updates of `group` (indices into `paths`, each path
// longer than `depth`) in the order `rebuild_level` computes their values;
// an update that a whole-field update of its level overrides is not
// computed at all and is left out.
void computed_order(Lowerer& L, const std::vector<const std::vector<std::string>*>& paths,
                    const std::vector<std::size_t>& group, std::size_t depth,
                    std::vector<std::size_t>& out) {
  std::vector<std::string> order;
  for (std::size_t i : group) {
    if (auto owner = L.sole_owner((*paths[i])[depth])) {
      if (const std::vector<std::string>* fields = L.fields_of_record(*owner)) order = *fields;
      break;
    }
  }
  if (order.empty()) {
    // A level rebuilt by `dataclasses.replace` takes its fields as written.
    for (std::size_t i : group) {
      const std::string& f = (*paths[i])[depth];
      if (std::find(order.begin(), order.end(), f) == order.end()) order.push_back(f);
    }
  }
  for (const std::string& f : order) {
    std::vector<std::size_t> deeper;
    std::optional<std::size_t> whole;
    for (std::size_t i : group) {
      if ((*paths[i])[depth] != f) continue;
      if (paths[i]->size() == depth + 1) {
        if (!whole) whole = i;
      } else {
        deeper.push_back(i);
      }
    }
    if (whole) {
      out.push_back(*whole);
    } else if (!deeper.empty()) {
      computed_order(L, paths, deeper, depth + 1, out);
    }
  }
}

}  // namespace

void Lowerer::stage_in_written_order(std::vector<PyExpr>& values,
                                     const std::vector<std::size_t>& computed, Stmts& out) {
  auto free = [this](const PyExpr& v) { return value_steps::neither_acts_nor_fails(*this, v); };
  std::size_t last = 0;
  std::size_t placed = 0;
  bool in_order = true;
  for (std::size_t i : computed) {
    if (free(values[i])) continue;
    ++placed;
    if (placed > 1 && i < last) in_order = false;
    last = i;
  }
  const std::size_t effects = static_cast<std::size_t>(
      std::count_if(values.begin(), values.end(), [&](const PyExpr& v) { return !free(v); }));
  // Every value the record computes is in written order, and none is left
  // out: the call computes them as written.
  if (in_order && placed == effects) return;
  for (PyExpr& v : values)
    if (!free(v)) v = hoist_tmp(std::move(v), out);
}

unsigned Lowerer::records_declaring(const std::string& field) {
  if (!field_declarer_counts_ready) {
    for (const auto& [record, fields] : record_fields) {
      for (const std::string& f : fields) ++field_declarer_counts[f];
    }
    field_declarer_counts_ready = true;
  }
  auto it = field_declarer_counts.find(field);
  unsigned n = it == field_declarer_counts.end() ? 0 : std::min(it->second, 2u);
  if (!carried_records || n == 2) return n;
  auto [carried, fresh] = carried_declarer_counts.try_emplace(field, 0);
  if (fresh) {
    // A carried key that an import or the module itself holds is theirs.
    carried->second = static_cast<unsigned>(
        carried_records
            ->keys_declaring(field, 2 - n,
                             [this](const std::string& key) { return record_fields.contains(key); })
            .size());
  }
  return n + carried->second;
}

std::optional<std::string> Lowerer::sole_owner(const std::string& field) {
  if (records_declaring(field) != 1) return std::nullopt;
  auto owner = field_owners.find(field);
  if (owner != field_owners.end()) return owner->second;
  if (carried_records) return carried_records->field_owner(field);
  return std::nullopt;
}

const std::vector<std::string>* Lowerer::fields_of_record(const std::string& record) {
  if (auto it = record_fields.find(record); it != record_fields.end()) return &it->second;
  if (!carried_records) return nullptr;
  if (auto it = carried_fields_read.find(record); it != carried_fields_read.end())
    return &it->second;
  auto fields = carried_records->fields(record);
  if (!fields) return nullptr;
  return &carried_fields_read.emplace(record, std::move(*fields)).first->second;
}

const NameSet& Lowerer::imported_ctor_classes(const std::string& module) {
  auto [it, inserted] = imported_ctor_classes_.try_emplace(module);
  if (!inserted) return it->second;
  const std::string prefix = module + ".";
  auto add = [&](const std::string& key) {
    if (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0)
      it->second.insert(py_ctor_name(std::string_view(key).substr(prefix.size())));
  };
  for (const auto& [key, arity] : arities) add(key);
  for (const std::string& key : imported_nullary_ctors) add(key);
  return it->second;
}

std::string Lowerer::record_class_name(std::string_view record) {
  if (auto dot = record.find('.'); dot != std::string_view::npos) {
    std::string module(record.substr(0, dot));
    if (imported_modules.contains(module) ||
        (carried_records && carried_records->carries_from(module))) {
      // Spelled as its own module spells it: apart from that module's
      // constructors of the same name.
      std::string_view tail = record.substr(dot + 1);
      std::string cls = tail == "Exception" ? py_record_class(tail) : py_plain_record_class(tail);
      const NameSet& ctor_classes = imported_ctor_classes(module);
      while (ctor_classes.contains(cls)) cls += '_';
      return py_module_ref(module) + "." + cls;
    }
  }
  return py_record_class(record);
}

LowerResult<Lowered> Lowerer::lower_record_update(const Expr& base,
                                                  const std::vector<FieldUpdate>& updates,
                                                  const Locals& locals) {
  ORVEL_LTRY(lowered_base, lower_value(base, locals));
  Stmts pre = std::move(lowered_base.stmts);
  std::string tmp = fresh_tmp();
  pre.push_back(PyStmt::Assign{tmp, std::move(lowered_base.value)});

  value_steps::OperandOrder ops(*this);
  for (const FieldUpdate& u : updates) {
    ORVEL_LTRY(value, lower_value(u.value, locals));
    value.value = share_if_async(u.value, std::move(value.value));
    ops.add(std::move(value));
  }
  for (auto& s : ops.stmts) pre.push_back(std::move(s));
  std::vector<const std::vector<std::string>*> paths;
  std::vector<std::size_t> all(updates.size());
  for (std::size_t i = 0; i < updates.size(); ++i) {
    if (updates[i].path.empty()) support::invariant_failure("non-empty update path");
    paths.push_back(&updates[i].path);
    all[i] = i;
  }
  std::vector<std::size_t> computed;
  computed.reserve(updates.size());
  computed_order(*this, paths, all, 0, computed);
  stage_in_written_order(ops.values, computed, pre);
  std::vector<std::pair<std::vector<std::string>, PyExpr>> kept;
  kept.reserve(updates.size());
  for (std::size_t i = 0; i < updates.size(); ++i)
    kept.emplace_back(updates[i].path, std::move(ops.values[i]));
  if (kept.empty()) support::invariant_failure("non-empty update path");
  PyExpr value = rebuild_level(*this, PyExpr::Name{tmp}, std::move(kept));
  return Lowered{std::move(pre), std::move(value)};
}

PyExpr Lowerer::build_record_update(
    std::string_view record, PyExpr source,
    std::vector<std::pair<std::vector<std::string>, PyExpr>> updates) {
  const std::vector<std::string>* known = fields_of_record(std::string(record));
  if (!known) support::invariant_failure("a record update names a record with known fields");
  // Copied: building a nested level may look up other records.
  std::vector<std::string> fields = *known;
  std::string cls = record_class_name(record);

  std::vector<PyExpr> args;
  args.reserve(fields.size());
  for (const std::string& f : fields) {
    PyExpr attr = PyExpr::Attribute{std::make_unique<PyExpr>(python_emitter::deep_copy(source)),
                                    py_field_name(f)};
    std::vector<std::size_t> group;
    for (std::size_t i = 0; i < updates.size(); ++i) {
      if (updates[i].first.empty()) support::invariant_failure("non-empty update path");
      if (updates[i].first.front() == f) group.push_back(i);
    }
    if (group.empty()) {
      args.push_back(std::move(attr));
      continue;
    }
    std::optional<std::size_t> whole;
    for (std::size_t i : group) {
      if (updates[i].first.size() == 1) {
        whole = i;
        break;
      }
    }
    if (whole) {
      // A field set outright wins over deeper updates of it, whose statements
      // have already run.
      args.push_back(std::move(updates[*whole].second));
      continue;
    }
    std::vector<std::pair<std::vector<std::string>, PyExpr>> deeper;
    deeper.reserve(group.size());
    for (std::size_t i : group) {
      std::vector<std::string> rest(updates[i].first.begin() + 1, updates[i].first.end());
      deeper.emplace_back(std::move(rest), std::move(updates[i].second));
    }
    args.push_back(rebuild_level(*this, std::move(attr), std::move(deeper)));
  }
  return PyExpr::Call{std::make_unique<PyExpr>(PyExpr::Name{std::move(cls)}), std::move(args)};
}

}  // namespace lowering
