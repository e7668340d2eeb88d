# ==== util.py ====
def square(x):
    return x * x
def apply(f, x):
    return f(x)

# ==== shapes.py ====
from dataclasses import dataclass
from functools import total_ordering
import functools
import util
from _orvel_rt import Some, None_, _None_
def _ov_rev(xs):
    return list(reversed(xs))
def _ov_sort_by(f, xs):
    keys = []
    for x in xs:
        keys.append(f(x))
    return sorted(xs, key=functools.partial(next, iter(keys)))
def _ov_head(xs):
    return Some(xs[0]) if xs else _None_
@total_ordering
@dataclass(frozen=True, slots=True, repr=False)
class Circle:
    _0: float
    def __repr__(self):
        return f"Circle({self._0!r})"
    def __lt__(self, other):
        return self._ov_order_key() < other._ov_order_key()
    def _ov_order_key(self):
        return (0, self._0)
@total_ordering
@dataclass(frozen=True, slots=True, repr=False)
class Rect:
    _0: float
    _1: float
    def __repr__(self):
        return f"Rect({self._0!r}, {self._1!r})"
    def __lt__(self, other):
        return self._ov_order_key() < other._ov_order_key()
    def _ov_order_key(self):
        return (1, self._0, self._1)
@total_ordering
@dataclass(frozen=True, slots=True, repr=False)
class Empty:
    def __repr__(self):
        return "Empty"
    def __lt__(self, other):
        return self._ov_order_key() < other._ov_order_key()
    def _ov_order_key(self):
        return (2,)
_Empty = Empty()
def area(shape):
    match shape:
        case Circle(r):
            return 3.0 * util.square(r)
        case Rect(w, h):
            return w * h
        case Empty():
            return 0.0
        case _:
            raise RuntimeError("non-exhaustive match")
def grow(shape):
    match shape:
        case Circle(r):
            return Circle(r * 2.0)
        case Rect(w, h):
            return Rect(w * 2.0, h * 2.0)
        case Empty():
            return _Empty
        case _:
            raise RuntimeError("non-exhaustive match")
def largest(shapes):
    return _ov_head(_ov_rev(_ov_sort_by(area, shapes)))

# ==== report.py ====
import shapes
import util
def describe(shape):
    return f"area {shapes.area(shape)}"
def twice(f, x):
    return util.apply(f, f(x))

# ==== main.py ====
if __name__ == "__main__" and __import__("sys").platform != "emscripten" and __import__("threading").current_thread().name != "_ov_main": _ov_sys = __import__("sys"); _ov_th = __import__("threading"); _ov_sys.setrecursionlimit(1000000); hasattr(_ov_sys, "set_int_max_str_digits") and _ov_sys.set_int_max_str_digits(0); _ov_th.stack_size(1 << 30); _ov_fail = []; _ov_th.excepthook = _ov_fail.append; _ov_run = _ov_th.Thread(target=exec, args=(_ov_sys._getframe().f_code, globals()), name="_ov_main", daemon=True); _ov_run.start(); _ov_run.join(); _ov_e = _ov_fail[0].exc_value if _ov_fail else None; raise SystemExit(0 if _ov_e is None else _ov_e.code if isinstance(_ov_e, SystemExit) else _ov_sys.excepthook(type(_ov_e), _ov_e.with_traceback(_ov_e.__traceback__.tb_next.tb_next), _ov_e.__traceback__) or 1)
__import__("util")
__import__("shapes")
__import__("report")
import report
import shapes as _ov_shapes
def _ov_map(f, xs):
    out = []
    for y in xs:
        out.append(f(y))
    return out
shapes = [_ov_shapes.Rect(2.0, 3.0), _ov_shapes.Circle(1.0), _ov_shapes._Empty]
print(_ov_map(report.describe, shapes))
print(_ov_shapes.largest(shapes))
print(report.twice(_ov_shapes.grow, _ov_shapes.Rect(1.0, 1.0)))

# ==== _orvel_rt.py ====
from dataclasses import dataclass
from functools import total_ordering
@total_ordering
@dataclass(frozen=True, slots=True, repr=False)
class Ok:
    _0: object
    def __repr__(self):
        return f"Ok({self._0!r})"
    def __lt__(self, other):
        return self._ov_order_key() < other._ov_order_key()
    def _ov_order_key(self):
        return (0, self._0)
@total_ordering
@dataclass(frozen=True, slots=True, repr=False)
class Error:
    _0: object
    def __repr__(self):
        return f"Error({self._0!r})"
    def __lt__(self, other):
        return self._ov_order_key() < other._ov_order_key()
    def _ov_order_key(self):
        return (1, self._0)
@total_ordering
@dataclass(frozen=True, slots=True, repr=False)
class Some:
    _0: object
    def __repr__(self):
        return f"Some({self._0!r})"
    def __lt__(self, other):
        return self._ov_order_key() < other._ov_order_key()
    def _ov_order_key(self):
        return (1, self._0)
@total_ordering
@dataclass(frozen=True, slots=True, repr=False)
class None_:
    def __repr__(self):
        return "None"
    def __lt__(self, other):
        return self._ov_order_key() < other._ov_order_key()
    def _ov_order_key(self):
        return (0,)
_None_ = None_()
@dataclass(frozen=True, slots=True, repr=False)
class _Exception:
    errorKind: str
    errorMessage: str
    def __repr__(self):
        return f"Exception(errorKind={self.errorKind!r}, errorMessage={self.errorMessage!r})"
_Exception._ov_json_keys = {}

