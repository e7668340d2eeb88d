#pragma once
// The binary operators of generated Python with their texts and precedences.
// The table in py_binop.def is the single source: the enumeration, the texts and
// the operand minimums that the expression printer uses are all generated from it.

#include <array>
#include <cstdint>
#include <string_view>

namespace python_emitter {

enum class PyBinOp : std::uint8_t {
#define PY_BINOP(name, text, prec, left, right) name,
#include "python_emitter/py_binop.def"
#undef PY_BINOP
};

struct PyBinOpInfo {
  std::string_view text;
  std::uint8_t precedence;
  std::uint8_t left_min;   // minimum precedence demanded of the left operand
  std::uint8_t right_min;  // minimum precedence demanded of the right operand
};

inline constexpr std::array kPyBinOps = {
#define PY_BINOP(name, text, prec, left, right) PyBinOpInfo{text, prec, left, right},
#include "python_emitter/py_binop.def"
#undef PY_BINOP
};

constexpr const PyBinOpInfo& info(PyBinOp op) { return kPyBinOps[static_cast<std::size_t>(op)]; }
constexpr std::string_view text(PyBinOp op) { return info(op).text; }
constexpr std::uint8_t precedence(PyBinOp op) { return info(op).precedence; }

}  // namespace python_emitter
