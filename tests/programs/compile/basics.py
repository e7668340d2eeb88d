import functools
def _ov_fold(f, acc, xs):
    return functools.reduce(f, xs, acc)
def _ov_map(f, xs):
    return list(map(f, xs))
def greeting(name):
    return f"hello, {name}!"
def square(x):
    return x * x
def total(xs):
    return _ov_fold(lambda acc, x: acc + x, 0, _ov_map(square, xs))
half = 7 / 2 + 0.5
print(greeting("orvel"))
print(total([1, 2, 3]))
print(half)
