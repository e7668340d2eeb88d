if __name__ == "__main__" and __import__("sys").platform != "emscripten" and __import__("threading").current_thread().name != "_ov_main": _ov_sys = __import__("sys"); _ov_th = __import__("threading"); _ov_sys.setrecursionlimit(1000000); hasattr(_ov_sys, "set_int_max_str_digits") and _ov_sys.set_int_max_str_digits(0); _ov_th.stack_size(1 << 30); _ov_fail = []; _ov_th.excepthook = _ov_fail.append; _ov_run = _ov_th.Thread(target=exec, args=(_ov_sys._getframe().f_code, globals()), name="_ov_main", daemon=True); _ov_run.start(); _ov_run.join(); _ov_e = _ov_fail[0].exc_value if _ov_fail else None; raise SystemExit(0 if _ov_e is None else _ov_e.code if isinstance(_ov_e, SystemExit) else _ov_sys.excepthook(type(_ov_e), _ov_e.with_traceback(_ov_e.__traceback__.tb_next.tb_next), _ov_e.__traceback__) or 1)
def _ov_concat(xs, ys):
    return xs + ys
def _ov_rev(xs):
    return list(reversed(xs))
def sumList(xs, acc):
    _ov_t0 = 0
    while True:
        if len(xs) == _ov_t0:
            return acc
        elif len(xs) >= _ov_t0 + 1:
            x = xs[_ov_t0]
            _ov_t0, acc = (_ov_t0 + 1, acc + x)
            continue
        else:
            raise RuntimeError("non-exhaustive match")
def afterZero(xs):
    _ov_t1 = 0
    while True:
        match xs[_ov_t1:_ov_t1 + 1]:
            case []:
                return []
            case [0, *_]:
                rest = xs[_ov_t1 + 1:len(xs)]
                return rest
            case [_, *_]:
                _ov_t1 = _ov_t1 + 1
                continue
            case _:
                raise RuntimeError("non-exhaustive match")
def length(xs):
    def _ov_fn0(xs, _ov_t2):
        if len(xs) == _ov_t2:
            return 0
        elif len(xs) >= _ov_t2 + 1:
            return 1 + _ov_fn0(xs, _ov_t2 + 1)
        else:
            raise RuntimeError("non-exhaustive match")
    return _ov_fn0(xs, 0)
def countEven(xs):
    def _ov_fn1(xs, _ov_t3):
        while True:
            match xs[_ov_t3:_ov_t3 + 1]:
                case []:
                    return 0
                case [x, *_] if x % 2 == 0:
                    return 1 + _ov_fn1(xs, _ov_t3 + 1)
                case [_, *_]:
                    _ov_t3 = _ov_t3 + 1
                    continue
                case _:
                    raise RuntimeError("non-exhaustive match")
    return _ov_fn1(xs, 0)
def suffixes(xs, acc):
    _ov_t4 = None
    while True:
        match xs:
            case []:
                return acc if acc is _ov_t4 else _ov_rev(acc)
            case [_, *rest]:
                if not acc is _ov_t4:
                    acc = list(reversed(acc))
                    _ov_t4 = acc
                acc.append(rest)
                xs, acc = (rest, acc)
                continue
            case _:
                raise RuntimeError("non-exhaustive match")
print(sumList([1, 2, 3], 0))
print(afterZero([5, 0, 7]))
print(suffixes([1, 2], []))
print((length([1, 2, 3]), countEven([1, 2, 4])))
