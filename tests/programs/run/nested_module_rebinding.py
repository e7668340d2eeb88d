if __name__ == "__main__" and __import__("sys").platform != "emscripten" and __import__("threading").current_thread().name != "_ov_main": _ov_sys = __import__("sys"); _ov_th = __import__("threading"); _ov_sys.setrecursionlimit(1000000); hasattr(_ov_sys, "set_int_max_str_digits") and _ov_sys.set_int_max_str_digits(0); _ov_th.stack_size(1 << 30); _ov_fail = []; _ov_th.excepthook = _ov_fail.append; _ov_run = _ov_th.Thread(target=exec, args=(_ov_sys._getframe().f_code, globals()), name="_ov_main", daemon=True); _ov_run.start(); _ov_run.join(); _ov_e = _ov_fail[0].exc_value if _ov_fail else None; raise SystemExit(0 if _ov_e is None else _ov_e.code if isinstance(_ov_e, SystemExit) else _ov_sys.excepthook(type(_ov_e), _ov_e.with_traceback(_ov_e.__traceback__.tb_next.tb_next), _ov_e.__traceback__) or 1)
def _ov_map(f, xs):
    out = []
    for y in xs:
        out.append(f(y))
    return out
def _ov_str_upper(s):
    return s.upper()
def _ov_partial1_1(f, a0):
    return lambda x0: f(a0, x0)
_label = "top"
def readTop(u):
    return _label
label = "top again"
_P_label = "x"
def P_shout(u):
    return _ov_str_upper(_P_label)
P_label = 42
def _P_step(x):
    return x + 1
def P_run(u):
    return _P_step(10)
def P_step(x):
    return x * 100
def P_twice(u):
    return P_run(None) + P_step(1)
def _P_count(n):
    if n <= 0:
        return 0
    else:
        return 1 + _P_count(n - 1)
def P_counted(u):
    return _P_count(3)
def P_count(n):
    return n * 1000
def P_top(u):
    return readTop(None)
_Q_label = 1.5
def Q_read(u):
    return _Q_label
_Q_label2 = _Q_label * 2.0
def Q_readAgain(u):
    return _Q_label2
Q_label = "last"
print(P_shout(None))
print(P_label)
print(P_run(None))
print(P_step(2))
print(P_twice(None))
print((P_counted(None), P_count(3)))
print(P_top(None))
print((Q_read(None), Q_readAgain(None), Q_label))
print((readTop(None), label))
def _tally(n):
    if n == 0:
        return 0
    else:
        return 1 + _tally(n - 1)
keep = _tally
tallies = _ov_partial1_1(_ov_map, _tally)
doubled = lambda _ov_x_: (lambda t: t * 2)(_tally(_ov_x_))
def tally(n):
    return n * 1000
print((keep(3), tallies([2]), doubled(4), tally(3)))
def _R_tally(n):
    if n == 0:
        return 0
    else:
        return 1 + _R_tally(n - 1)
R_kept = [_R_tally]
def R_tally(n):
    return n * 1000
print((_ov_map(lambda f: f(5), R_kept), R_tally(5)))
