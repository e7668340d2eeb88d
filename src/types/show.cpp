#include "types/show.h"

#include <cstdlib>

#include "support/overloaded.h"

namespace types {

std::string var_name(std::size_t n) {
  std::string name = "'";
  name += static_cast<char>('a' + n % 26);
  if (n >= 26) name += std::to_string(n / 26);
  return name;
}

namespace {

const std::string& name_for(std::unordered_map<uint32_t, std::string>& names, uint32_t id) {
  auto it = names.find(id);
  if (it != names.end()) return it->second;
  std::size_t n = names.size();
  return names.emplace(id, var_name(n)).first->second;
}

}  // namespace

std::string show_unit(const Atom& atom, int32_t exponent, Namer& namer) {
  std::string text;
  if (const Atom::Base* b = atom.as_base()) {
    text = b->name;
  } else {
    text = name_for(namer.unit_vars, atom.as_var()->id);
  }
  // |INT32_MIN| does not fit an int32, so widen before taking the magnitude.
  int64_t mag = std::llabs(static_cast<int64_t>(exponent));
  if (mag != 1) text += "^" + std::to_string(mag);
  return text;
}

void show_numeric(const char* base, const Unit& unit, Namer& namer, std::string& out) {
  out += base;
  if (unit.factors.empty()) return;
  std::string num;
  std::string den;
  for (const auto& [atom, e] : unit.factors) {
    std::string& side = e > 0 ? num : den;
    if (!side.empty()) side += ' ';
    side += show_unit(atom, e, namer);
  }
  out += '<';
  out += num.empty() ? "1" : num;
  if (!den.empty()) {
    out += '/';
    out += den;
  }
  out += '>';
}

void show_into(const Ty& t, Namer& namer, std::string& out, bool arg_pos) {
  std::visit(support::overloaded{
                 [&](const Ty::Int& x) { show_numeric("int", x.unit, namer, out); },
                 [&](const Ty::Num& x) { show_numeric("int", x.unit, namer, out); },
                 [&](const Ty::Float& x) { show_numeric("float", x.unit, namer, out); },
                 [&](const Ty::Bool&) { out += "bool"; },
                 [&](const Ty::Str&) { out += "string"; },
                 [&](const Ty::Unit&) { out += "unit"; },
                 [&](const Ty::Var& x) { out += name_for(namer.type_vars, x.id); },
                 [&](const Ty::Fun& f) {
                   if (arg_pos) out += '(';
                   show_into(f.param, namer, out, true);
                   if (f.effect.labels.empty()) {
                     out += " -> ";
                   } else {
                     out += " ->{";
                     out += Effect::show_labels(f.effect);
                     out += "} ";
                   }
                   show_into(f.result, namer, out, false);
                   if (arg_pos) out += ')';
                 },
                 [&](const Ty::Con& c) {
                   if (c.args.empty()) {
                     out += c.name;
                     return;
                   }
                   if (arg_pos) out += '(';
                   out += c.name;
                   for (const Ty& a : c.args) {
                     out += ' ';
                     show_into(a, namer, out, true);
                   }
                   if (arg_pos) out += ')';
                 },
                 [&](const Ty::Tuple& tu) {
                   out += '(';
                   for (std::size_t i = 0; i < tu.items.size(); ++i) {
                     if (i) out += ", ";
                     show_into(tu.items[i], namer, out, false);
                   }
                   out += ')';
                 },
             },
             t.node());
}

std::string show(const Ty& t) {
  Namer namer;
  std::string out;
  show_into(t, namer, out, false);
  return out;
}

}  // namespace types
