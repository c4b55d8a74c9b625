#!/usr/bin/env python3
"""Loopback throughput and connection rate of the image's sockets beside
Python's asyncio doing the same work: MEGABYTES MB sent from one socket to
another in 64 KB writes, and CONNECTIONS connections each made, accepted and
closed in turn. Prints each side's time and the ratio (image / asyncio).

    bench/sockets/run.py [--build-dir build] [--megabytes 64] [--connections 500] [--runs 3]

The test suite never runs this script.
"""
import argparse
import asyncio
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

PROGRAM = r"""Object subclass: #BenchSockets
	instanceVariableNames: ''
	classVariableNames: ''
	package: 'Bench'!

!BenchSockets class methodsFor: 'running'!
pair
	| server client accepted |
	server := Socket newTCP.
	server listenOn: 0 backlog: 128.
	client := Socket newTCP.
	client connectTo: #[127 0 0 1] port: server localPort.
	client waitForConnectionFor: 30.
	accepted := server waitForAcceptFor: 30.
	^ Array with: client with: accepted with: server!

throughput
	| pair chunk total received buffer done start |
	pair := self pair.
	chunk := ByteArray new: 65536.
	buffer := ByteArray new: 65536.
	total := MEGABYTES * 1048576.
	done := Semaphore new.
	start := Time utcMicrosecondClock.
	[1 to: total // 65536 do: [:i | pair first sendData: chunk]. done signal] fork.
	received := 0.
	[received < total and: [(pair at: 2) waitForDataFor: 30]] whileTrue: [
		received := received + ((pair at: 2) receiveDataInto: buffer)].
	done wait.
	Transcript show: 'throughput '; print: Time utcMicrosecondClock - start; cr.
	pair do: [:each | each destroy]!

connections
	| server start client accepted |
	server := Socket newTCP.
	server listenOn: 0 backlog: 128.
	start := Time utcMicrosecondClock.
	CONNECTIONS timesRepeat: [
		client := Socket newTCP.
		client connectTo: #[127 0 0 1] port: server localPort.
		client waitForConnectionFor: 30.
		accepted := server waitForAcceptFor: 30.
		client close; destroy.
		accepted close; destroy].
	Transcript show: 'connections '; print: Time utcMicrosecondClock - start; cr.
	server destroy!

run
	self throughput; connections.
	^ 0! !
"""


async def asyncio_throughput(megabytes):
    total = megabytes * 1048576
    received = 0
    finished = asyncio.Event()

    async def on_connection(reader, writer):
        nonlocal received
        while received < total:
            data = await reader.read(65536)
            if not data:
                break
            received += len(data)
        finished.set()
        writer.close()

    server = await asyncio.start_server(on_connection, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    start = time.perf_counter()
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    chunk = bytes(65536)
    for _ in range(total // 65536):
        writer.write(chunk)
        await writer.drain()
    await finished.wait()
    elapsed = time.perf_counter() - start
    writer.close()
    server.close()
    return elapsed


async def asyncio_connections(count):
    accepted = asyncio.Queue()

    async def on_connection(reader, writer):
        await accepted.put(writer)

    server = await asyncio.start_server(on_connection, "127.0.0.1", 0, backlog=128)
    port = server.sockets[0].getsockname()[1]
    start = time.perf_counter()
    for _ in range(count):
        _, writer = await asyncio.open_connection("127.0.0.1", port)
        other = await accepted.get()
        writer.close()
        other.close()
    elapsed = time.perf_counter() - start
    server.close()
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--megabytes", type=int, default=64)
    parser.add_argument("--connections", type=int, default=500)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "bench_sockets.st")
        with open(source, "w") as out:
            out.write(PROGRAM.replace("MEGABYTES", str(args.megabytes)).replace("CONNECTIONS", str(args.connections)))
        image = os.path.join(work, "bench_sockets.image")
        subprocess.run([os.path.join(args.build_dir, "tools", "imgbuild", "imgbuild"), "build", "-o", image,
                        "--entry", "BenchSockets run", "--kernel", os.path.join(ROOT, "kernel"), source], check=True)
        image_times = {"throughput": [], "connections": []}
        for _ in range(args.runs):
            ran = subprocess.run([os.path.join(args.build_dir, "zervaw"), "-headless", image], capture_output=True,
                                 text=True, check=True, timeout=600)
            for line in ran.stdout.splitlines():
                name, micros = line.split()
                image_times[name].append(int(micros) / 1e6)
    python_times = {"throughput": [asyncio.run(asyncio_throughput(args.megabytes)) for _ in range(args.runs)],
                    "connections": [asyncio.run(asyncio_connections(args.connections)) for _ in range(args.runs)]}
    for name, what in (("throughput", "%d MB" % args.megabytes), ("connections", "%d connections" % args.connections)):
        ours, theirs = min(image_times[name]), min(python_times[name])
        print("%-12s %-16s image %8.3f s  asyncio %8.3f s  ratio %.2f" % (name, what, ours, theirs, ours / theirs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
