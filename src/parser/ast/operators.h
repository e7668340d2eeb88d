#pragma once
// The operators of binary and unary expressions, generated from
// operators.def, with their source texts.

#include <cstdint>
#include <string_view>

namespace parser::ast {

enum class BinOp : uint8_t {
#define ORVEL_BIN_OP(name, text) name,
#include "parser/ast/operators.def"
};

enum class UnaryOp : uint8_t {
#define ORVEL_UNARY_OP(name, text) name,
#include "parser/ast/operators.def"
};

// The operator as written in source: "+", "//", "and", ...
constexpr std::string_view symbol(BinOp op) {
  switch (op) {
#define ORVEL_BIN_OP(name, text) \
  case BinOp::name:              \
    return text;
#include "parser/ast/operators.def"
  }
  return "";
}

// "not" or "-".
constexpr std::string_view symbol(UnaryOp op) {
  switch (op) {
#define ORVEL_UNARY_OP(name, text) \
  case UnaryOp::name:              \
    return text;
#include "parser/ast/operators.def"
  }
  return "";
}

// The four ordering comparisons `<`, `>`, `<=`, `>=` (a contiguous range).
constexpr bool is_ordering(BinOp op) { return op >= BinOp::Lt && op <= BinOp::Ge; }

}  // namespace parser::ast
