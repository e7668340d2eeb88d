# ==== people.py ====
from dataclasses import dataclass
@dataclass(frozen=True, slots=True, order=True)
class Person:
    name: str
    age: int
def greet(p):
    return f"hello {p.name} ({p.age})"

# ==== places.py ====
from dataclasses import dataclass
import people
@dataclass(frozen=True, slots=True, order=True)
class Place:
    city: str
    zip: str
home = Place("london", "n1")
owner = people.Person("grace", 40)

# ==== main.py ====
import people
import places
ada = people.Person("ada", 36)
_ov_t0 = ada
older = people.Person(_ov_t0.name, ada.age + 1)
print(older)
print(people.greet(older))
print(places.home.city)
print(places.owner.name)

