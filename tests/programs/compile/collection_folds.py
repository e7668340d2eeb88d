if __name__ == "__main__" and __import__("sys").platform != "emscripten" and __import__("threading").current_thread().name != "_ov_main": _ov_sys = __import__("sys"); _ov_th = __import__("threading"); _ov_sys.setrecursionlimit(1000000); hasattr(_ov_sys, "set_int_max_str_digits") and _ov_sys.set_int_max_str_digits(0); _ov_th.stack_size(1 << 30); _ov_fail = []; _ov_th.excepthook = _ov_fail.append; _ov_run = _ov_th.Thread(target=exec, args=(_ov_sys._getframe().f_code, globals()), name="_ov_main", daemon=True); _ov_run.start(); _ov_run.join(); _ov_e = _ov_fail[0].exc_value if _ov_fail else None; raise SystemExit(0 if _ov_e is None else _ov_e.code if isinstance(_ov_e, SystemExit) else _ov_sys.excepthook(type(_ov_e), _ov_e.with_traceback(_ov_e.__traceback__.tb_next.tb_next), _ov_e.__traceback__) or 1)
def invert(m):
    acc = dict()
    for (k, v) in m.items():
        acc[v] = k
    return acc
def bump(s):
    acc = set()
    for x in s:
        _ov_t0 = x + 1
        acc.add(_ov_t0)
    return acc
def addKeys(seed, m):
    acc = set(seed)
    for (k, _) in m.items():
        acc.add(k)
    return acc
m = dict([(1, "a"), (2, "b")])
seed = set([0])
print(invert(m))
print(bump(set([1, 2])))
print((addKeys(seed, m), seed))
