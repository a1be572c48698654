#!/usr/bin/python3
"""The zlib bound of an .xlsx (see inflate_bound.sh) and builds of tabvert-convert run in turn, one run of each
per round, so that a busy machine's slow moments fall on all of them alike; prints the medians and their ratios
to the bound. Usage: bench/interleaved.py ROUNDS WORKBOOK.xlsx CONVERTER... (env SHARED: the shared bench folder
holding inflate_bound.c and inflate_bound.py, default ../shared/bench beside the repository)."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

rounds, book, converters = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
shared = os.environ.get('SHARED', os.path.join(root, '..', 'shared', 'bench'))
with tempfile.TemporaryDirectory(prefix='tabvert-interleaved.') as out:
    program = os.path.join(out, 'inflate_bound')
    subprocess.run(['cc', '-O2', '-o', program, os.path.join(shared, 'inflate_bound.c'), '-lz'], check=True)
    bound = subprocess.run(['/usr/bin/python3', os.path.join(shared, 'inflate_bound.py'), program, book],
                           check=True, capture_output=True, text=True).stdout.split()
    commands = [bound] + [[c, book, os.path.join(out, f'{i}.csv')] for i, c in enumerate(converters)]
    devnull = os.open(os.devnull, os.O_WRONLY)

    def run(command):
        start = time.perf_counter()
        pid = os.posix_spawn(command[0], command, os.environ,
                             file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)])
        os.waitpid(pid, 0)
        return (time.perf_counter() - start) * 1000

    for command in commands:  # warm-up, and each CSV exists before its timed runs, as in hyperfine's
        run(command)
    times = [[] for _ in commands]
    for _ in range(rounds):
        for i, command in enumerate(commands):
            times[i].append(run(command))
medians = [statistics.median(t) for t in times]
print(f'load {os.getloadavg()[0]:.1f}, {rounds} rounds: bound {medians[0]:.1f} ms')
for converter, median in zip(converters, medians[1:]):
    print(f'  {converter}: {median:.1f} ms ({median / medians[0]:.2f})')
