def sumTo(n, acc):
    while True:
        if n == 0:
            return acc
        else:
            n, acc = (n - 1, acc + n)
            continue
def go(i, acc):
    _ov_t0 = [None]
    def _ov_fn0(i, acc):
        k = lambda x: x + i
        if i == 0:
            return acc
        else:
            _ov_t0[0] = (i - 1, k(acc))
            return _ov_t0
    while True:
        _ov_t1 = _ov_fn0(i, acc)
        if _ov_t1 is _ov_t0:
            i, acc = _ov_t0[0]
        else:
            return _ov_t1
print(sumTo(100, 0))
print(go(3, 0))
