"""The program running an image ends on the signals that end programs, as it
would without the VM thread blocking them: its status says which signal ended
it. A signal the parent ignores stays ignored. The image loops without a send,
so only the signal can end it. Each signal is sent only once the VM has taken
the signals over (its main thread blocks them and another of its threads
waits for them), so that the default action of a VM not yet set up cannot
pass for the VM's own handling.

Arguments: zervaw imgbuild kernel-directory work-directory
"""
import os
import signal
import subprocess
import sys
import time

LOOP = """Object subclass: #Tests
	instanceVariableNames: ''
	classVariableNames: ''
	package: 'Tests'!

!Tests class methodsFor: 'running'!
main
	[true] whileTrue.
	^ 0! !
"""


SIGNALS_TAKEN_DEADLINE = 60  # seconds; only a VM that never takes the signals waits this long


def blocked_signals(pid, task):
    with open("/proc/%d/task/%s/status" % (pid, task)) as status:
        for line in status:
            if line.startswith("SigBlk:"):
                return int(line.split()[1], 16)
    return 0


def wait_until_signals_taken(process):
    """True once the VM's main thread blocks the terminating signals and
    another of its threads blocks them too (the one that waits for them);
    False if the process ends or the deadline passes first."""
    wanted = 0
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        wanted |= 1 << (number - 1)
    deadline = time.monotonic() + SIGNALS_TAKEN_DEADLINE
    while time.monotonic() < deadline and process.poll() is None:
        try:
            tasks = os.listdir("/proc/%d/task" % process.pid)
            if blocked_signals(process.pid, str(process.pid)) & wanted == wanted and any(
                    blocked_signals(process.pid, task) & wanted == wanted for task in tasks if task != str(process.pid)):
                return True
        except (FileNotFoundError, ProcessLookupError):
            return False
        time.sleep(0.01)
    return False


def start(zervaw, image, ignored=()):
    def dispositions():
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            signal.signal(number, signal.SIG_IGN if number in ignored else signal.SIG_DFL)
    return subprocess.Popen([zervaw, "-headless", image], preexec_fn=dispositions,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    zervaw, imgbuild, kernel, work = sys.argv[1:5]
    os.makedirs(work, exist_ok=True)
    source = os.path.join(work, "loop.st")
    image = os.path.join(work, "loop.image")
    with open(source, "w") as f:
        f.write(LOOP)
    subprocess.run([imgbuild, "build", "-o", image, "--entry", "Tests main", "--kernel", kernel, source],
                   check=True)
    failures = 0
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        process = start(zervaw, image)
        if not wait_until_signals_taken(process):
            print("FAIL: the VM never took the signals over (status %s)" % process.poll())
            process.kill()
            process.wait()
            failures += 1
            continue
        process.send_signal(number)
        try:
            status = process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            status = "still running"
        if status != -number:
            print("FAIL: %s ended the program with status %s, expected %d" % (number.name, status, -number))
            failures += 1
    # An ignored SIGINT, then SIGTERM: had SIGINT ended the program, its
    # status would name SIGINT, which is taken first when both are pending.
    process = start(zervaw, image, ignored=(signal.SIGINT,))
    if not wait_until_signals_taken(process):
        print("FAIL: the VM never took the signals over (status %s)" % process.poll())
        failures += 1
    else:
        process.send_signal(signal.SIGINT)
        process.send_signal(signal.SIGTERM)
    try:
        status = process.wait(10)
    except subprocess.TimeoutExpired:
        status = "still running"
    if status != -signal.SIGTERM:
        print("FAIL: after an ignored SIGINT, SIGTERM ended the program with status %s, expected %d"
              % (status, -signal.SIGTERM))
        failures += 1
    if process.poll() is None:
        process.kill()
    process.wait()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
