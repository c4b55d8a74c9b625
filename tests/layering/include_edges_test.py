#!/usr/bin/env python3
"""The tree's layers: every #include between folders points down, or is one of
the few upward edges the design needs, listed below with their reason.

    include_edges_test.py [SOURCE_ROOT]   check the tree (default: this checkout)
    include_edges_test.py --self-test     check the checker on a small bad tree

Fails naming each offending file and line and the rule it breaks."""

import os
import re
import sys
import tempfile

# Layers, lowest first. A file may include headers of its own layer or lower.
# The longest matching prefix decides a path's layer.
LAYERS = {
    "vm/vltypes.h": 0,                 # machine words
    "vm/bytecode_sets.h": 0,           # the two bytecode sets described once
    "vm/primitive_numbers.h": 0,       # the primitive table's numbering, shared by the JIT and the primitives
    "vm/vlassert.h": 0,                # the checked build's assertion
    "vm/layout/": 0,                   # layouts machine code and the engine share: frames, entries, sites, tags
    "platform/vlVirtualMachine.h": 0,  # the interpreter proxy's record, shared with plug-ins
    "platform/host/": 1,               # OS services: memory, files, clocks, threads, messages
    "platform/window/": 2,
    "jit/": 2,                         # the JIT's interface and the code zone
    "vm/memory/": 3,                   # object memory and the collectors
    "vm/gc/": 3,
    "vm/exec/": 4,                     # the engine
    "vm/process/": 4,
    "vm/prims/": 5,                    # primitives, the image loader, debugging aids
    "vm/image/": 5,
    "vm/debug/": 5,
    "vm/jexinterp.h": 6,               # the chief header and the process entry
    "platform/startup/": 6,
    "platform/modules/": 6,            # module binding; the proxy's table is built from every layer
    "plugins/": 6,                     # internal plug-ins, beside module binding, above the primitives
    "fontplugin/": 1,                  # a library plug-in: the proxy's record and nothing else of the VM
}

# Upward edges the design needs: (including files, included header, reason).
# Both are regular expressions matched at the start of the path.
ALLOWED_UPWARD = [
    (r"", r"platform/startup/platform_setup\.h",
     "process-wide services any layer calls: the wake-up event, the idle wait, the exit"),
    (r"", r"vm/debug/(leak_checks|trace_log)\.h",
     "the heap checks and trace logs every layer reports to"),
    (r"platform/host/", r"vm/exec/event_check\.h",
     "threads and the heartbeat request the VM thread's event check"),
    (r"vm/(memory|gc)/", r"vm/exec/event_check\.h",
     "eden past the scavenge threshold asks for a check; collections keep the long-primitive watch"),
    (r"vm/(memory|gc)/", r"vm/exec/(stack_pages|frames|contexts)\.h",
     "the collectors walk stack pages and contexts; pinning and instantiation ask whether a frame runs"),
    (r"vm/(memory|gc)/", r"vm/exec/execution_registers\.h",
     "the collectors root the registers; instantiation answers its failure in primFailCode"),
    (r"vm/gc/", r"vm/exec/(method_cache|callbacks|method_verdicts|receiver_fields)\.h",
     "collections flush the method cache, root the callback contexts and empty the verifier's verdicts; "
     "become keeps the fields of the receivers machine code runs on"),
    (r"vm/(memory|gc)/", r"vm/prims/primitive_table\.h",
     "become and instantiation answer the primitive failure codes"),
    (r"vm/gc/", r"vm/prims/(primitives|profiling)\.h",
     "collections clear the block-method memo and root the profiler's objects"),
    (r"vm/exec/", r"vm/prims/",
     "the engine runs primitives and samples the profiler"),
    (r"vm/prims/", r"platform/modules/(module_loader|plugin_registry)\.h",
     "named primitives bind their functions through the module loader"),
    (r"vm/image/", r"platform/modules/interpreter_proxy\.h",
     "the image loader hands the proxy to the plug-ins' shared pointer"),
    (r"vm/(prims|image)/", r"platform/startup/command_line\.h",
     "the attribute, image-name and path primitives and the snapshot read the run's description"),
    (r"vm/image/", r"platform/modules/module_loader\.h",
     "the snapshot binds the security and file checks by name"),
    (r"jit/", r"vm/memory/(object_format|special_objects|heap_layout)\.h",
     "the compiler reads the method it compiles and the heap's fixed objects, and tests for young referents"),
    (r"jit/(send_unlinking|code_zone_diagnostics)\.cpp", r"vm/memory/class_table\.h",
     "unlinking and the code checks ask the class table whether a cached class tag is still valid"),
    (r"jit/collector_support\.cpp", r"vm/gc/(scavenger|marking)\.h",
     "the code zone's collector support remaps and marks machine code's referents with the collectors' own routines"),
    (r"jit/code_zone_diagnostics\.cpp",
     r"vm/(debug/object_printers|exec/lookup|gc/gc_roots|memory/instantiation|prims/primitive_support)\.h",
     "the code-zone printers print through the object printers and answer the image's zone description as "
     "objects; the link check compares links with a lookup"),
    (r"platform/host/external_semaphores\.cpp", r"vm/process/scheduler\.h",
     "an external semaphore signalled on the VM thread is signalled through the scheduler"),
    (r"jit/", r"vm/exec/method_header\.h",
     "the compiler and the pc mapping read method headers and bytecode-set offsets"),
    (r"jit/", r"vm/exec/receiver_fields\.h",
     "a method's entry checks its receiver for the highest field its bytecodes name"),
    (r"platform/window/", r"platform/modules/(interpreter_proxy|plugin_registry)\.h",
     "the SDL2 back end registers its export table, and its primitives, the dropped file's handle and the "
     "null system's full display update reach the VM through the proxy, as a plug-in does"),
    (r"platform/window/", r"vm/image/image_loader\.h",
     "before the window exists the screen size is the window size saved in the image"),
]

# Edges refused whatever the layers say: (including files, included headers,
# reason, whether the edge is refused through other headers too).
FORBIDDEN = [
    (r"vm/(memory|gc)/", r"vm/exec/interpreter",
     "nothing below the engine sees the interpreter (registers: execution_registers.h)", True),
    (r"vm/(process|gc)/", r"vm/image/image_loader\.h",
     "the header flags live with their users, not with the loader", True),
    (r"vm/gc/gc_internal\.h", r"(vm/exec/interpreter|vm/prims/|platform/window/)",
     "the collectors' shared header pulls in no interpreter, primitives or display", True),
    # The proxy's table is made of the primitive support functions, so only
    # the modules folder may name them.
    (r"platform/(host|window|startup)/", r"vm/prims/primitive_support\.h",
     "the platform answers neutral values; the primitive that called it fails", True),
    (r"platform/(host|window)/", r"vm/exec/(execution_registers|interpreter|interpreter_internal)\.h",
     "the platform owns no interpreter state", True),
    # interpreter.h, which start-up includes to call interpret, names the registers.
    (r"platform/startup/", r"vm/exec/(execution_registers|interpreter_internal)\.h",
     "start-up runs the interpreter through its entry, never its registers", False),
]

SCANNED = ("vm", "platform", "jit", "plugins", "fontplugin")
SOURCE = re.compile(r"\.(h|hpp|c|cc|cpp|inc|S)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    best = None
    for prefix, rank in LAYERS.items():
        if path == prefix or (prefix.endswith("/") and path.startswith(prefix)):
            if best is None or len(prefix) > len(best[0]):
                best = (prefix, rank)
    return None if best is None else best[1]


def read_includes(root):
    """path -> [(line number, included path)] for every source file scanned;
    includes that name no file of the tree (system, generated) are left out."""
    files = {}
    for top in SCANNED:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if SOURCE.search(name):
                    path = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
                    files[path] = []
    for path in files:
        here = os.path.dirname(path)
        with open(os.path.join(root, path), errors="replace") as text:
            for number, line in enumerate(text, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                name = m.group(1)
                beside = os.path.normpath(os.path.join(here, name)).replace(os.sep, "/")
                if name in files:
                    files[path].append((number, name))
                elif beside in files:
                    files[path].append((number, beside))
    return files


def check(root):
    files = read_includes(root)
    offences = []
    for path in sorted(files):
        rank = layer_of(path)
        if rank is None:
            offences.append(f"{path}: its folder has no layer (add it to LAYERS)")
            continue
        for number, target in files[path]:
            target_rank = layer_of(target)
            if target_rank is None or target_rank <= rank:
                continue
            if not any(re.match(f, path) and re.match(t, target) for f, t, _ in ALLOWED_UPWARD):
                offences.append(f"{path}:{number}: includes {target}, a higher layer")
        for from_re, to_re, reason, through in FORBIDDEN:
            if not re.match(from_re, path):
                continue
            for number, first in files[path]:
                chain = reaching(files, first, to_re) if through else [first] if re.match(to_re, first) else None
                if chain:
                    via = "" if len(chain) == 1 else " (via " + " -> ".join(chain[:-1]) + ")"
                    offences.append(f"{path}:{number}: reaches {chain[-1]}{via}: {reason}")
    return offences


# Local declarations: a source file that declares a C-linkage function or
# variable of another folder itself (instead of including the header that
# owns it) hides the call from the edges above, and with C linkage a drifted
# signature still links. Such a file includes the owner's header instead.
DEFINED_SOURCE = re.compile(r"\.(c|cc|cpp|S)$")


def strip_comments_and_strings(text):
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r'"(?:\\.|[^"\\\n])*"', lambda m: m.group(0) if m.group(0) == '"C"' else '""', text)


def file_scope(text):
    """The text with every brace-enclosed body blanked, the braces kept;
    linkage blocks and namespaces are not bodies."""
    out, stack = [], []
    for i, ch in enumerate(text):
        depth = stack.count(True)
        if ch == "{":
            opens_scope = depth == 0 and re.search(r'(extern\s+"C"|\bnamespace(\s+\w+)?)\s*$', text[max(0, i - 40):i])
            stack.append(not opens_scope)
            out.append("{" if depth == 0 else " ")
        elif ch == "}":
            body = stack.pop() if stack else False
            out.append("}" if depth - (1 if body else 0) == 0 else " ")
        else:
            out.append(ch if depth == 0 else " ")
    return "".join(out)


PROTOTYPE = re.compile(r"(?:^|(?<=[;{}]))\s*(?:\[\[\w+\]\]\s*)?[A-Za-z_][\w\s\*&:<>,]*?\b([A-Za-z_]\w*)\s*"
                       r"\((?:[^;{}()]|\([^;{}]*?\))*\)\s*(?:__attribute__\s*\(\(.*?\)\)\s*)?;", re.S)
EXTERN_VARIABLE = re.compile(r"(?:^|(?<=[;{}]))\s*extern\s+(?!\"C\")[\w\s\*:<>,()]*?\b([A-Za-z_]\w*)\s*(?:\[[^\]]*\])?\s*;")


def local_c_declarations(text):
    """Names declared (not defined) with C linkage at file scope of text."""
    names = []
    for block in re.finditer(r'extern\s+"C"\s*\{', text):
        depth, end = 1, block.end()
        while depth and end < len(text):
            depth += {"{": 1, "}": -1}.get(text[end], 0)
            end += 1
        body = file_scope(text[block.end():end - 1])
        names += [m.group(1) for m in PROTOTYPE.finditer(body)]
        names += [m.group(1) for m in EXTERN_VARIABLE.finditer(body)]
    names += [m.group(1) for m in re.finditer(r'extern\s+"C"\s+(?!\{)[^;{]*?\b([A-Za-z_]\w*)\s*\([^;{]*\)\s*;', text)]
    return names


def defines(scope, name, assembly):
    """Whether a file's file-scope text defines name."""
    if assembly:
        return re.search(rf"^\s*{name}:", scope, re.M) is not None
    for m in re.finditer(rf"\b{name}\b", scope):
        rest = scope[m.end():]
        statement = scope[max(scope.rfind(";", 0, m.start()), scope.rfind("}", 0, m.start()),
                              scope.rfind("{", 0, m.start())) + 1:m.start()]
        if re.search(r"\b(extern|return)\b", statement) or not statement.strip():
            continue
        if re.match(r"\s*(\[[^\]]*\]\s*)?(=[^;]*)?;", rest):
            return True  # a variable
        if rest.lstrip().startswith("("):
            depth, i = 0, rest.index("(")
            while i < len(rest):
                depth += {"(": 1, ")": -1}.get(rest[i], 0)
                i += 1
                if depth == 0:
                    break
            if re.match(r"\s*(const\s*|noexcept\s*)*\{", rest[i:]):
                return True  # a function
    return False


def defining_folders(root, texts, names):
    """name -> folders whose sources define it (a body, a file-scope
    variable, or an assembly label)."""
    found = {name: set() for name in names}
    for path, text in texts.items():
        scope = file_scope(text) if not path.endswith(".S") else text
        for name in names:
            if name in text and defines(scope, name, path.endswith(".S")):
                found[name].add(os.path.dirname(path))
    return found


def check_local_declarations(root):
    texts = {}
    for top in SCANNED:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if DEFINED_SOURCE.search(name):
                    path = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
                    with open(os.path.join(root, path), errors="replace") as text:
                        texts[path] = strip_comments_and_strings(text.read())
    declared = {path: local_c_declarations(text) for path, text in texts.items() if not path.endswith(".S")}
    owners = defining_folders(root, texts, {n for names in declared.values() for n in names})
    offences = []
    for path in sorted(declared):
        for name in declared[path]:
            folders = owners.get(name, set())
            if folders and os.path.dirname(path) not in folders:
                offences.append(f"{path}: declares {name} of {', '.join(sorted(folders))} itself: "
                                f"include the header that owns it")
    return offences


def reaching(files, start, to_re):
    """The shortest include chain from start to a header matching to_re, or None."""
    paths = {start: [start]}
    queue = [start]
    while queue:
        path = queue.pop(0)
        if re.match(to_re, path):
            return paths[path]
        for _, target in files.get(path, []):
            if target not in paths:
                paths[target] = paths[path] + [target]
                queue.append(target)
    return None


def self_test():
    """A small tree with one offence of each kind, and clean edges beside them."""
    tree = {
        "vm/vltypes.h": "",
        "vm/exec/interpreter.h": '#include "vm/exec/execution_registers.h"\n',
        "vm/exec/execution_registers.h": '#include "vm/vltypes.h"\n',
        "platform/startup/run.cpp": '#include "vm/exec/interpreter.h"\n',
        "platform/startup/peek.cpp": '#include "vm/exec/execution_registers.h"\n',
        "vm/exec/stack_pages.h": '#include "vm/exec/interpreter.h"\n',
        "vm/memory/ok.cpp": '#include "vm/vltypes.h"\n#include <cstdio>\n',
        "vm/memory/up.cpp": '#include "vm/vltypes.h"\n#include "vm/exec/send.h"\n',
        "vm/exec/send.h": "",
        "vm/gc/walk.cpp": '// walks pages\n#include "vm/exec/stack_pages.h"\n',
        "platform/host/fail.cpp": '#include "vm/prims/primitive_support.h"\n',
        "vm/prims/primitive_support.h": "",
        "vm/extra/new.cpp": "",
        "vm/exec/lookup.cpp": 'extern "C" {\nvlInt lookup(vlInt s) { return s; }\nvlInt cacheTag;\n}\n',
        "vm/exec/probe.cpp": 'extern "C" vlInt lookup(vlInt s);\nextern "C" {\nvlInt probe(vlInt s) { return lookup(s); }\n}\n',
        "jit/hidden.cpp": 'extern "C" {\n// engine\nvlInt lookup(vlInt s);\nextern vlInt cacheTag;\n'
                          'vlInt own(void);\nvlInt own(void) { return lookup(cacheTag); }\n}\n',
    }
    expected = [
        "platform/host/fail.cpp:1: includes vm/prims/primitive_support.h, a higher layer",
        "platform/host/fail.cpp:1: reaches vm/prims/primitive_support.h",
        "platform/startup/peek.cpp:1: reaches vm/exec/execution_registers.h: start-up",
        "vm/extra/new.cpp: its folder has no layer",
        "vm/gc/walk.cpp:2: reaches vm/exec/interpreter.h (via vm/exec/stack_pages.h)",
        "vm/memory/up.cpp:2: includes vm/exec/send.h, a higher layer",
        "jit/hidden.cpp: declares lookup of vm/exec itself",
        "jit/hidden.cpp: declares cacheTag of vm/exec itself",
    ]
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as out:
                out.write(text)
        offences = check(root) + check_local_declarations(root)
    missing = [e for e in expected if not any(o.startswith(e) for o in offences)]
    extra = [o for o in offences if not any(o.startswith(e) for e in expected)]
    for line in missing:
        print("not reported:", line)
    for line in extra:
        print("reported wrongly:", line)
    return 1 if missing or extra else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    offences = check(root) + check_local_declarations(root)
    for line in offences:
        print(line)
    if offences:
        print(f"{len(offences)} include edge(s) break the layers")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
