#!/usr/bin/python3
"""The Windows installer under wine, in a fresh prefix of its own: a quiet per-user installation,
the installed program's window and its entry in the installed-programs list (with its folder),
binaries without debug sections, a rebuilt installer of the same version that replaces the
installed one, a refused downgrade, an uninstallation that removes the program and the
start-at-login value and keeps the user's files, and an upgrade from an older build that keeps
them too.

Usage: installer_test.py <MSI> <program folder> <installer source> <installer script> <wixl>
                         <wixl-heat> <work folder>
The older build and the rebuilt one are made here from copies of the program folder with one more
file, which the next installation must take away."""

import os
import shutil
import subprocess
import sys

# Its helpers are imported from the source tree, which stays clean.
sys.dont_write_bytecode = True
from wine_program import (TITLE, WINE, Display, Program, check, expanded,  # noqa: E402
                          linux_path, prepare_prefix, program_environment, result,
                          roaming_folder, wait_for, windows_path)

PRODUCT = "Telvora Connect"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
APPROVAL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
UNINSTALL_KEYS = [r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall",
                  r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"]
RETIRED = os.path.join("data", "assets", "retired-in-1.0.1.txt")
# The user's own files, as the program keeps them.
USER_FILES = {"settings.json": '{"printerId": "Front_Desk", "stampPages": true}',
              "print-cache-prod.json": '{"owners": {}}',
              "protected-storage.dat": "sealed"}


def wine(env, *arguments):
    return subprocess.run([WINE, *arguments], env=env, capture_output=True, text=True)


def msiexec(env, *arguments):
    return wine(env, "msiexec", *arguments).returncode


def installed_entries(env):
    """The values of every entry named Telvora Connect in the installed-programs list."""
    entries = []
    for key in UNINSTALL_KEYS:
        values = {}
        for line in wine(env, "reg", "query", key, "/s").stdout.splitlines() + [""]:
            if line.startswith("HKEY_") or not line.strip():
                if values.get("DisplayName") == PRODUCT:
                    entries.append(values)
                values = {}
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2]
    return entries


def installed_versions(env):
    """The DisplayVersion of every entry named Telvora Connect in the installed-programs list."""
    return [entry.get("DisplayVersion") for entry in installed_entries(env)]


def with_debug_sections(folder):
    """The binaries of the folder that still carry debug sections."""
    objdump = shutil.which("x86_64-w64-mingw32-objdump")
    found = []
    for parent, _, names in os.walk(folder):
        for name in names:
            if name.endswith((".dll", ".exe")):
                path = os.path.join(parent, name)
                headers = subprocess.run([objdump, "-h", path], capture_output=True,
                                         text=True).stdout
                if " .debug_" in headers or not headers:
                    found.append(os.path.relpath(path, folder))
    return sorted(found)


def run_value(env):
    """The start-at-login command, or None."""
    found = wine(env, "reg", "query", RUN_KEY, "/v", "Telvora")
    for line in found.stdout.splitlines() if found.returncode == 0 else []:
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[:2] == ["Telvora", "REG_SZ"]:
            return parts[2]
    return None


def other_build(version, name, folder, script, source, wixl, heat, work):
    """The same program built again as this version, with a file that the build under test does
    not ship; every build has a product code of its own."""
    old = os.path.join(work, name, "Telvora")
    shutil.rmtree(os.path.dirname(old), ignore_errors=True)
    shutil.copytree(folder, old)
    with open(os.path.join(old, RETIRED), "w") as retired:
        retired.write("shipped by another build only\n")
    msi = os.path.join(work, name, "TelvoraConnect-%s-x64.msi" % version)
    subprocess.run(["cmake", "-DFOLDER=" + old, "-DWXS=" + source, "-DVERSION=" + version,
                    "-DOUTPUT=" + msi, "-DWIXL=" + wixl, "-DHEAT=" + heat, "-P", script],
                   check=True, stdout=subprocess.DEVNULL)
    return msi


def window_shows(display, program_folder, env, work):
    program = Program(program_folder, env, work)
    try:
        return wait_for(lambda: display.viewable(TITLE), 120) is not None
    finally:
        program.stop()


def main():
    msi, folder, source, script, wixl, heat, work = sys.argv[1:8]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    prefix = os.path.join(work, "wineprefix")
    display = Display()
    env = program_environment(prefix, DISPLAY=display.name)
    try:
        older = other_build("1.0.0", "older", folder, script, source, wixl, heat, work)
        rebuilt = other_build("1.0.1", "rebuilt", folder, script, source, wixl, heat, work)
        # The fresh prefix, set up as the other tests' (fonts, no crash dialog).
        prepare_prefix(env)
        installed = os.path.join(linux_path(env, expanded(env, "%LOCALAPPDATA%")), "Programs",
                                 PRODUCT)
        roaming = roaming_folder(env)
        shortcut = os.path.join(roaming, "Microsoft", "Windows", "Start Menu", "Programs",
                                PRODUCT + ".lnk")
        support = os.path.join(roaming, "Telvora", "Telvora")

        def user_files_kept():
            return all(open(os.path.join(support, name)).read() == content
                       for name, content in USER_FILES.items())

        check(msiexec(env, "/i", windows_path(env, msi), "/qn") == 0,
              "it installs quietly, without administrator rights")
        check(os.path.isfile(os.path.join(installed, "Telvora.exe"))
              and os.path.isfile(os.path.join(installed, "data", "app.dll"))
              and os.path.isfile(os.path.join(installed, "platforms", "qwindows.dll")),
              "the program, its library and Qt's plug-ins are in the user's programs folder")
        check(os.path.isfile(shortcut), "the Start menu has the shortcut")
        check(installed_versions(env) == ["1.0.1"], "the installed-programs list shows 1.0.1")
        locations = [entry.get("InstallLocation", "") for entry in installed_entries(env)]
        check([location.rstrip("\\") for location in locations] == [windows_path(env, installed)],
              "its entry names the folder it is installed in: %s" % locations)
        check(with_debug_sections(installed) == [],
              "no installed binary carries debug sections: %s" % with_debug_sections(installed))
        check(window_shows(display, installed, env, work),
              "the installed program starts and its window shows")
        check(msiexec(env, "/i", windows_path(env, older), "/qn") != 0
              and installed_versions(env) == ["1.0.1"],
              "an older version does not install over it")

        # The user's files and "Start at login", as the program leaves them.
        os.makedirs(support, exist_ok=True)
        for name, content in USER_FILES.items():
            with open(os.path.join(support, name), "w") as out:
                out.write(content)
        command = '"%s" --background' % windows_path(env, os.path.join(installed, "Telvora.exe"))
        wine(env, "reg", "add", RUN_KEY, "/v", "Telvora", "/d", command, "/f")
        wine(env, "reg", "add", RUN_KEY, "/v", "Another", "/d", "another.exe", "/f")
        # Switched off and on again in the system's start-up apps list.
        wine(env, "reg", "add", APPROVAL_KEY, "/v", "Telvora", "/t", "REG_BINARY", "/d",
             "020000000000000000000000", "/f")

        check(msiexec(env, "/x", windows_path(env, msi), "/qn") == 0, "it uninstalls quietly")
        check(not os.path.exists(installed) and not os.path.exists(shortcut),
              "the program's folder and the shortcut are gone")
        check(installed_versions(env) == [], "the installed-programs list no longer shows it")
        check(run_value(env) is None, "the start-at-login value is gone")
        check(wine(env, "reg", "query", APPROVAL_KEY, "/v", "Telvora").returncode != 0,
              "and so is what the start-up apps list kept about it")
        check(wine(env, "reg", "query", RUN_KEY, "/v", "Another").returncode == 0,
              "another program's start-at-login value stays")
        check(user_files_kept(),
              "the user's settings, ledger and stored sign-in stay for a new installation")

        # The same version rebuilt replaces the installed one, as a newer version does.
        check(msiexec(env, "/i", windows_path(env, rebuilt), "/qn") == 0
              and msiexec(env, "/i", windows_path(env, msi), "/qn") == 0,
              "a rebuilt installer of the same version installs over the installed one")
        check(installed_versions(env) == ["1.0.1"],
              "the installed-programs list shows 1.0.1 once: %s" % installed_versions(env))
        check(not os.path.exists(os.path.join(installed, RETIRED)),
              "the rebuilt installer replaced the installed files")
        check(msiexec(env, "/x", windows_path(env, msi), "/qn") == 0
              and installed_versions(env) == [], "the replaced program uninstalls")

        # An upgrade. Whether it keeps "Start at login" is not checked here: wine's installer
        # removes the older version as a plain uninstallation, without telling it that it is an
        # upgrade, where Windows does.
        check(msiexec(env, "/i", windows_path(env, older), "/qn") == 0
              and installed_versions(env) == ["1.0.0"], "version 1.0.0 installs")
        check(msiexec(env, "/i", windows_path(env, msi), "/qn") == 0,
              "version 1.0.1 installs over it")
        check(installed_versions(env) == ["1.0.1"],
              "the installed-programs list shows only 1.0.1: %s" % installed_versions(env))
        check(not os.path.exists(os.path.join(installed, RETIRED))
              and os.path.isfile(os.path.join(installed, "Telvora.exe")),
              "the upgrade replaced the older version's files")
        check(user_files_kept(), "the upgrade kept the user's settings, ledger and stored sign-in")
        check(msiexec(env, "/x", windows_path(env, msi), "/qn") == 0
              and not os.path.exists(installed) and installed_versions(env) == [],
              "the upgraded program uninstalls")
    finally:
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=env)
        display.close()
    return result()


if __name__ == "__main__":
    sys.exit(main())
