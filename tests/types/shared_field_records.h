#pragma once
// Two records that both declare the field `name` (only A declares `age`), for
// the tests of field accesses whose record is settled late, and the error of
// an access to `name` that nothing settles.

#include <string>

namespace types::testing {

inline const std::string kNameRecords =
    "type A = { name: string, age: int }\n"
    "type B = { name: string }\n";

inline std::string ambiguous_name() {
  return "field `name` is ambiguous here: nothing says what this value is, and `name` is "
         "declared by records `A` and `B`. Name the record where the value arrives — in a "
         "parameter (`fun (A { name }) -> …`) or in a pattern (`case A { name }:`) — or give it "
         "a type some other way";
}

}  // namespace types::testing
