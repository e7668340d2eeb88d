# ==== maths.py ====
def add(a, b):
    return a + b
scale = lambda k, x: k * x

# ==== main.py ====
import maths
print(maths.add(2, 3))
print(maths.scale(2.5, 4.0))

