#!/usr/bin/env python3
"""tools/run-qemu without a real QEMU: its console reader over consoles recorded from real
boots (run_qemu/*.console, copied by run-qemu from QEMU: CR LF line ends, the prompt in bold),
its --dry-run command lines against those recorded from its earlier form (run_qemu/dry_runs.txt,
every machine with the options that change its command line, with the firmware folders of the
tree and of the environment), its end conditions around a stand-in for QEMU that writes a
recorded console, and what --net http serves and writes into the variable store."""

import http.client
import importlib.machinery
import importlib.util
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
RUN_QEMU = os.path.join(TOP, "tools", "run-qemu")
RECORDED = os.path.join(HERE, "run_qemu")
_loader = importlib.machinery.SourceFileLoader("run_qemu", RUN_QEMU)
rq = importlib.util.module_from_spec(importlib.util.spec_from_loader("run_qemu", _loader))
_loader.exec_module(rq)


def recorded(name):
    with open(os.path.join(RECORDED, name), "rb") as f:
        return f.read()


class StopMessage(unittest.TestCase):
    # console: the stop message that run-qemu names (None: no reboot prompt)
    CASES = {
        # the message and its indented line, the region lists dumped behind them left out
        "stop_region_lists.console":
            b"fatal: could not find free RAM region for modules\n"
            b"       need 35000 bytes above 7fff0000",
        # region lists in front of the message are no part of it
        "stop_behind_regions.console": b"region overlap",
        # an assertion's line with the line behind it
        "stop_assertion.console":
            b"src/boot_modules/directory.cc:101: void init_modules_infos(): Assertion "
            b"`(header & 7ul) == 0' failed.\nAssertion",
        # the last line only: the warning before it is not indented
        "stop_two_lines.console": b"No kernel module available",
        "kernel_reached.console": None,
    }

    def test_recorded_consoles(self):
        for name, want in self.CASES.items():
            with self.subTest(name):
                console = recorded(name)
                self.assertIn(b"\r\n", console)
                self.assertEqual(rq.stop_message(console), want)

    def test_line_ends_and_colours(self):
        # the same console with LF only, and with colours around the message: the same stop
        console = recorded("stop_region_lists.console")
        want = self.CASES["stop_region_lists.console"]
        self.assertEqual(rq.stop_message(console.replace(b"\r\n", b"\n")), want)
        coloured = console.replace(b"fatal: could", b"\x1b[31;1mfatal: could")
        self.assertEqual(rq.stop_message(coloured), want)

    def test_no_text_before_the_prompt(self):
        self.assertEqual(rq.stop_message(b"\r\n\r\n\x1b[1mKey press reboots...\x1b[m\r\n"), b"")

    def test_first_prompt_counts(self):
        console = b"first stop\r\n\x1b[1mKey press reboots...\x1b[m\r\nsecond\r\n" \
                  b"\x1b[1mKey press reboots...\x1b[m\r\n"
        self.assertEqual(rq.stop_message(console), b"first stop")


class LoaderUart(unittest.TestCase):
    def test_behind_the_greeting_up_to_the_prompt(self):
        uart = rq.loader_uart(recorded("stop_assertion.console"))
        self.assertEqual(uart, b"src/boot_modules/directory.cc:101: void init_modules_infos(): "
                               b"Assertion `(header & 7ul) == 0' failed.\nAssertion\n\n"
                               b"\x1b[1mKey press reboots...\x1b[m\n")

    def test_none_without_greeting_or_prompt(self):
        self.assertIsNone(rq.loader_uart(recorded("kernel_reached.console")))
        self.assertIsNone(rq.loader_uart(recorded("stop_assertion.console")[20:]))


class Refusals(unittest.TestCase):
    # console (recorded from the firmware that the machine runs): the firmware's line named
    CASES = {
        # an image not signed with an enrolled key, under --secure-boot
        ("refused_edk2_secure_boot.console", "virt-edk2"):
            b'BdsDxe: failed to load Boot0001 "UEFI Misc Device" from PciRoot(0x0)/Pci(0x1,0x0): '
            b'Access Denied',
        # a file that is not an image
        ("refused_edk2_not_image.console", "virt-edk2"):
            b'BdsDxe: failed to load Boot0001 "UEFI Misc Device" from PciRoot(0x0)/Pci(0x1,0x0): '
            b'Not Found',
        ("refused_virt_uboot.console", "virt-uboot"): b"No UEFI binary known at 0x40400000",
        ("refused_zcu102_uboot.console", "zcu102-uboot"): b"No UEFI binary known at 0x18000000",
        ("refused_zqfw.console", "zcu102"):
            b"zqfw: cannot start the image at 0x810000000 (FW_STAGE): no MZ signature",
    }

    def test_recorded_consoles(self):
        for (name, machine), want in self.CASES.items():
            with self.subTest(name):
                console = recorded(name)
                at = rq.refusal(console, rq.MACHINES[machine].refusals, 0)
                self.assertIsNotNone(at)
                self.assertEqual(rq.line_at(console, at), want)
                # (from behind the line on, nothing)
                self.assertIsNone(rq.refusal(console, (want,), at + 1))

    def test_none_behind_the_loaders_greeting(self):
        # boots that started the image, and the firmware's texts in what the loader prints
        for name in ("kernel_reached.console", "stop_assertion.console",
                     "reset_zcu102_uboot.console"):
            for machine, m in rq.MACHINES.items():
                with self.subTest(name + " " + machine):
                    self.assertIsNone(rq.refusal(recorded(name), m.refusals, 0))
        # EDK2 turning to its shell without a failed boot option before
        shell = re.sub(rb"BdsDxe: failed to load [^\n]*\n", b"",
                       recorded("refused_edk2_not_image.console"))
        at = rq.refusal(shell, rq.VirtEdk2.refusals, 0)
        self.assertEqual(rq.line_at(shell, at),
                         b'BdsDxe: loading Boot0002 "EFI Internal Shell" from Fv(64074AFE-340A-'
                         b'4BE6-94BA-91B5B4D0F71E)/FvFile(7C04A583-9E3E-4F1C-AD65-E05268D0B4D1)')
        console = b"EFI Zq::Bootstrap\r\n\rNo UEFI binary known at 0\r\nZynqMP> "
        self.assertIsNone(rq.refusal(console, rq.Zcu102Uboot.refusals, 0))
        self.assertEqual(rq.refusal(b"x\r\nEFI LOAD FAILED\r\n" + console,
                                    rq.Zcu102Uboot.refusals, 0), 3)


def dry_run_cases():
    """The recorded cases: (environment, arguments, status, output, error output), TOP standing
    for the source tree and IMG for the image."""
    with open(os.path.join(RECORDED, "dry_runs.txt"), encoding="utf-8") as f:
        text = f.read()
    for block in text.split("== ")[1:]:
        head, status, out, err = block.rstrip("\n").split("\n", 3)
        words = shlex.split(head)
        env = dict(w.split("=", 1) for w in words if re.fullmatch(r"ZQ_[A-Z_]+=.*", w))
        args = [w for w in words if not re.fullmatch(r"ZQ_[A-Z_]+=.*", w)]
        yield head, env, args, int(status[len("status "):]), out[len("out "):], \
            err[len("err "):]


class DryRun(unittest.TestCase):
    def test_recorded_command_lines(self):
        with tempfile.TemporaryDirectory() as tmp:
            image = os.path.join(tmp, "img.efi")
            open(image, "wb").close()
            base = {k: v for k, v in os.environ.items()
                    if k not in ("ZQ_FIRMWARE", "ZQ_UBOOT", "ZQ_SECURE_BOOT_VARS")}
            n = 0
            for head, env, args, status, out, err in dry_run_cases():
                with self.subTest(head):
                    args = [image if a == "IMG" else a for a in args]
                    p = subprocess.run([RUN_QEMU, "--dry-run", *args], env={**base, **env},
                                       capture_output=True, text=True)
                    got = (p.returncode, p.stdout.rstrip("\n"), p.stderr.rstrip("\n"))
                    fill = lambda s: s.replace("TOP", TOP).replace("IMG", image)
                    self.assertEqual(got, (status, fill(out), fill(err)))
                    n += 1
            self.assertEqual(n, 85)


class Inputs(unittest.TestCase):
    """What the image and the options may hold beyond the recorded cases."""

    def dry_run(self, tmp, machine, record, *options):
        image = os.path.join(tmp, "img.efi")
        with open(image, "wb") as f:
            f.write(bytes(4096) + record + bytes(40))
        env = dict(os.environ, ZQ_FIRMWARE=image)
        return subprocess.run([RUN_QEMU, "--dry-run", machine, image, *options], env=env,
                              capture_output=True, text=True)

    def test_board_name_ends_at_its_nul(self):
        # the name field behind the magic: the name, a NUL, then whatever the field holds
        with tempfile.TemporaryDirectory() as tmp:
            for machine, name, status in (("zcu102", b"zynqmp\0mp", 0),
                                          ("virt-edk2", b"qemu_virt\0x", 0),
                                          ("virt-edk2", b"zynqmp\0qemu_virt", 2)):
                with self.subTest(machine=machine, name=name):
                    record = rq.BOARD_MAGIC + b"\0" + name
                    self.assertEqual(self.dry_run(tmp, machine, record).returncode, status)

    def test_sizes_in_decimal(self):
        # a leading zero is no octal number
        with tempfile.TemporaryDirectory() as tmp:
            for mem, status in (("08G", 0), ("03071M", 2), ("003072", 0)):
                with self.subTest(mem):
                    p = self.dry_run(tmp, "zcu102", b"", "--mem", mem)
                    self.assertEqual(p.returncode, status, p.stderr)
                    if status == 0:
                        self.assertIn(" -m %s " % mem, p.stdout)

    def test_log_not_writable(self):
        with tempfile.TemporaryDirectory() as tmp:
            image = os.path.join(tmp, "img.efi")
            open(image, "wb").close()
            log = os.path.join(tmp, "no-folder", "log")
            p = subprocess.run([RUN_QEMU, "zcu102", image, "--log", log],
                               env=dict(os.environ, ZQ_FIRMWARE=image, PATH="/nonexistent"),
                               capture_output=True, text=True)
            self.assertEqual((p.returncode, p.stdout, p.stderr),
                             (2, "", "run-qemu: cannot write the log %s: No such file or "
                                     "directory\n" % log))


STAND_IN = """#!/bin/sh
# a stand-in for QEMU: writes a recorded console (and a trace on standard error), then what it
# is typed, line by line
[ -z "$ZQ_TEST_TRACE" ] || printf "$ZQ_TEST_TRACE" >&2
cat "$ZQ_TEST_CONSOLE"
[ -z "$ZQ_TEST_STATUS" ] || exit "$ZQ_TEST_STATUS"
while read -r line; do echo "typed: $line"; [ "$line" != end ] || exit 0; done
"""


class Runs(unittest.TestCase):
    """Runs on zcu102 (no firmware steps) with the stand-in on PATH."""

    def run_qemu(self, console, *options, status=None, trace=""):
        with tempfile.TemporaryDirectory() as tmp:
            qemu = os.path.join(tmp, "qemu-system-aarch64")
            with open(qemu, "w") as f:
                f.write(STAND_IN)
            os.chmod(qemu, 0o755)
            image = os.path.join(tmp, "img.efi")
            open(image, "wb").close()
            env = dict(os.environ, PATH=tmp + os.pathsep + os.environ["PATH"],
                       ZQ_FIRMWARE=image, ZQ_TEST_CONSOLE=os.path.join(RECORDED, console),
                       ZQ_TEST_STATUS=str(status) if status is not None else "",
                       ZQ_TEST_TRACE=trace)
            p = subprocess.run([RUN_QEMU, "zcu102", image, "--timeout", "20", *options],
                               env=env, capture_output=True, timeout=60)
            return p.returncode, p.stdout, p.stderr

    def test_stop(self):
        st, out, err = self.run_qemu("stop_region_lists.console")
        self.assertEqual(st, 125)
        self.assertEqual(out, recorded("stop_region_lists.console"))
        self.assertEqual(err, b"\nrun-qemu: the loader stopped: fatal: could not find free RAM "
                              b"region for modules\n       need 35000 bytes above 7fff0000\n")

    def test_until_before_the_stop(self):
        st, _, err = self.run_qemu("stop_region_lists.console", "--until", "Regions of list",
                                   "--until-count", "2")
        self.assertEqual((st, err), (0, b""))

    def test_until_count_not_reached(self):
        # (nine lines show "0000", fifteen times)
        for pattern, count in (("Regions of list", "3"), ("0000", "10")):
            with self.subTest(pattern):
                st, _, _ = self.run_qemu("stop_region_lists.console", "--until", pattern,
                                         "--until-count", count)
                self.assertEqual(st, 125)

    def test_typed_on_the_prompt(self):
        # text that waits for the prompt is typed there, and the run goes on behind it
        st, out, err = self.run_qemu("stop_assertion.console", "--type-on", "reboots...",
                                     "--type", "x\\nend\\n")
        self.assertEqual((st, err), (0, b""))
        self.assertTrue(out.endswith(b"typed: x\ntyped: end\n"))

    def test_typed_after_a_delay(self):
        st, out, _ = self.run_qemu("kernel_reached.console", "--type-delay", "0", "--type",
                                   "a\\rb\\x41\\0102\\nend\\n")
        self.assertEqual(st, 0)
        self.assertTrue(out.endswith(b"typed: a\rbAB\ntyped: end\n"))

    def test_qemu_status(self):
        st, out, err = self.run_qemu("kernel_reached.console", status=3)
        self.assertEqual((st, out, err), (3, recorded("kernel_reached.console"), b""))

    # QEMU's traces (-trace) at its ends with -no-reboot: a reset, semihosting's exit, a power-off
    RESET = "runstate_set current_run_state 6 (prelaunch) new_state 9 (running)\\n" \
            "runstate_set current_run_state 9 (running) new_state 11 (shutdown)\\n"
    RUNNING = "runstate_set current_run_state 6 (prelaunch) new_state 9 (running)\\n"
    POWER_OFF = RUNNING + "qemu_system_shutdown_request reason=3\\n" \
        "runstate_set current_run_state 9 (running) new_state 11 (shutdown)\\n"

    def test_reset(self):
        st, out, err = self.run_qemu("reset_zcu102_uboot.console", status=0, trace=self.RESET)
        self.assertEqual((st, out, err), (123, recorded("reset_zcu102_uboot.console"),
                                          b"\nrun-qemu: the machine reset\n"))

    def test_ends_that_are_no_reset(self):
        for trace, status in ((self.RUNNING, 0), (self.POWER_OFF, 0), (self.RESET, 1)):
            with self.subTest(trace + str(status)):
                st, _, err = self.run_qemu("kernel_reached.console", status=status, trace=trace)
                self.assertEqual((st, err), (status, b""))

    def test_refused(self):
        # the firmware ended QEMU itself (zqfw's status 4), or it waits
        for status in (4, None):
            with self.subTest(str(status)):
                st, out, err = self.run_qemu("refused_zqfw.console", status=status)
                self.assertEqual((st, out, err), (122, recorded("refused_zqfw.console"),
                                 b"\nrun-qemu: the firmware did not start the image: zqfw: "
                                 b"cannot start the image at 0x810000000 (FW_STAGE): no MZ "
                                 b"signature\n"))
        # --until matched first
        st, _, err = self.run_qemu("refused_zqfw.console", "--until", "zqfw:")
        self.assertEqual((st, err), (0, b""))

    def test_time_limit(self):
        st, _, err = self.run_qemu("kernel_reached.console", "--timeout", "1")
        self.assertEqual((st, err), (124, b"\nrun-qemu: time limit of 1s reached\n"))

    def test_log(self):
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "log")
            st, out, _ = self.run_qemu("stop_assertion.console", "--log", log)
            self.assertEqual(st, 125)
            with open(log, "rb") as f:
                self.assertEqual(f.read(), out)


TPM_STAND_IN = """#!/bin/sh
# a stand-in for QEMU with a TPM: says whether the TPM's socket is there, then ends by itself
# (with ZQ_TEST_WAIT: waits to be ended)
for a in "$@"; do
  case $a in socket,id=chrtpm,path=*) sock=${a#socket,id=chrtpm,path=} ;; esac
done
if [ -n "$sock" ] && [ -S "$sock" ]; then echo "tpm socket ok"; else echo "no tpm socket"; fi
[ -z "$ZQ_TEST_WAIT" ] || sleep 30
"""


class Tpm(unittest.TestCase):
    """--tpm and --tpm-pcrs with a stand-in for QEMU on PATH and the system's swtpm."""

    def run_qemu(self, tmp, *options, wait=False):
        qemu = os.path.join(tmp, "qemu-system-aarch64")
        with open(qemu, "w") as f:
            f.write(TPM_STAND_IN)
        os.chmod(qemu, 0o755)
        image = os.path.join(tmp, "img.efi")
        open(image, "wb").close()
        env = dict(os.environ, PATH=tmp + os.pathsep + os.environ["PATH"],
                   ZQ_TEST_WAIT="1" if wait else "")
        return subprocess.run([RUN_QEMU, "virt-uboot", image, "--tpm", "--timeout", "20",
                               *options], env=env, capture_output=True, text=True, timeout=60)

    @unittest.skipUnless(shutil.which("swtpm"), "no swtpm")
    def test_swtpm_serves_the_run(self):
        with tempfile.TemporaryDirectory() as tmp:
            p = self.run_qemu(tmp)
            self.assertEqual((p.returncode, p.stdout, p.stderr), (0, "tpm socket ok\n", ""))

    @unittest.skipUnless(shutil.which("swtpm"), "no swtpm")
    def test_pcrs_lost_when_run_qemu_ends_qemu(self):
        # --until ends QEMU, and swtpm with it: FILE is not written, and the run says so
        with tempfile.TemporaryDirectory() as tmp:
            pcrs = os.path.join(tmp, "pcrs")
            p = self.run_qemu(tmp, "--tpm-pcrs", pcrs, "--until", "tpm socket ok", wait=True)
            self.assertEqual((p.returncode, p.stdout), (0, "tpm socket ok\n"))
            self.assertEqual(p.stderr, "run-qemu: --tpm-pcrs: QEMU did not end by itself; the "
                             "TPM's PCRs went with it (%s not written)\n" % pcrs)
            self.assertFalse(os.path.exists(pcrs))


class NetHttp(unittest.TestCase):
    """--net http: the image server on the loopback and the variable store with the boot
    option."""

    def test_server_answers_the_image_alone(self):
        with tempfile.TemporaryDirectory() as tmp:
            image = os.path.join(tmp, "boot.efi")
            data = bytes(range(256)) * 300
            with open(image, "wb") as f:
                f.write(data)
            server = rq.ImageServer(image)
            try:
                self.assertEqual(server.httpd.server_address[0], "127.0.0.1")
                # requests in a row on one connection, as EDK2 sends them (QEMU forwards one):
                # (method, path, status, Content-Length, body)
                conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
                for method, path, status, length, body in (
                        ("HEAD", "/boot.efi", 200, len(data), b""),
                        ("GET", "/boot.efi", 200, len(data), data),
                        ("GET", "/boot.efi", 200, len(data), data),
                        ("GET", "/", 404, None, None),
                        ("GET", "/../boot.efi", 404, None, None),
                        ("GET", "/boot.efi/", 404, None, None),
                        ("HEAD", "/img.efi", 404, None, None)):
                    with self.subTest(method=method, path=path):
                        conn.request(method, path)
                        r = conn.getresponse()
                        got = r.read()
                        self.assertEqual(r.status, status)
                        if status == 200:
                            self.assertEqual(int(r.getheader("Content-Length")), length)
                            self.assertEqual(got, body)
                            self.assertFalse(r.will_close)
                        if r.will_close:
                            conn.close()
                            conn = http.client.HTTPConnection("127.0.0.1", server.port,
                                                              timeout=10)
                conn.close()
            finally:
                server.close()

    def variables(self, store):
        with tempfile.TemporaryDirectory() as tmp:
            listing = os.path.join(tmp, "vars.json")
            subprocess.run(["virt-fw-vars", "-i", store, "--output-json", listing],
                           capture_output=True, check=True)
            with open(listing, encoding="utf-8") as f:
                return {v["name"]: v for v in json.load(f)["variables"]}

    def test_store_boots_the_link_next(self):
        # (--secure-boot, the variables kept from the store that run-qemu starts from)
        snakeoil = set(self.variables("/usr/share/AAVMF/AAVMF_VARS.snakeoil.fd"))
        self.assertTrue({"PK", "KEK", "db"} <= snakeoil)
        for secure_boot, kept in ((False, set()), (True, snakeoil)):
            with self.subTest(secure_boot=secure_boot), tempfile.TemporaryDirectory() as tmp:
                o = rq.Options()
                o.net, o.secure_boot = "http", secure_boot
                m = rq.VirtEdk2(o, tmp)
                m.vars_with_link()
                store = os.path.join(tmp, "vars.fd")
                self.assertEqual(os.path.getsize(store), 64 << 20)
                got = self.variables(store)
                self.assertEqual(set(got), kept | {"Boot0099", "BootNext"})
                self.assertEqual(got["BootNext"]["data"], "9900")
                # the load option's device path: one URI node with the link, then the end
                link = rq.HTTP_LINK.encode()
                path = bytes.fromhex(got["Boot0099"]["data"])
                self.assertTrue(path.endswith(b"\x03\x18" + (4 + len(link)).to_bytes(2, "little")
                                              + link + b"\x7f\xff\x04\x00"), path.hex())


if __name__ == "__main__":
    unittest.main()
