def greet(who):
    return "hello from helper, " + who
