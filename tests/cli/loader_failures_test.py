"""Bad images against the real program: each one ends with the loader's
message and a non-zero status, never with a fault.

The images come from the image builder (through loader_images); every case
damages a copy of one
in one place, found from the file's own header (a plain image is one segment
saved at the header's base address, so an object's file offset is 64 plus its
distance from that base). The regression fixtures are inputs the loader's
fuzz target produced.

usage: loader_failures_test.py ZERVAW LOADER_IMAGES FIXTURES_DIR
"""
import glob
import os
import signal
import struct
import subprocess
import sys
import tempfile

ZERVAW, LOADER_IMAGES, FIXTURES = sys.argv[1:4]

PREMATURE = "Read failed or premature end of image file"
CORRUPT = "Image file is corrupt: "
CRASH_SIGNALS = {-signal.SIGSEGV, -signal.SIGBUS, -signal.SIGILL, -signal.SIGFPE}

HEADER = 64
SPECIAL_OBJECTS_AT, BASE_AT, DATA_SIZE_AT = 16, 12, 8


def word(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


def put(data, offset, value):
    struct.pack_into("<I", data, offset, value & 0xFFFFFFFF)


def file_offset(data, address):
    return HEADER + address - word(data, BASE_AT)


def special_slot_offset(data, slot):
    return file_offset(data, word(data, SPECIAL_OBJECTS_AT) + 8 + 4 * slot)


def build(directory, variant):
    if not os.listdir(directory):
        subprocess.run([LOADER_IMAGES, directory], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(directory, variant + ".image"), "rb") as f:
        return bytearray(f.read())


def run(directory, data):
    path = os.path.join(directory, "case.image")
    with open(path, "wb") as f:
        f.write(data)
    return subprocess.run([ZERVAW, "-headless", path], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, errors="replace", timeout=60)


# Damages: (name, function(image) -> damaged copy, expected status or None for
# any abnormal end, text expected in stdout + stderr).
def with_word(offset_of, value_of):
    def damage(image):
        data = bytearray(image)
        put(data, offset_of(data), value_of(data))
        return data
    return damage


def small_heap_big_segment(image):
    # The header claims 64 bytes of data, enough free space for no headroom
    # and an 8-byte eden: old space is sized for those 64 bytes, while the
    # first segment (the whole file) would run far past it.
    data = bytearray(image)
    put(data, DATA_SIZE_AT, 64)
    put(data, 52, 0xFFFFFFF0)
    put(data, 40, 8)
    return data


def kernel_class_case(slot, name):
    # The slot gets nil, which is no kernel class at all.
    return ("kernel class %s" % name,
            with_word(lambda d: special_slot_offset(d, slot), lambda d: word(d, BASE_AT)),
            255, "\nClass %s does not have the required class index\n" % name)


def active_process_slot_offset(path, slot):
    # Follows special object 3 (the Processor association) through the
    # scheduler and the active process to the suspended context; path names
    # the object whose slot is answered: 0 the association, 1 the scheduler,
    # 2 the process, 3 the context.
    def offset_of(data):
        obj = word(data, special_slot_offset(data, 3))
        for _ in range(path):
            obj = word(data, file_offset(data, obj) + 8 + 4)
        return file_offset(data, obj) + 8 + 4 * slot
    return offset_of


def active_process_case(name, path, slot, value_of, text):
    return (name, with_word(active_process_slot_offset(path, slot), value_of), None, CORRUPT + text)


def hidden_roots_count_offset(data):
    # The fifth object of old space: nil, false, true and the free-lists object
    # come first. Walk their sizes from the file.
    address = HEADER
    for _ in range(4):
        slots = data[address + 7]
        if slots == 255:
            slots = word(data, address)
            address += 8
        address += 8 + 4 * max(2, (slots + 1) & ~1)
    assert data[address + 7] == 255, "the hidden roots carry an overflow count"
    return address


CASES = [
    ("wrong version", with_word(lambda d: 0, lambda d: 6502), 1,
     "This interpreter (vers. 6521) cannot read image file (vers. 6502).\nPress CR to quit..."),
    ("wrong version prints a signed number", with_word(lambda d: 0, lambda d: 0xFFFF0000), 1,
     "cannot read image file (vers. -65536)."),
    ("data size larger than the segments", with_word(lambda d: DATA_SIZE_AT, lambda d: word(d, DATA_SIZE_AT) + 8),
     None, PREMATURE),
    ("data size smaller than the segments",
     with_word(lambda d: DATA_SIZE_AT, lambda d: word(d, DATA_SIZE_AT) - 8), None, PREMATURE),
    ("segment size beyond the data", with_word(lambda d: 48, lambda d: 0x7FFFFFF8), None, PREMATURE),
    ("segment larger than a heap sized for the data", small_heap_big_segment, None, PREMATURE),
    ("truncated file", lambda image: image[:len(image) // 2], None, PREMATURE),
    ("header only", lambda image: image[:HEADER], None, PREMATURE),
    # A short read is offered to the user; without a window the answer is
    # abort, and the loader reports the short count instead of waiting.
    ("short header read is aborted", lambda image: image[:10], None,
     "Image file read problem (10 out of 64 bytes read)"),
    ("short header read ends with the loader's message", lambda image: image[:10], None, PREMATURE),
    ("special objects outside the heap", with_word(lambda d: SPECIAL_OBJECTS_AT, lambda d: 0x7FFFFF00), None,
     CORRUPT),
    ("hidden roots of the wrong size", with_word(hidden_roots_count_offset, lambda d: 4103), None,
     CORRUPT + "the hidden roots have the wrong size"),
    # The first run resumes the active process's suspended context at once.
    active_process_case("scheduler is nil", 0, 1, lambda d: word(d, BASE_AT), "bad process scheduler"),
    active_process_case("active process is a SmallInteger", 1, 1, lambda d: 7, "bad active process"),
    active_process_case("suspended context is nil", 2, 1, lambda d: word(d, BASE_AT),
                        "the active process has no context to resume"),
    active_process_case("suspended context's method is nil", 3, 3, lambda d: word(d, BASE_AT),
                        "the active process's context has no method"),
    active_process_case("suspended context's pc is past its method", 3, 1, lambda d: 0x7FFFFFF1,
                        "the active process's pc lies outside its method"),
    active_process_case("suspended context's closure is a SmallInteger", 3, 4, lambda d: 9,
                        "the active process's context has a bad closure"),
    kernel_class_case(7, "Array"),
    kernel_class_case(42, "LargeNegativeInteger"),
    kernel_class_case(13, "LargePositiveInteger"),
    kernel_class_case(9, "Float"),
    kernel_class_case(36, "BlockClosure"),
    kernel_class_case(10, "MethodContext"),
]


def check(name, result, status, text, failures):
    output = result.stdout + result.stderr
    if result.returncode in CRASH_SIGNALS:
        failures.append("%s: crashed with signal %d\n%s" % (name, -result.returncode, output))
    elif status is None and result.returncode == 0:
        failures.append("%s: exit status 0\n%s" % (name, output))
    elif status is not None and result.returncode != status:
        failures.append("%s: exit status %d, expected %d\n%s" % (name, result.returncode, status, output))
    elif text not in output:
        failures.append("%s: expected %r in\n%s" % (name, text, output))


def main():
    failures = []
    with tempfile.TemporaryDirectory() as directory:
        images = os.path.join(directory, "images")
        os.mkdir(images)
        image = build(images, "plain")
        for name, damage, status, text in CASES:
            check(name, run(directory, damage(image)), status, text, failures)

        # Behind a 512-byte prefix, a bad word at the header prints the word
        # read at the offset asked for (0), not the one at 512.
        prefixed = build(images, "prefix")
        put(prefixed, 0, 0x11111111)
        put(prefixed, 512, 0x22222222)
        check("bad header behind a prefix", run(directory, prefixed), 1, "(vers. 286331153).", failures)

        for path in sorted(glob.glob(os.path.join(FIXTURES, "*"))):
            with open(path, "rb") as f:
                result = run(directory, bytearray(f.read()))
            check("fixture " + os.path.basename(path), result, None, "", failures)
            if result.returncode not in CRASH_SIGNALS and not (result.stdout + result.stderr).strip():
                failures.append("fixture %s: ended without a message" % os.path.basename(path))
    for f in failures:
        print(f)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
