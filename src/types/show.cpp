/*
 * Turns checked types into text with one recursive walk that appends to a single string. The namer
 * passed down the walk remembers which variables were met, so a name depends on the order of
 * printing, and two types printed with the same namer agree on their names. The bounded printers
 * set a size on the namer at which the walk gives up, then trim the result; the full printer
 * leaves that size at its default.
 */
#include "types/show.h"

#include <cstdlib>

#include "support/overloaded.h"

namespace types {

namespace {

// Position 53 gives `'b2`: 53 % 26 is 1, the letter b, and 53 / 26 is 2.
void append_var_name(std::size_t n, std::string& out) {
  out += '\'';
  out += static_cast<char>('a' + n % 26);
  if (n >= 26) out += std::to_string(n / 26);
}

// Appends the name of variable `id`, naming it next when first met.
void append_name_for(std::vector<uint32_t>& names, uint32_t id, std::string& out) {
  std::size_t n = 0;
  while (n < names.size() && names[n] != id) ++n;
  // After a miss `n` equals the old size, which is the index the new id takes, so the name below
  // is right in both cases.
  if (n == names.size()) names.push_back(id);
  append_var_name(n, out);
}

}  // namespace

std::string var_name(std::size_t n) {
  std::string name;
  append_var_name(n, name);
  return name;
}

// The sign of the exponent is dropped here; `show_numeric` has already shown it by choosing the
// side of the slash.
void show_unit(const Atom& atom, int32_t exponent, Namer& namer, std::string& out) {
  if (const Atom::Base* b = atom.as_base()) {
    out += b->name;
  } else {
    append_name_for(namer.unit_vars, atom.as_var()->id, out);
  }
  // |INT32_MIN| does not fit an int32, so widen before taking the magnitude.
  int64_t mag = std::llabs(static_cast<int64_t>(exponent));
  if (mag != 1) {
    out += '^';
    out += std::to_string(mag);
  }
}

void show_numeric(const char* base, const Unit& unit, Namer& namer, std::string& out) {
  out += base;
  if (unit.factors.empty()) return;
  std::string num;
  std::string den;
  // Factors m with 1 and s with -2 give `<m/s^2>`; s with -1 alone gives `<1/s>`. Variables are
  // named in factor order, not reading order: a first variable below the slash and a second above
  // it print as `<'b/'a>`.
  for (const auto& [atom, e] : unit.factors) {
    std::string& side = e > 0 ? num : den;
    if (!side.empty()) side += ' ';
    show_unit(atom, e, namer, side);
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
  // Tested only on entering a type, so the text can pass the limit by the piece being written and
  // by the closing brackets of the levels around it.
  if (out.size() >= namer.stop_at) {
    namer.stopped = true;
    return;
  }
  std::visit(support::overloaded{
                 [&](const Ty::Int& x) { show_numeric("int", x.unit, namer, out); },
                 [&](const Ty::Num& x) { show_numeric("int", x.unit, namer, out); },
                 [&](const Ty::Float& x) { show_numeric("float", x.unit, namer, out); },
                 [&](const Ty::Bool&) { out += "bool"; },
                 [&](const Ty::Str&) { out += "string"; },
                 [&](const Ty::Unit&) { out += "unit"; },
                 [&](const Ty::Var& x) { append_name_for(namer.type_vars, x.id, out); },
                 [&](const Ty::Fun& f) {
                   if (arg_pos) out += '(';
                   // The arrow groups to the right, so only a function in parameter position needs
                   // parentheses: `(int -> bool) -> string`, but `int -> bool -> string`.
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
                   // A name without arguments is never wrapped, even as an argument itself.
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
                   // A tuple brings its own parentheses, so `arg_pos` plays no part and its items
                   // are printed as if at the top.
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

namespace {

constexpr std::string_view kEllipsis = "\u2026";

// Prints `t` into `out` (empty) with `namer`, cut to kShowLimit bytes.
void show_bounded(const Ty& t, Namer& namer, std::string& out) {
  // One byte past the limit tells a text of exactly kShowLimit bytes from a
  // longer one.
  namer.stop_at = kShowLimit + 1;
  // `show_pair` passes the same namer twice; a flag left over from a cut first text would mark a
  // short second one as cut too.
  namer.stopped = false;
  show_into(t, namer, out, false);
  if (out.size() <= kShowLimit && !namer.stopped) return;
  // `out[cut]` is the first byte to go. If a two-byte character fills bytes 999 and 1000, the cut
  // moves back to 999 and the whole character goes.
  std::size_t cut = kShowLimit;
  // Not inside a UTF-8 sequence (a declared type's name may hold one).
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  out += kEllipsis;
}

}  // namespace

std::string show(const Ty& t) {
  Namer namer;
  std::string out;
  show_bounded(t, namer, out);
  return out;
}

bool is_cut_text(std::string_view text) { return text.ends_with(kEllipsis); }

std::string show_in_full(const Ty& t) {
  // The default `stop_at` is the largest size there is, so the walk is not stopped early.
  Namer namer;
  std::string out;
  show_into(t, namer, out, false);
  return out;
}

std::pair<std::string, std::string> show_pair(const Ty& a, const Ty& b) {
  // If the first type names variables 7 and 9 as `'a` and `'b`, a second one holding 9 and 4
  // prints `'b` and `'c`. Each text has a string of its own, so the limit applies to each
  // separately.
  Namer namer;
  std::pair<std::string, std::string> out;
  show_bounded(a, namer, out.first);
  show_bounded(b, namer, out.second);
  return out;
}

}  // namespace types
