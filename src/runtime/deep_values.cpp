#include "runtime/deep_values.h"

#include <string>

namespace runtime::deep_values {

namespace {

// One line, so that the numbering of the other lines moves by one only. The
// thread's exit and failure become the process's: a failure prints its
// traceback from the module's own frame on (the thread's two frames of
// `threading` dropped) and exits with status 1. A thread
// stack of 1 GiB holds the C frames of 1,000,000 levels of recursion that
// pass through C on Python 3.11 (3.12 bounds those by its own limit), so
// running out ends in `RecursionError`, never in a crash. Pyodide has no
// threads and keeps its own limit. An `int` has any number of digits, so the
// limit that Python 3.11 and later put on converting one to and from text is
// lifted where the running Python has it.
constexpr std::string_view kStartup =
    "if __name__ == \"__main__\" and __import__(\"sys\").platform != \"emscripten\" and "
    "__import__(\"threading\").current_thread().name != \"_ov_main\": "
    "_ov_sys = __import__(\"sys\"); _ov_th = __import__(\"threading\"); "
    "_ov_sys.setrecursionlimit(1000000); hasattr(_ov_sys, \"set_int_max_str_digits\") and "
    "_ov_sys.set_int_max_str_digits(0); _ov_th.stack_size(1 << 30); _ov_fail = []; "
    "_ov_th.excepthook = _ov_fail.append; "
    "_ov_run = _ov_th.Thread(target=exec, args=(_ov_sys._getframe().f_code, globals()), "
    "name=\"_ov_main\", daemon=True); _ov_run.start(); _ov_run.join(); "
    "_ov_e = _ov_fail[0].exc_value if _ov_fail else None; "
    "raise SystemExit(0 if _ov_e is None else _ov_e.code if isinstance(_ov_e, SystemExit) else "
    "_ov_sys.excepthook(type(_ov_e), _ov_e.with_traceback(_ov_e.__traceback__.tb_next.tb_next), "
    "_ov_e.__traceback__) or 1)";

// A REPL or notebook session's first program: the recursion and digit limits
// of the start-up line, in the session's own process.
constexpr std::string_view kSession =
    "_ov_sys = __import__(\"sys\"); _ov_sys.setrecursionlimit(1000000); "
    "hasattr(_ov_sys, \"set_int_max_str_digits\") and _ov_sys.set_int_max_str_digits(0)";

// A value's parts are the fields of a generated class (its `__match_args__`)
// or the items of a list or tuple; a map's values are walked as well, under
// its keys, which compare, hash and print by themselves (they are hashable,
// so they hold no map or set); anything else, sets included, is a leaf that
// compares, hashes and prints by itself. Each walk keeps its own stack, so a value of
// any depth costs no C recursion, and visits each node once.
constexpr std::string_view kPrelude = R"py(import operator as _ov_op
def _ov_deep_parts(v):
    c = type(v)
    if c is list or c is tuple:
        return v
    if hasattr(c, "__dataclass_fields__"):
        return [getattr(v, f) for f in c.__match_args__]
    return None
def _ov_deep_eq(a, b):
    if type(a) is not type(b):
        return NotImplemented
    work = [(a, b)]
    while work:
        x, y = work.pop()
        if x is y:
            continue
        if type(x) is not type(y):
            return False
        if type(x) is dict:
            # Equal keys, and the values under them equal.
            if len(x) != len(y):
                return False
            for k in x:
                if k not in y:
                    return False
                work.append((x[k], y[k]))
            continue
        xs = _ov_deep_parts(x)
        if xs is None:
            if not x == y:
                return False
            continue
        ys = _ov_deep_parts(y)
        if len(xs) != len(ys):
            return False
        work.extend(zip(xs, ys))
    return True
def _ov_deep_rank(v):
    c = type(v)
    if hasattr(c, "_ov_rank"):
        return c._ov_rank
    if hasattr(c, "_ov_order_key"):
        return v._ov_order_key()[0]
    return None
def _ov_deep_order(a, b, op):
    # As tuples compare: the first pair that is not equal decides by `op`, a
    # list that is a prefix of the other by the lengths, and equal values by
    # `op(0, 0)`. An entry whose second item is this function holds lengths.
    work = [(a, b)]
    while work:
        x, y = work.pop()
        if x is y:
            continue
        if y is _ov_deep_order:
            return op(x[0], x[1])
        c = type(x)
        xs = _ov_deep_parts(x)
        if xs is None or (c is list or c is tuple) and c is not type(y):
            if x == y:
                continue
            return op(x, y)
        if c is not type(y):
            rx, ry = _ov_deep_rank(x), _ov_deep_rank(y)
            if rx is None or ry is None:
                return NotImplemented
            return op(rx, ry)
        ys = _ov_deep_parts(y)
        n = min(len(xs), len(ys))
        if c is list or c is tuple:
            work.append(((len(xs), len(ys)), _ov_deep_order))
        for i in range(n - 1, -1, -1):
            work.append((xs[i], ys[i]))
    return op(0, 0)
def _ov_deep_lt(a, b):
    return _ov_deep_order(a, b, _ov_op.lt)
def _ov_deep_le(a, b):
    return _ov_deep_order(a, b, _ov_op.le)
def _ov_deep_gt(a, b):
    return _ov_deep_order(a, b, _ov_op.gt)
def _ov_deep_ge(a, b):
    return _ov_deep_order(a, b, _ov_op.ge)
# The cases of a sum type derive their other comparisons from `<`.
def _ov_deep_le_lt(a, b):
    r = _ov_deep_lt(a, b)
    return r if r is NotImplemented else r or a == b
def _ov_deep_gt_lt(a, b):
    r = _ov_deep_lt(a, b)
    return r if r is NotImplemented else not r and a != b
def _ov_deep_ge_lt(a, b):
    r = _ov_deep_lt(a, b)
    return r if r is NotImplemented else not r
def _ov_deep_hash(v):
    # The hash of the tuple of the fields, as a frozen dataclass has it, with
    # the combination of item hashes that CPython's tuples use, bottom-up.
    m = (1 << 64) - 1
    done = []
    work = [(v, -1)]
    while work:
        x, n = work.pop()
        if n >= 0:
            acc = 2870177450012600261
            for lane in done[len(done) - n:]:
                acc = (acc + (lane & m) * 14029467366897019727) & m
                acc = ((acc << 31) | (acc >> 33)) & m
                acc = (acc * 11400714785074694791) & m
            del done[len(done) - n:]
            acc = (acc + (n ^ (2870177450012600261 ^ 3527539))) & m
            if acc == m:
                acc = 1546275796
            done.append(acc - (1 << 64) if acc >> 63 else acc)
            continue
        parts = None if type(x) is list else _ov_deep_parts(x)
        if parts is None:
            done.append(hash(x))
            continue
        work.append((None, len(parts)))
        for i in range(len(parts) - 1, -1, -1):
            work.append((parts[i], -1))
    return done[0]
_ov_deep_forms = {"None_": ("None", None), "_Exception": ("Exception", ("errorKind", "errorMessage"))}
def _ov_deep_form(c):
    # How a class prints: its shown name, and its field labels or None for
    # positional fields; None when the class prints by its own `__repr__`.
    if "_ov_shown" in c.__dict__:
        return c._ov_shown, c._ov_labels
    if not hasattr(c, "__dataclass_fields__"):
        return None
    if c.__name__ in _ov_deep_forms:
        return _ov_deep_forms[c.__name__]
    if c.__name__ in ("Some", "Ok", "Error"):
        return c.__name__, None
    if hasattr(c.__repr__, "__wrapped__"):
        return c.__qualname__, c.__match_args__
    return None
def _ov_deep_repr(v):
    out = []
    work = [(False, v)]
    while work:
        text, x = work.pop()
        if text:
            out.append(x)
            continue
        c = type(x)
        labels = None
        if c is list:
            items, start, end = x, "[", "]"
        elif c is tuple:
            items, start, end = x, "(", ",)" if len(x) == 1 else ")"
        elif c is dict:
            # `{k: v, ...}` with each key's own text.
            items, start, end = list(x.values()), "{", "}"
            labels = [repr(k) + ": " for k in x]
        else:
            form = None if c is str else _ov_deep_form(c)
            if form is None:
                out.append(repr(x))
                continue
            shown, labels = form
            items = [getattr(x, f) for f in c.__match_args__]
            if not items and labels is None:
                out.append(shown)
                continue
            if labels is not None:
                labels = [label + "=" for label in labels]
            start, end = shown + "(", ")"
        out.append(start)
        work.append((True, end))
        for i in range(len(items) - 1, -1, -1):
            work.append((False, items[i]))
            if labels is not None:
                work.append((True, labels[i]))
            if i:
                work.append((True, ", "))
    return "".join(out))py";

}  // namespace

python_emitter::PyStmt startup_line() {
  return python_emitter::PyStmt::Lines{std::string(kStartup)};
}

python_emitter::PyStmt session_line() {
  return python_emitter::PyStmt::Lines{std::string(kSession)};
}

std::vector<python_emitter::PyStmt> prelude() {
  std::vector<python_emitter::PyStmt> out;
  out.push_back(python_emitter::PyStmt::Lines{std::string(kPrelude)});
  return out;
}

}  // namespace runtime::deep_values
