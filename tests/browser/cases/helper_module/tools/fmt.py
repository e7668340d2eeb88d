from . import words


def shout(text):
    return words.loud(text)
