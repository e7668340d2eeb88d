def sumTo(n, acc):
    while True:
        if n == 0:
            return acc
        else:
            n, acc = (n - 1, acc + n)
            continue
def go(i, acc):
    k = lambda x: x + i
    if i == 0:
        return acc
    else:
        return go(i - 1, k(acc))
print(sumTo(100, 0))
print(go(3, 0))
# ---- standard error ----
# note: `go` calls itself in tail position but keeps its recursive form: a closure in it captures `i`
