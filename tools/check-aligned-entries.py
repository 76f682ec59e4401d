#!/usr/bin/env python3
"""Fails when other code can enter the software encoder or the primitives on a
stack that is not 16-byte aligned.

swe/ and primitives/ are compiled for a 16-byte aligned incoming stack
(-mincoming-stack-boundary=4): their functions keep 16-byte values on the
stack without realigning it. i686 Windows promises only 4 bytes, and the
module's other code (the filter, built with the compiler's default of
realigning only where a function itself needs it) passes on whatever the
system gave it. So every way in from that code must realign once
(STACK_ENTRY, swe/base/StackEntry.h; PRIM_STACK_ENTRY in the primitives;
their dispatch stubs do it themselves outside swe and the primitives,
primitives/dispatch/DispatchStub.h) or be a function that cannot fault on a
misaligned stack.

The ways in, read from the object files of <build-folder>:
  - functions of swe and the primitives that the module's other objects call
    (inline functions of swe headers compiled into the filter show up here
    as the swe functions they call);
  - functions both define (inline and template copies: the linker keeps
    one of them for every caller);
  - the virtual functions of every swe class the other objects name, and of
    std::thread's start records (the thread library calls them);
  - the functions in swe and primitives tables (the slot tables) that the
    other objects read, unless every function of theirs that reads one
    realigns the stack first (the primitives' realigning stubs);
  - static constructors (the runtime runs them at load), and the static
    destructors swe hands to the runtime (atexit).
A function is safe when its code realigns the stack, or when it neither
touches a 16-byte stack slot nor calls anything but safe functions and code
outside swe and the primitives (the system and the C runtime). Test programs
and benchmarks are not checked: they call the encoder's insides from main
(which the compiler always realigns) and from threads of their own, all built
by the same compiler, which keeps the alignment it was given.
  tools/check-aligned-entries.py <build-folder>
"""
import os
import re
import subprocess
import sys

OBJDUMP = "i686-w64-mingw32-objdump"
NM = "i686-w64-mingw32-nm"
INSIDE = ("swe", "primitives")
NOT_CHECKED = ("tests", "bench", "_deps", "googletest")

# Library code whose only unknown call is a virtual function of a class whose
# swe copies are ways in themselves (and checked as such): std::thread's
# state is deleted through its virtual destructor.
KNOWN_VIRTUAL_CALLS = {"std::unique_ptr<std::thread::_State,": "std::thread::_State_impl"}

# SSE instructions that accept any address: unaligned and scalar forms.
UNALIGNED_OK = re.compile(
    r"^(movups|movupd|movdqu|lddqu|movq|movd|movlps|movhps|movlpd|movhpd|pinsrw|pextrw|pinsr[bdq]|pextr[bdq]|"
    r"cvt\w+|u?comis[sd]|\w+s[sd])$")


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def demangle(names):
    names = list(names)
    if not names:
        return {}
    out = subprocess.run(["c++filt", "-_"], input="\n".join(names), check=True, capture_output=True,
                         text=True).stdout.split("\n")
    return dict(zip(names, out))


def find_objects(build):
    inside, outside = [], []
    for top, dirs, files in os.walk(build):
        rel = os.path.relpath(top, build).split(os.sep)
        # Builds of other revisions kept inside this one (the benchmarks'
        # reference hosts) are not this module.
        nested = top != build and "CMakeCache.txt" in files
        if rel[0] in NOT_CHECKED or rel[0] == "wineprefix" or nested:
            dirs[:] = []
            continue
        for f in files:
            if f.endswith(".obj"):
                (inside if rel[0] in INSIDE else outside).append(os.path.join(top, f))
    return sorted(inside), sorted(outside)


class Function:
    def __init__(self, name, obj):
        self.name, self.obj = name, obj
        self.realigns = False
        self.aligned_slot = None   # the first instruction that needs a 16-byte stack slot
        self.indirect = None       # the first call through a register or memory
        self.callees = set()
        self.tables = set()        # tables of functions it calls or jumps through
        self.refs = set()          # every symbol its relocations name


def parse_code(obj):
    """The functions of an object file with what the check needs of each."""
    functions, sections = {}, {}
    current, section, indirect_here = None, None, None
    pending = None  # a call or jump whose target the next relocation names
    for line in run(OBJDUMP, "-dr", "--no-show-raw-insn", obj).splitlines():
        m = re.match(r"^Disassembly of section (\S+):$", line)
        if m:
            section = m.group(1)
            continue
        m = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if m:
            current = functions.setdefault(m.group(1), Function(m.group(1), obj))
            sections.setdefault(section, []).append((int(line.split()[0], 16), m.group(1)))
            pending = None
            continue
        if current is None:
            continue
        m = re.match(r"^\s+[0-9a-f]+: (DISP32|dir32)\s+(\S+)", line)
        if m:
            current.refs.add(m.group(2))
            if pending == "indirect" and m.group(2).startswith("__imp_"):
                current.indirect = None if current.indirect == indirect_here else current.indirect
            elif pending == "table" and not m.group(2).startswith("."):
                current.tables.add(m.group(2))
            elif pending is not None and m.group(1) == "DISP32":
                current.callees.add(m.group(2))
            pending = None
            continue
        m = re.match(r"^\s+[0-9a-f]+:\s+(\S+)\s*(.*)$", line)
        if not m:
            continue
        op, args = m.group(1), m.group(2)
        pending = None
        if op == "and" and args.startswith("$0xfffffff0,%esp"):
            current.realigns = True
        if op.startswith("call") or op.startswith("jmp"):
            if args.startswith("*"):
                # A jump through a table of its own cases (a section of its
                # object) is not a way out; one through a named table (a slot
                # table) goes to the table's functions; a call of a system
                # DLL's function goes through its import.
                if "(,%" in args and re.match(r"^\*0x[0-9a-f]+\(,", args):
                    pending = "table"
                elif current.indirect is None:
                    current.indirect = indirect_here = f"{op} {args}"
                    pending = "indirect" if args == "*0x0" else None
                continue
            else:
                target = re.search(r"<([^>+]+)(\+0x[0-9a-f]+)?>", args)
                if target and target.group(1) != current.name and not target.group(2):
                    current.callees.add(target.group(1))
                pending = op
        if "%xmm" in args and re.search(r"\((%esp|%ebp)", args) and not UNALIGNED_OK.match(op):
            current.aligned_slot = current.aligned_slot or f"{op} {args}"
    return functions, sections


def parse_data(obj, code_sections):
    """Symbols of the data sections with the functions their relocations name
    (a section's name stands for the functions in it)."""
    symbols = {}  # section -> [(offset, name)]
    for line in run(OBJDUMP, "-t", obj).splitlines():
        m = re.match(r"^\[\s*\d+\]\(sec\s+(\d+)\)\(fl 0x00\)\(ty\s+\w+\)\(scl\s+(\d+)\) \(nx \d\) 0x([0-9a-f]+) (\S+)$",
                     line)
        if m and m.group(2) in ("2", "3") and not m.group(4).startswith("."):
            symbols.setdefault(int(m.group(1)), []).append((int(m.group(3), 16), m.group(4)))
    sections = {}
    for line in run(OBJDUMP, "-h", obj).splitlines():
        m = re.match(r"^\s*(\d+) (\S+)", line)
        if m:
            sections[m.group(2)] = int(m.group(1)) + 1
    contents = {}  # data symbol or section name -> relocation targets
    section = None
    for line in run(OBJDUMP, "-r", obj).splitlines():
        m = re.match(r"^RELOCATION RECORDS FOR \[(.+)\]:", line)
        if m:
            section = m.group(1)
            continue
        m = re.match(r"^([0-9a-f]+) dir32\s+(\S+)", line)
        if not m or section is None or section.startswith(".text") or section.startswith(".debug"):
            continue
        offset, target = int(m.group(1), 16), m.group(2)
        owner = section
        for start, name in sorted(symbols.get(sections.get(section), [])):
            if start <= offset:
                owner = name
        if target.startswith("."):
            addend = int.from_bytes(section_bytes(obj, section)[offset:offset + 4], "little")
            starts = [name for start, name in code_sections.get(target, []) if start == addend]
            target = starts[0] if starts else target
        contents.setdefault(owner, set()).add(target)
    return contents


def section_bytes(obj, section, cache={}):
    if (obj, section) not in cache:
        data = bytearray()
        for line in run(OBJDUMP, "-s", "-j", section, obj).splitlines():
            m = re.match(r"^ ([0-9a-f]{4,}) ((?:[0-9a-f]{2,8} ){1,4})", line)
            if m:
                data += bytes.fromhex(m.group(2).replace(" ", ""))
        cache[(obj, section)] = bytes(data)
    return cache[(obj, section)]


def main():
    build = sys.argv[1]
    inside, outside = find_objects(build)
    if not inside or not outside:
        print(f"FAIL: no objects of swe or of the rest of the module in {build}")
        return 1

    code, data, defined = {}, {}, set()
    for obj in inside:
        functions, code_sections = parse_code(obj)
        for name, f in functions.items():
            code.setdefault(name, f)
        for owner, targets in parse_data(obj, code_sections).items():
            data.setdefault(owner, set()).update(targets)
        for line in run(NM, "-g", "--defined-only", obj).splitlines():
            defined.add(line.split()[-1])

    used, users, defined_outside = {}, {}, set()
    for obj in outside:
        for line in run(NM, obj).splitlines():
            parts = line.split()
            if parts[-2:-1] == ["U"]:
                used.setdefault(parts[-1], os.path.relpath(obj, build))
                users.setdefault(parts[-1], []).append(os.path.relpath(obj, build))
            elif len(parts) == 3 and parts[1] in "TtWw":
                defined_outside.add(parts[2])
    names = demangle(set(used) | {n for n in data if n.startswith("__ZTV")} | set(code))
    virtual_targets = {}  # class -> its virtual functions defined in swe
    for owner, targets in data.items():
        if owner.startswith("__ZTV"):
            cls = names.get(owner, owner).replace("vtable for ", "")
            virtual_targets.setdefault(cls, set()).update(t for t in targets if t in code)

    readers, outside_code = {}, {}

    def unaligned_readers(table):
        """The functions of other objects that read the table without realigning."""
        if table not in readers:
            found, named = [], False
            for rel in users[table]:
                if rel not in outside_code:
                    outside_code[rel] = parse_code(os.path.join(build, rel))[0]
                for f in outside_code[rel].values():
                    if table in f.refs:
                        named = True
                        if not f.realigns:
                            found.append(f"{f.name} in {rel}")
            # Named by no function (by data of that object, say): read as it is.
            readers[table] = found if named else [users[table][0]]
        return readers[table]

    entries = {}  # function -> why it is a way in
    for name, where in used.items():
        if name in code:
            entries.setdefault(name, f"called by {where}")
        elif name in data:
            for reader in unaligned_readers(name):
                for target in data[name]:
                    if target in code:
                        entries.setdefault(target, f"in {names.get(name, name)}, read by {reader}")
    for name in defined_outside & set(code):
        entries.setdefault(name, "also compiled outside swe and the primitives (the linker keeps one copy)")
    held = set()
    for name in used:
        m = re.match(r"^(?:vtable for |typeinfo for )?((?:\w+::)*\w+)(?:<.*>)?::", names.get(name, "") + "::")
        if m:
            held.add(m.group(1))
    for owner, targets in data.items():
        if owner == ".ctors" or owner.startswith(".ctors"):
            for target in targets:
                entries.setdefault(target, "static constructor")
        elif owner.startswith("__ZTV"):
            cls = names.get(owner, owner).replace("vtable for ", "")
            if cls.split("<")[0] in held or cls.startswith("std::thread::_State_impl"):
                for target in targets:
                    if target in code:
                        entries.setdefault(target, f"virtual function of {cls}")
    for f in code.values():
        if "__ZN" not in f.name and f.name.startswith("___tcf_"):
            entries.setdefault(f.name, "static destructor (atexit)")

    verdicts = {}

    def unsafe(name, stack=()):
        """Why the function can fault on a misaligned stack, or None."""
        if name not in code or name in stack:
            return None
        if name in verdicts:
            return verdicts[name]
        f = code[name]
        why = None
        known = [cls for prefix, cls in KNOWN_VIRTUAL_CALLS.items() if names.get(name, "").startswith(prefix)]
        if not f.realigns:
            if f.aligned_slot:
                why = f"uses a 16-byte stack slot ({f.aligned_slot})"
            elif f.indirect and not known:
                why = f"calls unknown code without realigning ({f.indirect})"
            else:
                callees = set(f.callees)
                for cls in known:
                    for owner, targets in virtual_targets.items():
                        if owner.startswith(cls):
                            callees |= targets
                for table in f.tables:
                    callees |= data.get(table, set())
                for callee in sorted(callees):
                    inner = unsafe(callee, stack + (name,))
                    if inner:
                        why = f"calls {callee} without realigning, which {inner}"
                        break
        verdicts[name] = why
        return why

    failures = 0
    pretty = demangle(entries)
    for name in sorted(entries):
        why = unsafe(name)
        if why:
            failures += 1
            print(f"FAIL: {pretty.get(name, name)} ({entries[name]}) {why}")
    if failures:
        print(f"{failures} of {len(entries)} ways into swe and the primitives do not realign the stack:"
              " mark them STACK_ENTRY (swe/base/StackEntry.h) or PRIM_STACK_ENTRY"
              " (primitives/dispatch/CpuDispatch.h), or call the primitive through its stub")
        return 1
    print(f"all {len(entries)} ways into swe and the primitives realign the stack or need no alignment")
    return 0


if __name__ == "__main__":
    sys.exit(main())
