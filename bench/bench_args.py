"""The command line that the Python benchmark scripts share."""

import argparse


def positive(text):
    """A count of at least one."""
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError('must be at least 1')
    return value


def parser(doc, rounds):
    """A parser whose help is the script's `doc`, with `--rounds N` (default
    `rounds`); the script adds its own arguments."""
    out = argparse.ArgumentParser(description=doc,
                                  formatter_class=argparse.RawDescriptionHelpFormatter)
    out.add_argument('--rounds', type=positive, default=rounds, metavar='N',
                     help='rounds to measure (default %(default)s)')
    return out
