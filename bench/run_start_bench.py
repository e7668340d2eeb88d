#!/usr/bin/env python3
"""What `orvel run` adds to a Python start.

Runs, side by side and in pairs, a bare start of the interpreter
(`python -c 'print(1)'`), orvel's own compile of a one-line program
(`orvel compile hello.orvel`) and `orvel run hello.orvel` through the same
interpreter, and reports the CPU time (user + system, children included) of
each: the median of each command and the median over the rounds of

    run / (bare start + compile)

which is 1.0 when the launcher adds nothing to what the two cost alone.

PYTHON defaults to the interpreter running this script; it is put first on
the PATH as `python`, so that no version manager's shim is measured.
"""

import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile

import bench_args


def cpu_of(argv, env, cwd):
    """CPU seconds (user + system) of one run of `argv`, which must succeed."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run(argv, env=env, cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit('%s failed (%d): %s' % (' '.join(argv), done.returncode,
                                         done.stderr.decode(errors='replace')))
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    parser = bench_args.parser(__doc__, rounds=40)
    parser.add_argument('orvel', metavar='ORVEL')
    parser.add_argument('python', metavar='PYTHON', nargs='?', default=sys.executable)
    args = parser.parse_args()
    rounds = args.rounds
    orvel = os.path.abspath(args.orvel)
    python = os.path.realpath(args.python)

    work = tempfile.mkdtemp(prefix='run_start_bench_')
    try:
        bin_dir = os.path.join(work, 'bin')
        os.mkdir(bin_dir)
        os.symlink(python, os.path.join(bin_dir, 'python'))
        with open(os.path.join(work, 'hello.orvel'), 'w') as f:
            f.write('print "hello"\n')
        env = dict(os.environ)
        env['PATH'] = bin_dir + os.pathsep + env.get('PATH', '')
        env['TMPDIR'] = work

        commands = {
            'python': ['python', '-c', 'print(1)'],
            'compile': [orvel, 'compile', 'hello.orvel'],
            'run': [orvel, 'run', 'hello.orvel'],
        }
        # One warm-up round, unmeasured: the first starts read from disk.
        for argv in commands.values():
            cpu_of(argv, env, work)
        times = {name: [] for name in commands}
        ratios = []
        for _ in range(rounds):
            for name, argv in commands.items():
                times[name].append(cpu_of(argv, env, work))
            ratios.append(times['run'][-1] /
                          (times['python'][-1] + times['compile'][-1]))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print('interpreter: %s' % python)
    for name, values in times.items():
        print('%-8s median CPU %7.2f ms' % (name, statistics.median(values) * 1000))
    print('run / (python + compile): median %.3f over %d paired rounds'
          % (statistics.median(ratios), rounds))


if __name__ == '__main__':
    main()
