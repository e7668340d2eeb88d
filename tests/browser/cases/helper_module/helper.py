# A sibling module that this helper imports goes with the page too.
import helper2


def greet(who):
    return helper2.HELLO + ", " + who
