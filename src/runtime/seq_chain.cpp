#include "runtime/seq_chain.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace runtime::seq_chain {

using python_emitter::PyExpr;
using python_emitter::PyStmt;

namespace {

// `gen` is the generator being run and `tails` whether what it returns is the
// rest of the sequence (true for the generators of such blocks; any other
// iterable's return value means nothing). A rest that is itself a chain is
// taken over: its generator becomes this one's, and the taken chain forwards
// to this one, so that both still share the elements that remain, as they
// would through `yield from`. The chain never nests, so it meets neither
// Python's recursion limit nor, from 3.12 on, the C one. A chain handed
// itself fails as a generator that delegates to itself does.
constexpr std::string_view kPrelude = R"py(class _ov_SeqChain:
    __slots__ = ("gen", "tails")
    def __init__(self, gen):
        self.gen = gen
        self.tails = True
    def __iter__(self):
        return self
    def __next__(self):
        while True:
            try:
                return next(self.gen)
            except StopIteration as stop:
                rest = stop.value if self.tails else None
            if rest is None:
                raise StopIteration
            if rest.__class__ is _ov_SeqChain:
                if rest is self:
                    raise ValueError("generator already executing")
                self.gen, self.tails = rest.gen, rest.tails
                rest.gen, rest.tails = self, False
            else:
                self.gen, self.tails = iter(rest), False
def _ov_seq_later(f):
    return f()
    yield)py";

PyExpr call(std::string_view fn, std::vector<PyExpr> args) {
  return PyExpr::Call{std::make_unique<PyExpr>(PyExpr::Name{std::string(fn)}), std::move(args)};
}

}  // namespace

std::vector<PyStmt> prelude() {
  std::vector<PyStmt> out;
  out.push_back(PyStmt::Lines{std::string(kPrelude)});
  return out;
}

PyExpr chain(std::string_view fn, bool fn_yields) {
  std::vector<PyExpr> args;
  if (fn_yields) {
    args.push_back(call(fn, {}));
  } else {
    std::vector<PyExpr> later;
    later.push_back(PyExpr::Name{std::string(fn)});
    args.push_back(call(kLater, std::move(later)));
  }
  return call(kChain, std::move(args));
}

}  // namespace runtime::seq_chain
