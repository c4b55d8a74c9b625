"""SocketPlugin against peers written with Python's socket module, over
loopback only: the image as a TCP client of a Python echo server (a 1 MB
transfer checked at both ends) and of a server that resets the connection
mid-transfer; the image as a server of 100 Python clients at once and of a
client over IPv6; UDP both ways over IPv4 and IPv6 with the sender's address,
port and address record; and the resolver, whose answers for localhost and
127.0.0.1 must be Python's (getaddrinfo, getnameinfo), and an aborted lookup.
Then a listener that runs out of descriptors (the VM started with a low
limit) when a Python client connects.
Every wait is bounded: the image's by deadlines of its own, the peers' by
socket timeouts, the run by a timeout of the whole.

Arguments: zervaw imgbuild kernel-directory work-directory
"""
import hashlib
import os
import shutil
import socket
import subprocess
import sys
import threading

SIZE = 1 << 20
CLIENTS = 100
TIMEOUT = 120


def pattern(size):
    """The bytes the image sends: x := x * 75 + 74 mod 65537, each byte x mod 256."""
    x, out = 1, bytearray(size)
    for i in range(size):
        x = (x * 75 + 74) % 65537
        out[i] = x % 256
    return bytes(out)


PROGRAM = r"""Object subclass: #Tests
	instanceVariableNames: ''
	classVariableNames: ''
	package: 'Tests'!

!Tests class methodsFor: 'helpers'!
pattern: size
	| x data |
	data := ByteArray new: size.
	x := 1.
	1 to: size do: [:i | x := x * 75 + 74 \\ 65537. data at: i put: x \\ 256].
	^ data!

line: aSocket
	"Text up to a line feed."
	^ (SocketStream on: aSocket) upTo: Character lf!

show: aString value: anObject
	Transcript show: aString; show: ' '; print: anObject; cr; flush! !

!Tests class methodsFor: 'tests'!
largeEcho
	| client data received buffer count done |
	client := Socket newTCP.
	client connectTo: #[127 0 0 1] port: ECHO_PORT.
	(client waitForConnectionFor: 30) ifFalse: [^ self show: 'echo' value: #noConnection].
	client setOption: 'TCP_NODELAY' value: 1.
	data := self pattern: SIZE.
	done := Semaphore new.
	[client sendData: data. done signal] fork.
	received := WriteStream on: (ByteArray new: SIZE).
	buffer := ByteArray new: 65536.
	[received contents size < SIZE and: [client waitForDataFor: 30]] whileTrue: [
		count := client receiveDataInto: buffer.
		received nextPutAll: (buffer copyFrom: 1 to: count)].
	done wait.
	self show: 'echo' value: received contents = data.
	client close.
	client destroy!

dropped
	| client sent |
	client := Socket newTCP.
	client connectTo: #[127 0 0 1] port: DROP_PORT.
	client waitForConnectionFor: 30.
	sent := client sendData: (ByteArray new: 8 * SIZE).
	self show: 'dropped' value: (Array with: sent < (8 * SIZE) with: client status).
	client destroy!

udp
	| socket buffer answer record |
	socket := Socket newUDP.
	socket listenOn: 0.
	self show: 'udp-port' value: socket localPort.
	socket sendUDPData: 'hello udp' toHost: #[127 0 0 1] port: UDP_PORT.
	socket waitForDataFor: 30.
	buffer := String new: 100.
	answer := socket receiveUDPDataInto: buffer.
	record := socket remoteAddressRecord.
	self show: 'udp' value: (Array with: (buffer copyFrom: 1 to: answer first) with: (answer at: 2) with: (answer at: 3)
		with: record size with: (NetNameResolver portOf: record)).
	socket destroy!

udp6
	| socket buffer record target |
	socket := Socket newUDP6.
	socket listenOn: 0.
	self show: 'udp6-port' value: (NetNameResolver portOf: socket localAddressRecord).
	target := (NetNameResolver addressRecordsFor: '::1' service: 'UDP6_PORT' flags: 1 family: 3 type: 2) first first.
	socket connectToRecord: target.
	socket sendData: 'hello udp6'.
	socket waitForDataFor: 30.
	buffer := String new: 100.
	buffer := buffer copyFrom: 1 to: (socket receiveDataInto: buffer).
	record := socket remoteAddressRecord.
	self show: 'udp6' value: (Array with: buffer with: record size with: (NetNameResolver portOf: record)).
	socket destroy!

manyClients
	| server clients line |
	server := Socket newTCP.
	server listenOn: 0 backlog: 128.
	self show: 'port' value: server localPort.
	clients := (1 to: CLIENTS) collect: [:i | server waitForAcceptFor: 60].
	(clients includes: nil) ifTrue: [^ self show: 'accepted' value: (clients select: [:each | each notNil]) size].
	clients do: [:each |
		line := self line: each.
		each sendData: (line asInteger * 2) printString , (String with: Character lf)].
	self show: 'accepted' value: clients size.
	clients do: [:each | each waitForDisconnectionFor: 30. each destroy].
	server destroy!

ipv6Server
	| server client line |
	server := Socket newTCP6.
	server listenOn: 0 backlog: 4.
	self show: 'port6' value: (NetNameResolver portOf: server localAddressRecord).
	client := server waitForAcceptFor: 60.
	line := self line: client.
	client sendData: line asUppercase , (String with: Character lf).
	self show: 'ipv6' value: line.
	client waitForDisconnectionFor: 30.
	client destroy.
	server destroy!

resolver
	| records |
	self show: 'localhost' value: (NetNameResolver addressForName: 'localhost' timeout: 30).
	self show: 'numeric' value: (NetNameResolver addressForName: '127.0.0.2' timeout: 30).
	self show: 'name' value: (NetNameResolver nameForAddress: #[127 0 0 1] timeout: 30).
	records := NetNameResolver addressRecordsFor: 'localhost' service: '80' family: 0 type: 1.
	self show: 'getaddrinfo' value: (records collect: [:each |
		Array with: (each at: 2) with: (NetNameResolver nameInfoOf: each first numeric: true)]).
	self show: 'getnameinfo' value: (NetNameResolver nameInfoOf: records first first numeric: false) first.
	NetNameResolver startNameLookup: 'localhost.'.
	NetNameResolver abortLookup.
	self show: 'aborted' value: (Array with: NetNameResolver status with: NetNameResolver primitiveAddressLookupResult).
	self show: 'after abort' value: (NetNameResolver addressForName: '127.0.0.3' timeout: 30)! !

!Tests class methodsFor: 'running'!
main
	self largeEcho; dropped; udp; udp6; manyClients; ipv6Server; resolver.
	^ 0! !
"""


# A listener that cannot accept for want of descriptors: the failure is
# reported once (one signal, not one for each time the watcher looks again),
# and accepting goes on once the image has freed descriptors.
FULL_TABLE = r"""Object subclass: #Tests
	instanceVariableNames: ''
	classVariableNames: ''
	package: 'Tests'!

!Tests class methodsFor: 'running'!
main
	| listener fillers accepted buffer |
	listener := Socket newTCP.
	listener listenOn: 0 backlog: 5.
	fillers := OrderedCollection new.
	[[fillers add: Socket newTCP. true] on: Error do: [:e | false]] whileTrue.
	Transcript show: 'port '; print: listener localPort; cr; flush.
	Socket wait: listener semaphore until: [listener error ~= 0] seconds: 60.
	Transcript show: 'accept error '; print: listener error; cr.
	fillers removeFirst destroy.
	fillers removeFirst destroy.
	listener accept.
	accepted := listener waitForAcceptFor: 60.
	buffer := String new: 10.
	accepted receiveDataTimeout: 30 into: buffer.
	accepted sendData: 'y'.
	Transcript show: 'accepted after the failure '; print: (buffer first = $x); cr.
	Transcript show: 'signals '; print: listener semaphore excessSignals <= 2; cr.
	accepted waitForDisconnectionFor: 30.
	^ 0! !
"""


def full_table(zervaw, imgbuild, kernel, work):
    import resource
    source = os.path.join(work, "full_table.st")
    with open(source, "w") as out:
        out.write(FULL_TABLE)
    image = os.path.join(work, "full_table.image")
    subprocess.run([imgbuild, "build", "-o", image, "--entry", "Tests main", "--kernel", kernel, source], check=True)
    vm = subprocess.Popen([zervaw, "-headless", image], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (128, 128)))
    timer = threading.Timer(TIMEOUT * 2, vm.kill)
    timer.start()
    seen = []
    port = read_until(vm.stdout, "port", seen)
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=60) as c:
            c.sendall(b"x")
            reply = c.recv(10)
    except OSError as error:
        reply = repr(error)
    output = "".join(seen) + vm.stdout.read()
    status = vm.wait()
    timer.cancel()
    expected = "accept error 10024\naccepted after the failure true\nsignals true\n"
    if reply != b"y" or status != 0 or not output.endswith(expected):
        return ["a listener out of descriptors: reply %r, status %d, output:\n%s" % (reply, status, output)]
    return []


def serve(listener, handler):
    def run():
        try:
            connection, _ = listener.accept()
            connection.settimeout(60)
            with connection:
                handler(connection)
        except OSError as error:
            results.setdefault("errors", []).append(repr(error))
    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread


results = {}


def echo(connection):
    digest, count = hashlib.sha256(), 0
    while count < SIZE:
        chunk = connection.recv(65536)
        if not chunk:
            break
        digest.update(chunk)
        count += len(chunk)
        connection.sendall(chunk)
    results["echo-digest"] = digest.hexdigest() == hashlib.sha256(pattern(SIZE)).hexdigest()


def drop(connection):
    connection.recv(1000)
    # Unread data at the close resets the connection.


def udp_peer(peer, key):
    def run():
        try:
            data, sender = peer.recvfrom(100)
            results[key] = (data, sender[1])
            peer.sendto(b"reply", sender)
        except OSError as error:
            results.setdefault("errors", []).append(repr(error))
    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread


def client(port, index, replies):
    with socket.create_connection(("127.0.0.1", port), timeout=60) as c:
        c.sendall(b"%d\n" % index)
        reply = b""
        while not reply.endswith(b"\n"):
            chunk = c.recv(100)
            if not chunk:
                break
            reply += chunk
        replies[index] = reply


def read_until(stream, prefix, seen):
    while True:
        line = stream.readline()
        if not line:
            raise SystemExit("the image ended before it printed %r:\n%s" % (prefix, "".join(seen)))
        seen.append(line)
        if line.startswith(prefix + " "):
            return int(line.split()[1])


def st_address(text):
    return "#[%s]" % " ".join(text.split("."))


def main():
    zervaw, imgbuild, kernel, work = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    listeners = []
    for handler in (echo, drop):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(TIMEOUT)
        serve(listener, handler)
        listeners.append(listener)
    udp4 = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp4.bind(("127.0.0.1", 0))
    udp4.settimeout(TIMEOUT)
    udp6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    udp6.bind(("::1", 0))
    udp6.settimeout(TIMEOUT)
    udp_peer(udp4, "udp")
    udp_peer(udp6, "udp6")

    source = os.path.join(work, "sockets.st")
    with open(source, "w") as out:
        out.write(PROGRAM.replace("ECHO_PORT", str(listeners[0].getsockname()[1]))
                  .replace("DROP_PORT", str(listeners[1].getsockname()[1]))
                  .replace("UDP6_PORT", str(udp6.getsockname()[1]))
                  .replace("UDP_PORT", str(udp4.getsockname()[1]))
                  .replace("SIZE", str(SIZE)).replace("CLIENTS", str(CLIENTS)))
    image = os.path.join(work, "sockets.image")
    subprocess.run([imgbuild, "build", "-o", image, "--entry", "Tests main", "--kernel", kernel, source], check=True)
    vm = subprocess.Popen([zervaw, "-headless", image], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    timer = threading.Timer(TIMEOUT * 2, vm.kill)
    timer.start()
    seen = []
    port = read_until(vm.stdout, "port", seen)
    replies = {}
    threads = [threading.Thread(target=client, args=(port, i, replies)) for i in range(CLIENTS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    port6 = read_until(vm.stdout, "port6", seen)
    with socket.create_connection(("::1", port6), timeout=60) as c:
        c.sendall(b"from python over ::1\n")
        reply = c.recv(100)
    output = "".join(seen) + vm.stdout.read()
    status = vm.wait()
    timer.cancel()
    lines = dict(line.split(" ", 1) for line in output.splitlines() if " " in line)

    localhost = socket.gethostbyname("localhost")
    infos = socket.getaddrinfo("localhost", 80, 0, socket.SOCK_STREAM)
    families = {socket.AF_INET: 2, socket.AF_INET6: 3}
    getaddrinfo = "#(%s)" % " ".join(
        "#(%d #('%s' '%d'))" % (families[f], socket.getnameinfo(a, socket.NI_NUMERICHOST | socket.NI_NUMERICSERV)[0],
                                a[1]) for f, _, _, _, a in infos)
    first_name = socket.getnameinfo(infos[0][4], socket.NI_NOFQDN)[0]
    expected = {
        "echo": "true",
        "dropped": "#(true 3)",
        "udp": "#('reply' #[127 0 0 1] %d 24 %d)" % (udp4.getsockname()[1], udp4.getsockname()[1]),
        "udp6": "#('reply' 36 %d)" % udp6.getsockname()[1],
        "accepted": str(CLIENTS),
        "ipv6": "'from python over ::1'",
        "localhost": st_address(localhost),
        "numeric": "#[127 0 0 2]",
        "name": "'%s'" % socket.getnameinfo(("127.0.0.1", 0), socket.NI_NAMEREQD)[0],
        "getaddrinfo": getaddrinfo,
        "getnameinfo": "'%s'" % first_name,
        "aborted": "#(1 '')",
        "after abort": "#[127 0 0 3]",
    }
    failures = []
    for key, value in expected.items():
        got = lines.get(key)
        if key == "after abort":
            got = output.split("after abort ", 1)[1].splitlines()[0] if "after abort " in output else None
        if got != value:
            failures.append("%s: expected %s, got %s" % (key, value, got))
    udp_seen, udp6_seen = results.get("udp"), results.get("udp6")
    if udp_seen != (b"hello udp", int(lines.get("udp-port", "0"))):
        failures.append("the Python UDP peer saw %r from port %s" % (udp_seen, lines.get("udp-port")))
    if udp6_seen != (b"hello udp6", int(lines.get("udp6-port", "0"))):
        failures.append("the Python UDP6 peer saw %r from port %s" % (udp6_seen, lines.get("udp6-port")))
    if not results.get("echo-digest"):
        failures.append("the echo server received other bytes than the image's pattern")
    wrong = [i for i in range(CLIENTS) if replies.get(i) != b"%d\n" % (2 * i)]
    if wrong:
        failures.append("clients answered wrongly: %s" % wrong[:10])
    if reply != b"FROM PYTHON OVER ::1\n":
        failures.append("the IPv6 client got %r" % reply)
    if results.get("errors"):
        failures.append("peer errors: %s" % results["errors"])
    if status != 0:
        failures.append("the VM ended with status %d" % status)
    failures += full_table(zervaw, imgbuild, kernel, work)
    if failures:
        print("\n".join(failures))
        print("--- output of the image:\n" + output)
        return 1
    print("socket peers: all as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
