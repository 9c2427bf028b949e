#!/usr/bin/env python3
"""Runs CTest's test programs many times over, many at once, and counts the failures.

    scripts/repeat-tests.py BUILD-DIR [--runs 40] [--jobs 16] [--nice 19] [--timeout-scale 4]
                            [-R REGEX] [-E REGEX] [-L LABEL]

Every run of every selected test is one job; the jobs are shuffled and run JOBS at once, so runs
of one program overlap each other as they would in two work trees. Each run gets the command,
environment and working directory that CTest gives the test (ctest --show-only) and its time
limit times the scale, at the given nice level. The output of each failed run is kept in BUILD-DIR/repeat-logs/; at the end a
table gives each program's runs and failures, and the load average seen while they ran. Exit
status 1 when any run failed. SIGTERM or SIGINT ends the runs under way, starts no more and prints
the table of the runs that ended.

Run it under scripts/under-load.sh to keep every core busy at the same time (make
test-repeat).
"""
import argparse
import json
import os
import random
import signal
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor


def list_tests(build, ctest_args):
    out = subprocess.run(['ctest', '--test-dir', build, '--show-only=json-v1', *ctest_args],
                         check=True, capture_output=True, text=True).stdout
    tests = []
    for t in json.loads(out)['tests']:
        if 'command' not in t:
            continue  # not built
        props = {p['name']: p['value'] for p in t.get('properties', [])}
        env = dict(os.environ)
        for pair in props.get('ENVIRONMENT', []):
            name, _, value = pair.partition('=')
            env[name] = value
        tests.append({'name': t['name'], 'command': t['command'], 'env': env,
                      'cwd': props.get('WORKING_DIRECTORY', build), 'timeout': props.get('TIMEOUT', 1500.0)})
    return tests


class Load:
    """Samples the one-minute load average every few seconds while the runs go on."""

    def __init__(self):
        self.samples = []
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.done.wait(5):
            with open('/proc/loadavg') as f:
                self.samples.append(float(f.read().split()[0]))

    def stop(self):
        self.done.set()
        self.thread.join()
        s = self.samples or [0.0]
        return min(s), sum(s) / len(s), max(s)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('build')
    parser.add_argument('--runs', type=int, default=40)
    parser.add_argument('--jobs', type=int, default=16)
    parser.add_argument('--nice', type=int, default=19)
    parser.add_argument('--timeout-scale', type=float, default=4)
    parser.add_argument('-R', dest='include', action='append', default=[])
    parser.add_argument('-E', dest='exclude', action='append', default=[])
    parser.add_argument('-L', dest='label', action='append', default=[])
    args = parser.parse_args()

    ctest_args = [a for r in args.include for a in ('-R', r)] + \
                 [a for r in args.exclude for a in ('-E', r)] + \
                 [a for r in args.label for a in ('-L', r)]
    tests = list_tests(os.path.abspath(args.build), ctest_args)
    for t in tests:
        # At nice 19 under the load a program runs many times slower than alone: it gets that much
        # more time, and so does each function under Qt Test's watchdog (5 min by default). A hang
        # still ends as a failure: the watchdog ends a function that hangs a little before the
        # program's limit, with the stacks of its threads in the log.
        t['timeout'] *= args.timeout_scale
        t['env'].setdefault('QTEST_FUNCTION_TIMEOUT', str(int(t['timeout'] * 900)))
    if not tests:
        sys.exit('repeat-tests: no built test matches')
    logs = os.path.join(os.path.abspath(args.build), 'repeat-logs')
    os.makedirs(logs, exist_ok=True)
    for old in os.listdir(logs):
        os.remove(os.path.join(logs, old))

    jobs = [(t, n) for t in tests for n in range(1, args.runs + 1)]
    random.shuffle(jobs)
    lock = threading.Lock()
    results = {t['name']: {'runs': 0, 'failures': 0, 'longest': 0.0} for t in tests}
    finished = [0]
    running = set()
    stopping = threading.Event()

    def stop(signum, frame):
        stopping.set()
        with lock:
            for proc in running:
                os.killpg(proc.pid, signal.SIGKILL)

    def run(job):
        test, n = job
        start = time.monotonic()
        with lock:
            if stopping.is_set():
                return
            # A process group of its own, so that a run over its time is ended with whatever it
            # started (not a session: that would be a scheduling group of its own, out of reach of
            # the load).
            proc = subprocess.Popen(['nice', '-n', str(args.nice), *test['command']], cwd=test['cwd'],
                                    env=test['env'], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, process_group=0)
            running.add(proc)
        try:
            output = proc.communicate(timeout=test['timeout'])[0]
            failed, why = proc.returncode != 0, 'exit status %d' % proc.returncode
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            output = proc.communicate()[0]
            failed, why = True, 'timeout after %.0f s' % test['timeout']
        seconds = time.monotonic() - start
        with lock:
            running.discard(proc)
            if stopping.is_set():
                return  # ended by the stop, not a run
            r = results[test['name']]
            r['runs'] += 1
            r['longest'] = max(r['longest'], seconds)
            finished[0] += 1
            if failed:
                r['failures'] += 1
                path = os.path.join(logs, '%s.%d.log' % (test['name'], n))
                with open(path, 'wb') as f:
                    f.write(output)
                print('FAILED %s run %d (%s, %.0f s): %s' % (test['name'], n, why, seconds, path), flush=True)
            if finished[0] % 50 == 0:
                print('%d of %d runs done' % (finished[0], len(jobs)), flush=True)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    load = Load()
    began = time.monotonic()
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        list(pool.map(run, jobs))
    low, mean, high = load.stop()

    width = max(len(name) for name in results)
    print('%-*s %5s %9s %9s' % (width, 'program', 'runs', 'failures', 'longest'))
    for name in sorted(results):
        r = results[name]
        print('%-*s %5d %9d %8.0fs' % (width, name, r['runs'], r['failures'], r['longest']))
    failures = sum(r['failures'] for r in results.values())
    if stopping.is_set():
        print('stopped before the end: %d of %d runs done' % (finished[0], len(jobs)))
    print('%d runs, %d failed, %d at once at nice %d, %.0f min; load average %.0f-%.0f (mean %.0f)' %
          (finished[0], failures, args.jobs, args.nice, (time.monotonic() - began) / 60, low, high, mean))
    sys.exit(1 if failures or stopping.is_set() else 0)


if __name__ == '__main__':
    main()
