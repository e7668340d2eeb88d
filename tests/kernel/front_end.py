# A minimal kernel front end for the tests: starts `orvel kernel-engine`,
# evaluates each cell given on the command line, executes the Python of every
# reply in one namespace, and prints a transcript: "[status]", the reply's
# text, then what the Python printed.
import contextlib
import io
import subprocess
import sys

engine = subprocess.Popen([sys.argv[1], 'kernel-engine'], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE)


def frame(data):
    return b'%08d' % len(data) + data


def read_frame():
    size = int(engine.stdout.read(8))
    return engine.stdout.read(size).decode('utf-8')


namespace = {}
for cell in sys.argv[2:]:
    engine.stdin.write(frame(b'eval') + frame(cell.encode('utf-8')))
    engine.stdin.flush()
    status, text, python = read_frame(), read_frame(), read_frame()
    print('[' + status + ']')
    sys.stdout.write(text)
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        try:
            exec(python, namespace)
        except Exception as error:
            print(type(error).__name__)
    sys.stdout.write(printed.getvalue())
engine.stdin.close()
print('exit', engine.wait())
