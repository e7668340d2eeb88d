from dataclasses import dataclass
from functools import total_ordering
if __name__ == "__main__" and __import__("sys").platform != "emscripten" and __import__("threading").current_thread().name != "_ov_main": _ov_sys = __import__("sys"); _ov_th = __import__("threading"); _ov_sys.setrecursionlimit(1000000); hasattr(_ov_sys, "set_int_max_str_digits") and _ov_sys.set_int_max_str_digits(0); _ov_th.stack_size(1 << 30); _ov_fail = []; _ov_th.excepthook = _ov_fail.append; _ov_run = _ov_th.Thread(target=exec, args=(_ov_sys._getframe().f_code, globals()), name="_ov_main", daemon=True); _ov_run.start(); _ov_run.join(); _ov_e = _ov_fail[0].exc_value if _ov_fail else None; raise SystemExit(0 if _ov_e is None else _ov_e.code if isinstance(_ov_e, SystemExit) else _ov_sys.excepthook(type(_ov_e), _ov_e.with_traceback(_ov_e.__traceback__.tb_next.tb_next), _ov_e.__traceback__) or 1)
@dataclass(frozen=True, slots=True, repr=False)
class Circle:
    _0: float
    def __repr__(self):
        return f"Circle({self._0!r})"
@dataclass(frozen=True, slots=True, repr=False)
class Rect:
    _0: float
    _1: float
    def __repr__(self):
        return f"Rect({self._0!r}, {self._1!r})"
@dataclass(frozen=True, slots=True, repr=False)
class Dot:
    def __repr__(self):
        return "Dot"
_Dot = Dot()
@dataclass(frozen=True, slots=True)
class Point:
    x: float
    y: float
@total_ordering
@dataclass(frozen=True, slots=True, repr=False)
class Low:
    def __repr__(self):
        return "Low"
    def __lt__(self, other):
        return self._ov_order_key() < other._ov_order_key()
    def _ov_order_key(self):
        return (0,)
_Low = Low()
@total_ordering
@dataclass(frozen=True, slots=True, repr=False)
class High:
    _0: int
    def __repr__(self):
        return f"High({self._0!r})"
    def __lt__(self, other):
        return self._ov_order_key() < other._ov_order_key()
    def _ov_order_key(self):
        return (1, self._0)
def area(shape):
    match shape:
        case Circle(r):
            return 3.14159 * r * r
        case Rect(w, h) if w == h:
            return w * w
        case Rect(w, h):
            return w * h
        case Dot():
            return 0.0
        case _:
            raise RuntimeError("non-exhaustive match")
_ov_t0 = Point(1.0, 2.0)
moved = Point(3.0, _ov_t0.y)
def best(a, b):
    if a < b:
        return b
    else:
        return a
print(area(Rect(2.0, 3.0)))
print(moved)
print(best(High(1), _Low))
