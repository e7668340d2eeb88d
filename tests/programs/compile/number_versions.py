if __name__ == "__main__" and __import__("sys").platform != "emscripten" and __import__("threading").current_thread().name != "_ov_main": _ov_sys = __import__("sys"); _ov_th = __import__("threading"); _ov_sys.setrecursionlimit(1000000); hasattr(_ov_sys, "set_int_max_str_digits") and _ov_sys.set_int_max_str_digits(0); _ov_th.stack_size(1 << 30); _ov_fail = []; _ov_th.excepthook = _ov_fail.append; _ov_run = _ov_th.Thread(target=exec, args=(_ov_sys._getframe().f_code, globals()), name="_ov_main", daemon=True); _ov_run.start(); _ov_run.join(); _ov_e = _ov_fail[0].exc_value if _ov_fail else None; raise SystemExit(0 if _ov_e is None else _ov_e.code if isinstance(_ov_e, SystemExit) else _ov_sys.excepthook(type(_ov_e), _ov_e.with_traceback(_ov_e.__traceback__.tb_next.tb_next), _ov_e.__traceback__) or 1)
zero, inc = (0, lambda x: x + 1)
zero_f10, inc_f10 = (0.0, lambda x: x + 1)
zero_f01, inc_f01 = (0, lambda x: x + 1.0)
print(([zero_f10, 0.5], [inc_f01(1.0), 0.5]))
def _ov_fn0(y):
    return y + y + 0
def _ov_fn0_f(y):
    return y + y + 0.0
def outer(s, x):
    def near(z):
        if s == "":
            return z
        else:
            return z + 1
    _ = _ov_fn0_f(1.5)
    return (_ov_fn0(x), near(x))
def outer_f(s, x):
    def near(z):
        if s == "":
            return z
        else:
            return z + 1
    def near_f(z):
        if s == "":
            return z
        else:
            return z + 1.0
    _ = _ov_fn0_f(1.5)
    return (_ov_fn0_f(x), near_f(x))
print((outer("", 1), outer_f("", 0.5)))
