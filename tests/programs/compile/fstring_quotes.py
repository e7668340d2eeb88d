def _ov_str_join(sep, xs):
    return sep.join(xs)
names = ["ada", "alan"]
line = f"names: {_ov_str_join(", ", names)}"
print(line)
