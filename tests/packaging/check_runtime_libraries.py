#!/usr/bin/env python3
"""Every library the installed programs load comes from the runtime package list.

Installs the build with `cmake --install` into a scratch prefix, takes every ELF file there, the
updater every program carries and the files of the loaded-modules list (plugins and drivers that
are loaded by name), follows the shared libraries each loads (ldd, the dynamic loader's own
search), maps each library to its Debian package (dpkg -S) and fails, naming library and package,
when that package is neither in the list nor pulled in by it (Depends and Pre-Depends of the
installed packages, followed to the end).

  check_runtime_libraries.py --build DIR --carried FILE [--list FILE] [--modules FILE]
                             [--expect-missing PACKAGE]...

--list (or QUORVAN_RUNTIME_PACKAGES) names another list, to see it fail by hand.
--expect-missing PACKAGE: also checks the list without PACKAGE, which must fail naming it.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
DEFAULT_LIST = ROOT / "packaging" / "runtime-packages.txt"
DEFAULT_MODULES = Path(__file__).resolve().parent / "loaded-modules.txt"


def read_lines(path):
    return [line.strip() for line in Path(path).read_text().splitlines() if line.strip() and not line.strip().startswith("#")]


def is_elf(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def multiarch():
    out = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], capture_output=True, text=True)
    if out.returncode == 0 and out.stdout.strip():
        return out.stdout.strip()
    return subprocess.run(["gcc", "-dumpmachine"], capture_output=True, text=True).stdout.strip()


def loaded_libraries(elf):
    """The libraries the dynamic loader maps for elf: {soname: path or None when not found}."""
    out = subprocess.run(["ldd", str(elf)], capture_output=True, text=True)
    libraries = {}
    for line in out.stdout.splitlines():
        m = re.match(r"\s*(\S+) => (not found|(\S+) \(0x[0-9a-f]+\))", line)
        if m:
            libraries[m.group(1)] = m.group(3)
    return libraries


def owners(paths):
    """Debian package of each path (the path as given, resolved, and its /usr-merged twins)."""
    candidates = {}
    for path in paths:
        names = {path, os.path.realpath(path)}
        for name in list(names):
            if name.startswith("/usr/"):
                names.add(name[len("/usr"):])
            else:
                names.add("/usr" + name)
        candidates[path] = names
    every = sorted({name for names in candidates.values() for name in names})
    found = {}
    for start in range(0, len(every), 200):
        out = subprocess.run(["dpkg", "-S", *every[start:start + 200]], capture_output=True, text=True)
        for line in out.stdout.splitlines():
            packages, _, name = line.partition(": ")
            if name and "diversion" not in packages:
                found[name] = packages.split(",")[0].strip().split(":")[0]
    return {path: next((found[n] for n in sorted(names) if n in found), None) for path, names in candidates.items()}


def installed_packages():
    """Installed packages: {name: [[alternative, ...], ...] of Depends and Pre-Depends} and providers."""
    fmt = "${Package}\t${db:Status-Status}\t${Pre-Depends}\t${Depends}\t${Provides}\n"
    out = subprocess.run(["dpkg-query", "-W", "-f", fmt], capture_output=True, text=True, check=True)
    depends, providers = {}, {}
    for line in out.stdout.splitlines():
        name, status, pre, deps, provides = (line.split("\t") + [""] * 5)[:5]
        if status != "installed":
            continue
        groups = []
        for group in filter(None, (g.strip() for g in (pre + "," + deps).split(","))):
            groups.append([re.split(r"[\s(:]", alt.strip())[0] for alt in group.split("|")])
        depends[name] = groups
        for provided in filter(None, (p.strip() for p in provides.split(","))):
            providers.setdefault(re.split(r"[\s(:]", provided)[0], []).append(name)
    return depends, providers


def closure(listed, depends, providers):
    """The listed packages and all they pull in: of alternatives, the first one installed here."""
    def resolve(name):
        if name in depends:
            return [name]
        return [p for p in providers.get(name, []) if p in depends]

    seen, todo = set(), [p for name in listed for p in resolve(name)]
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        for group in depends.get(name, []):
            for alternative in group:
                chosen = resolve(alternative)
                if chosen:
                    todo.extend(chosen)
                    break
    return seen


def problems(loads, owner, allowed):
    """Lines naming each library (with a program that loads it) whose package is not allowed."""
    lines = []
    for library, loaders in sorted(loads.items()):
        package = owner.get(library)
        if package is None:
            lines.append(f"{library} (loaded by {loaders[0]}) belongs to no Debian package")
        elif package not in allowed:
            lines.append(f"{library} (loaded by {loaders[0]}) comes from package {package}, "
                         "which the runtime list neither names nor pulls in")
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--carried", action="append", default=[])
    parser.add_argument("--list", default=os.environ.get("QUORVAN_RUNTIME_PACKAGES") or str(DEFAULT_LIST))
    parser.add_argument("--modules", default=str(DEFAULT_MODULES))
    parser.add_argument("--expect-missing", action="append", default=[])
    args = parser.parse_args()

    listed = read_lines(args.list)
    depends, providers = installed_packages()
    failures = [f"runtime package {p} is not installed on this machine (scripts/packages.txt pulls it in?)"
                for p in listed if p not in depends and not any(q in depends for q in providers.get(p, []))]

    with tempfile.TemporaryDirectory() as scratch:
        prefix = Path(scratch) / "prefix"
        subprocess.run(["cmake", "--install", args.build, "--prefix", str(prefix)], check=True, stdout=subprocess.DEVNULL)
        programs = sorted(p for p in prefix.rglob("*") if p.is_file() and not p.is_symlink() and is_elf(p))
        if not programs:
            print(f"FAIL: `cmake --install {args.build}` installed no program")
            return 1
        shown = {p: str(p.relative_to(prefix)) for p in programs}
        for carried in args.carried:
            programs.append(Path(carried))
            shown[Path(carried)] = f"{Path(carried).name} (carried by every program)"

        lib_dir = Path("/usr/lib") / multiarch()
        modules = []
        for entry in read_lines(args.modules):
            path = Path(entry) if entry.startswith("/") else lib_dir / entry
            if not path.exists():
                failures.append(f"{path} (loaded by name) is not on this machine")
                continue
            modules.append(path)
            shown[path] = f"{path} (loaded by name)"

        loads = {}  # library path -> who loads it
        for path in modules:
            loads.setdefault(str(path), []).append("the programs, by name")
        for path in programs + [m for m in modules if is_elf(m)]:
            for soname, library in loaded_libraries(path).items():
                if library is None:
                    failures.append(f"{soname} (loaded by {shown[path]}) is not found on this machine")
                elif not library.startswith(str(prefix)):
                    loads.setdefault(library, []).append(shown[path])

        owner = owners(list(loads))
        allowed = closure(listed, depends, providers)
        failures += problems(loads, owner, allowed)
        print(f"{len(programs)} installed programs and libraries, {len(modules)} files loaded by name, "
              f"{len(loads)} libraries and files from {len(set(owner.values()))} packages; "
              f"the list {args.list} names {len(listed)} packages and pulls in {len(allowed)}")

        for dropped in args.expect_missing:
            without = closure([p for p in listed if p != dropped], depends, providers)
            lines = problems(loads, owner, without)
            named = [line for line in lines if f"package {dropped}," in line]
            if named:
                print(f"without {dropped}: fails as it should:\n  " + "\n  ".join(named[:5]))
            else:
                failures.append(f"the list without {dropped} still passes: nothing that is loaded needs it alone")

    for line in failures:
        print("FAIL: " + line)
    if not failures:
        print("every library the installed programs load comes from the runtime list")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
