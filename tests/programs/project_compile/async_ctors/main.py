# ==== jobs.py ====
from dataclasses import dataclass
from functools import total_ordering
import asyncio
def _ov_async_shared_type():
    def __init__(self, c):
        self.c = c
        self.task = None
        self.drives = {}
    def __await__(self):
        if self.task is None:
            self.task = asyncio.ensure_future(self.c)
            self.c = None
        return asyncio.shield(self.task).__await__()
    def step(self, how, arg):
        t = asyncio.current_task()
        it = self.drives.get(t)
        if it is None:
            it = self.__await__()
            self.drives[t] = it
        try:
            return getattr(it, how)(arg)
        except BaseException as e:
            self.drives.pop(t)
            raise e
    def send(self, v):
        return step(self, "send", v)
    def throw(self, e, *rest):
        return step(self, "throw", e)
    def close(self):
        if self.task is None:
            self.c.close()
    return type("_ov_AsyncShared", tuple(), {"__init__": __init__, "__await__": __await__, "send": send, "throw": throw, "close": close})
_ov_AsyncShared = _ov_async_shared_type()
def _ov_async_share(c):
    if isinstance(c, _ov_AsyncShared):
        return c
    if asyncio.iscoroutine(c):
        return _ov_AsyncShared(c)
    return c
@total_ordering
@dataclass(frozen=True, slots=True, repr=False)
class Held:
    _0: object
    def __repr__(self):
        return f"Held({self._0!r})"
    def __lt__(self, other):
        return self._ov_order_key() < other._ov_order_key()
    def _ov_order_key(self):
        return (0, self._0)
def heldOf(x):
    match x:
        case Held(j):
            j = _ov_async_share(j)
            return j
        case _:
            raise RuntimeError("non-exhaustive match")
def open(bx):
    match bx:
        case j:
            j = _ov_async_share(j)
            return j

# ==== main.py ====
if __name__ == "__main__" and __import__("sys").platform != "emscripten" and __import__("threading").current_thread().name != "_ov_main": _ov_sys = __import__("sys"); _ov_th = __import__("threading"); _ov_sys.setrecursionlimit(1000000); hasattr(_ov_sys, "set_int_max_str_digits") and _ov_sys.set_int_max_str_digits(0); _ov_th.stack_size(1 << 30); _ov_fail = []; _ov_th.excepthook = _ov_fail.append; _ov_run = _ov_th.Thread(target=exec, args=(_ov_sys._getframe().f_code, globals()), name="_ov_main", daemon=True); _ov_run.start(); _ov_run.join(); _ov_e = _ov_fail[0].exc_value if _ov_fail else None; raise SystemExit(0 if _ov_e is None else _ov_e.code if isinstance(_ov_e, SystemExit) else _ov_sys.excepthook(type(_ov_e), _ov_e.with_traceback(_ov_e.__traceback__.tb_next.tb_next), _ov_e.__traceback__) or 1)
__import__("jobs")
import asyncio
import jobs
def _ov_async_shared_type():
    def __init__(self, c):
        self.c = c
        self.task = None
        self.drives = {}
    def __await__(self):
        if self.task is None:
            self.task = asyncio.ensure_future(self.c)
            self.c = None
        return asyncio.shield(self.task).__await__()
    def step(self, how, arg):
        t = asyncio.current_task()
        it = self.drives.get(t)
        if it is None:
            it = self.__await__()
            self.drives[t] = it
        try:
            return getattr(it, how)(arg)
        except BaseException as e:
            self.drives.pop(t)
            raise e
    def send(self, v):
        return step(self, "send", v)
    def throw(self, e, *rest):
        return step(self, "throw", e)
    def close(self):
        if self.task is None:
            self.c.close()
    return type("_ov_AsyncShared", tuple(), {"__init__": __init__, "__await__": __await__, "send": send, "throw": throw, "close": close})
_ov_AsyncShared = _ov_async_shared_type()
def _ov_async_share(c):
    if isinstance(c, _ov_AsyncShared):
        return c
    if asyncio.iscoroutine(c):
        return _ov_AsyncShared(c)
    return c
runAny = asyncio.run
def fetch(u):
    async def _ov_fn0():
        _ = print(f"fetch {u}")
        return u * 2
    return _ov_fn0()
def twice(c):
    c = _ov_async_share(c)
    async def _ov_fn1():
        a = await c
        b = await c
        return a + b
    return _ov_fn1()
h = jobs.Held(_ov_async_share(fetch(1)))
hold = lambda _ov_p0: jobs.Held(_ov_async_share(_ov_p0))
g = hold(fetch(2))
box = _ov_async_share
b = box(fetch(3))
async def _ov_fn2():
    a = await jobs.heldOf(h)
    c = await twice(jobs.heldOf(h))
    d = await jobs.heldOf(g)
    e = await twice(jobs.heldOf(g))
    f = await jobs.open(b)
    i = await twice(jobs.open(b))
    return (a + c, d + e, f + i)
main = _ov_async_share(_ov_fn2())
print(asyncio.run(main))

