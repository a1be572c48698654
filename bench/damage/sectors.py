#!/usr/bin/python3
# Damage measurement for the .xls reader: every 512-byte sector of a workbook is zeroed in turn, and filled
# with random bytes, and the damaged copy converted. Each outcome is one of
#   same     the intact file's CSV, byte for byte (the sector held nothing the sheet needs)
#   refused  the converter failed with a reason
#   unseen   the converter succeeded with a different CSV: damage passed unseen
# BIFF has no checksums, so noise inside a number's or a string's bytes cannot be seen by any reader; the
# goal is no unseen outcome for zeroed sectors and at most 1 in 10 for random ones.
# usage: bench/damage/sectors.py [--tool CONVERTER] [--fills N] [--jobs N] WORKBOOK...
import argparse
import concurrent.futures
import os
import random
import subprocess
import sys
import tempfile

SECTOR = 512


def convert(tool, path, out):
    if os.path.exists(out):
        os.remove(out)
    run = subprocess.run([tool, path, out], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
    if run.returncode != 0:
        return None, run.stderr.decode('utf-8', 'replace').strip()
    with open(out, 'rb') as f:
        return f.read(), ''


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--tool', default=os.path.join(os.path.dirname(__file__), '..', '..', 'build', 'bin',
                                                       'tabvert-convert'))
    parser.add_argument('--fills', type=int, default=3, help='random fills per sector')
    parser.add_argument('--jobs', type=int, default=4)
    parser.add_argument('--seed', type=int, default=20261222)
    parser.add_argument('--show', action='store_true', help='list the unseen cases')
    parser.add_argument('--keep', metavar='FOLDER', help='keep the unseen cases\' workbooks there')
    parser.add_argument('workbooks', nargs='+')
    args = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix='tabvert-damage.')
    rng = random.Random(args.seed)
    status = 0
    for workbook in args.workbooks:
        data = open(workbook, 'rb').read()
        intact, why = convert(args.tool, workbook, os.path.join(scratch, 'intact.csv'))
        if intact is None:
            print(f'{workbook}: the intact file does not convert: {why}')
            status = 1
            continue
        sectors = (len(data) + SECTOR - 1) // SECTOR
        jobs = []
        for i in range(sectors):
            size = min(SECTOR, len(data) - i * SECTOR)
            jobs.append(('zero', i, bytes(size)))
            for _ in range(args.fills):
                jobs.append(('random', i, bytes(rng.getrandbits(8) for _ in range(size))))

        def one(n):
            kind, i, fill = jobs[n]
            path = os.path.join(scratch, f'd{n}.xls')
            with open(path, 'wb') as f:
                f.write(data[:i * SECTOR] + fill + data[i * SECTOR + len(fill):])
            csv, reason = convert(args.tool, path, os.path.join(scratch, f'd{n}.csv'))
            outcome = 'refused' if csv is None else 'same' if csv == intact else 'unseen'
            if outcome == 'unseen' and args.keep:
                os.makedirs(args.keep, exist_ok=True)
                os.replace(path, os.path.join(args.keep, f'{os.path.basename(workbook)}.{kind}.{i}.{n}.xls'))
            else:
                os.remove(path)
            return kind, i, outcome, reason

        counts = {}
        unseen = []
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for kind, i, outcome, reason in pool.map(one, range(len(jobs))):
                counts[(kind, outcome)] = counts.get((kind, outcome), 0) + 1
                if outcome == 'unseen':
                    unseen.append((kind, i))
        print(f'{os.path.basename(workbook)}: {len(data)} bytes, {sectors} sectors, {args.fills} random fills each')
        for kind in ('zero', 'random'):
            total = sum(v for (k, _), v in counts.items() if k == kind)
            row = ', '.join(f'{o} {counts.get((kind, o), 0)}' for o in ('same', 'refused', 'unseen'))
            share = counts.get((kind, 'unseen'), 0) / total if total else 0
            print(f'  {kind:6}: {total} runs: {row} (unseen {share:.1%})')
        if args.show and unseen:
            print('  unseen:', ' '.join(f'{k}@{i}' for k, i in unseen))
    return status


if __name__ == '__main__':
    sys.exit(main())
