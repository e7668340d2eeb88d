# A minimal kernel front end for the tests: starts `orvel kernel-engine`,
# evaluates each cell given on the command line, executes the Python of every
# reply in one namespace, and prints a transcript: "[status]", the reply's
# text, then what the Python printed. When the Python raises, it tells the
# engine at which top-level line ("failed"); the reply to that is shown and
# run as any other (its status only when it is not "ok", its text, then its
# Python's output), and told of in turn when it raises. A cell "!install NAME VALUE"
# writes a module NAME.py (defining `value`) into a directory of the module
# path, as installing a package would. A cell "!OP TEXT" sends the request OP
# (`type`, `failed`, …) with TEXT as it is, and shows its reply as a cell's.
import contextlib
import importlib
import io
import os
import shutil
import subprocess
import sys
import tempfile

engine = subprocess.Popen([sys.argv[1], 'kernel-engine'], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE)


def frame(data):
    return b'%08d' % len(data) + data


def read_frame():
    size = int(engine.stdout.read(8))
    return engine.stdout.read(size).decode('utf-8')


def request(op, payload):
    engine.stdin.write(frame(op) + frame(payload.encode('utf-8')))
    engine.stdin.flush()
    return read_frame(), read_frame(), read_frame()


namespace = {}
modules = tempfile.mkdtemp()
sys.path.insert(0, modules)
for cell in sys.argv[2:]:
    if cell.startswith('!install '):
        _, name, value = cell.split(' ')
        with open(os.path.join(modules, name + '.py'), 'w') as module:
            module.write('value = ' + value + '\n')
        importlib.invalidate_caches()
        continue
    if cell.startswith('!'):
        op, _, payload = cell[1:].partition(' ')
        status, text, python = request(op.encode('utf-8'), payload)
    else:
        status, text, python = request(b'eval', cell)
    print('[' + status + ']')
    while True:
        sys.stdout.write(text)
        printed = io.StringIO()
        line = None
        with contextlib.redirect_stdout(printed):
            try:
                exec(python, namespace)
            except Exception as error:
                print(type(error).__name__)
                line = error.__traceback__.tb_next.tb_lineno
        sys.stdout.write(printed.getvalue())
        if line is None:
            break
        status, text, python = request(b'failed', str(line))
        if status != 'ok':
            print('[' + status + ']')
engine.stdin.close()
shutil.rmtree(modules)
print('exit', engine.wait())
