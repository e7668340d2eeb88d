/*
 * Renders a codec tree as a single line of text by walking it depth first. The entry point creates
 * one string, and two mutually recursive helpers append to it by reference, so text comes out in
 * visiting order. A reference prints its name without being looked up, so a recursive type that
 * loops through references still gives finite output.
 */
#include "types/codec.h"

#include "support/overloaded.h"

namespace types {

namespace {

// Declared ahead because debug_list calls it and it calls debug_list in turn.
void debug_into(const Codec& c, std::string& out);

// Puts separators between items only and adds no brackets, which are left to the caller. An empty
// vector appends nothing.
void debug_list(const std::vector<Codec>& items, std::string& out) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    debug_into(items[i], out);
  }
}

void debug_into(const Codec& c, std::string& out) {
  // No handler is generic, so a new alternative in the variant needs its own handler here before
  // this compiles.
  std::visit(support::overloaded{
                 [&](const Codec::Int&) { out += "Int"; },
                 [&](const Codec::Float&) { out += "Float"; },
                 [&](const Codec::Bool&) { out += "Bool"; },
                 [&](const Codec::Str&) { out += "Str"; },
                 [&](const Codec::Unit&) { out += "Unit"; },
                 [&](const Codec::List& x) {
                   out += "List(";
                   debug_list(x.elem, out);
                   out += ")";
                 },
                 [&](const Codec::Set& x) {
                   out += "Set(";
                   debug_list(x.elem, out);
                   out += ")";
                 },
                 [&](const Codec::Option& x) {
                   out += "Option(";
                   debug_list(x.payload, out);
                   out += ")";
                 },
                 [&](const Codec::Tuple& x) {
                   out += "Tuple([";
                   debug_list(x.items, out);
                   out += "])";
                 },
                 [&](const Codec::Map& x) {
                   out += "Map(";
                   // The vector holds key then value, so a map from Str to Int prints as `Map(Str,
                   // Int)`.
                   debug_list(x.key_value, out);
                   out += ")";
                 },
                 [&](const Codec::Record& x) {
                   out += "Record(\"" + x.name + "\", [";
                   for (std::size_t i = 0; i < x.fields.size(); ++i) {
                     if (i) out += ", ";
                     out += "(\"" + x.fields[i].first + "\", ";
                     debug_into(x.fields[i].second, out);
                     out += ")";
                   }
                   out += "])";
                 },
                 [&](const Codec::Adt& x) {
                   out += "Adt([";
                   for (std::size_t i = 0; i < x.ctors.size(); ++i) {
                     if (i) out += ", ";
                     // Payloads keep their own brackets even when there are none: constructors A,
                     // carrying an Int, and B, carrying nothing, print as `Adt([("A", [Int]),
                     // ("B", [])])`.
                     out += "(\"" + x.ctors[i].first + "\", [";
                     debug_list(x.ctors[i].second, out);
                     out += "])";
                   }
                   out += "])";
                 },
                 [&](const Codec::Ref& x) { out += "Ref(\"" + x.name + "\")"; },
             },
             c.v);
}

}  // namespace

std::string debug(const Codec& c) {
  std::string out;
  debug_into(c, out);
  return out;
}

}  // namespace types
