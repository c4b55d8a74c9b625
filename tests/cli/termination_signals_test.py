"""The program running an image ends on the signals that end programs, as it
would without the VM thread blocking them: its status says which signal ended
it. A signal the parent ignores stays ignored. The image loops without a send,
so only the signal can end it.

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
        time.sleep(0.3)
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
    process = start(zervaw, image, ignored=(signal.SIGINT,))
    time.sleep(0.3)
    process.send_signal(signal.SIGINT)
    time.sleep(0.5)
    if process.poll() is not None:
        print("FAIL: an ignored SIGINT ended the program (status %s)" % process.returncode)
        failures += 1
    process.kill()
    process.wait()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
