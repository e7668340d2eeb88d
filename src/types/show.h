#pragma once
// The one printer of checked types, in the notation of the source language:
// `int -> string ->{io} unit`, `float<m/s^2>`, `Option (List 'a)`, `(int, bool)`.
// Its output is a contract (messages, hover texts and the float-span rule of
// the pipeline read it). Each call names type and unit variables afresh.
// A type shares its parts, so its text may be exponentially longer than the
// type: a text is cut after kShowLimit bytes and ends with "…" then, and
// printing stops there.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "types/ty.h"

namespace types {

// The naming state of one printing: type and unit variables count separately,
// each list in order of first appearance (a variable's name is `var_name` of
// its position). A printed type names few variables, so a list serves.
struct Namer {
  std::vector<uint32_t> type_vars;
  std::vector<uint32_t> unit_vars;
  // show_into writes nothing more once the output reaches this size, and
  // notes that it stopped.
  std::size_t stop_at = SIZE_MAX;
  bool stopped = false;
};

// The longest text of a type, in bytes, before the "…" that ends a cut one.
constexpr std::size_t kShowLimit = 1000;

// `'a` .. `'z`, then `'a1` .. `'z1`, `'a2`, ... for the n-th name (from 0).
std::string var_name(std::size_t n);

// Prints one type with a fresh Namer.
std::string show(const Ty& t);

// Whether a text that `show` made was cut (it ends with the ellipsis).
bool is_cut_text(std::string_view text);

// The whole text of `t`, however long: for a name that must tell every type
// apart (a named codec's key); its caller bounds the size of the type.
std::string show_in_full(const Ty& t);

// Prints two types of one message with one Namer, so that a variable has one
// name in both and distinct variables never share a name.
std::pair<std::string, std::string> show_pair(const Ty& a, const Ty& b);

// Appends the text of `t`; `arg_pos` asks for parentheses around a function
// type or an applied named type. Stops at `namer.stop_at` (see Namer).
void show_into(const Ty& t, Namer& namer, std::string& out, bool arg_pos);

// "int" or "float" followed by the unit in angle brackets when it has factors.
void show_numeric(const char* base, const Unit& unit, Namer& namer, std::string& out);

// Appends the text of one factor: its name, then "^" and |exponent| when that
// is not 1.
void show_unit(const Atom& atom, int32_t exponent, Namer& namer, std::string& out);

}  // namespace types
