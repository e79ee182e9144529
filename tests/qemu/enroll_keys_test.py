#!/usr/bin/env python3
"""tools/enroll-keys without a boot (qemu.virt_secure_boot_own-* boot what it makes): its
command line and usage faults, the refusal of each unusable input with the file named and the
output left as it was, and the store it writes read back with virt-fw-vars: PK, KEK and db hold
exactly the given certificates with the owner GUID, Debian's test certificate in none of them,
Secure Boot on; the output written through a temporary file that never stays behind."""

import base64
import json
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest
import uuid

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
ENROLL = os.path.join(TOP, "tools", "enroll-keys")
USAGE = "Usage: enroll-keys [OPTION]... --pk PK.pem --kek KEK.pem --db DB.pem -o VARS.fd"
TEMPLATE = "/usr/share/AAVMF/AAVMF_VARS.snakeoil.fd"
OWNER = "a2d142a9-3a3d-4138-98ae-d4af095806b9"
EFI_CERT_X509 = uuid.UUID("a5c059a1-94e4-4aa7-87b5-ab155c2bf072")
GLOBAL = "8be4df61-93ca-11d2-aa0d-00e098032b8c"
IMAGE_SECURITY = "d719b2cb-3d3a-4596-a3bc-dad00e67656f"


def run(args, env=None):
    r = subprocess.run([ENROLL] + args, capture_output=True, text=True, env=env)
    return r.returncode, r.stdout, r.stderr


def der(pem_file):
    with open(pem_file, encoding="ascii") as f:
        body = re.search(r"-----BEGIN CERTIFICATE-----\n(.*?)-----END", f.read(), re.S).group(1)
    return base64.b64decode(body)


def signature_lists(data):
    """(owner GUID, X.509 DER) of each entry of the EFI_SIGNATURE_LISTs in DATA."""
    out, at = [], 0
    while at < len(data):
        kind = uuid.UUID(bytes_le=data[at:at + 16])
        size, header, entry = struct.unpack_from("<III", data, at + 16)
        assert kind == EFI_CERT_X509, "signature list of type %s" % kind
        e = at + 28 + header
        while e < at + size:
            out.append((str(uuid.UUID(bytes_le=data[e:e + 16])), data[e + 16:e + entry]))
            e += entry
        at += size
    return out


def store_variables(path):
    """{(name, vendor GUID): data} of the variable store PATH, as virt-fw-vars reads it."""
    with tempfile.TemporaryDirectory() as d:
        j = os.path.join(d, "vars.json")
        subprocess.run(["virt-fw-vars", "-l", "warning", "-i", path, "--output-json", j],
                       check=True, capture_output=True)
        with open(j, encoding="utf-8") as f:
            return {(v["name"], v["guid"]): bytes.fromhex(v["data"])
                    for v in json.load(f)["variables"]}


class EnrollKeys(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.addClassCleanup(shutil.rmtree, cls.tmp)
        for k in ("PK", "KEK", "db", "db2"):
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-sha256", "-nodes",
                            "-days", "30", "-subj", "/CN=Own %s/" % k,
                            "-keyout", cls.file(k + ".key"), "-out", cls.file(k + ".pem")],
                           check=True, capture_output=True)
        subprocess.run(["openssl", "x509", "-in", cls.file("db.pem"), "-outform", "DER",
                        "-out", cls.file("db.cer")], check=True)
        subprocess.run(["openssl", "pkey", "-in", cls.file("db.key"), "-pubout",
                        "-out", cls.file("db.pub")], check=True)
        with open(cls.file("two.pem"), "w", encoding="ascii") as f:
            for k in ("db", "db2"):
                with open(cls.file(k + ".pem"), encoding="ascii") as c:
                    f.write(c.read())
        with open(cls.file("text.pem"), "w", encoding="ascii") as f:
            f.write("no certificate here\n")
        with open(cls.file("damaged.pem"), "w", encoding="ascii") as f:
            f.write("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n")
        with open(cls.file("zeros.fd"), "wb") as f:
            f.write(bytes(1 << 16))
        os.mkdir(cls.file("folder"))

    @classmethod
    def file(cls, name):
        return os.path.join(cls.tmp, name)

    def keys(self, **given):
        """--pk, --kek, --db of the test's own certificates, any of them replaced by GIVEN."""
        files = {"pk": "PK.pem", "kek": "KEK.pem", "db": "db.pem"}
        files.update(given)
        return [a for o in ("pk", "kek", "db") for a in ("--" + o, self.file(files[o]))]

    def out_dir(self):
        d = tempfile.mkdtemp(dir=self.tmp)
        return d, os.path.join(d, "vars.fd")

    def test_help_and_version(self):
        for h in ("--help", "-h"):
            st, out, err = run([h])
            self.assertEqual((st, err), (0, ""))
            self.assertEqual(out.split("\n", 1)[0], USAGE)
            self.assertIn("\n  --force ", out)
            self.assertIn("python3-virt-firmware", out)
        with open(os.path.join(TOP, "cmake", "version.cmake"), encoding="utf-8") as f:
            v = re.search(r"^set\(ZQ_VERSION (.*)\)$", f.read(), re.M).group(1)
        self.assertEqual(run(["--version"]), (0, "enroll-keys (Zq Bootstrapper) %s\n" % v, ""))

    def test_usage_faults(self):
        o = ["-o", self.file("never.fd")]
        cases = [
            ([], "no --pk certificate"),
            (self.keys()[2:] + o, "no --pk certificate"),
            (self.keys()[:2] + self.keys()[4:] + o, "no --kek certificate"),
            (self.keys()[:4] + o, "no --db certificate"),
            (self.keys(), "no -o FILE"),
            (self.keys() + ["-o"], "-o needs a FILE"),
            (self.keys() + ["--output="], "--output needs a FILE"),
            (self.keys() + o + ["-o", "x"], "-o given twice"),
            (self.keys() + ["--pk", "x"] + o, "--pk given twice: the store holds one platform key"),
            (self.keys() + o + ["--owner", "nobody"],
             "--owner: 'nobody' is not a GUID (as in %s)" % OWNER),
            (self.keys() + o + ["--force=yes"], "--force takes no value"),
            (self.keys() + o + ["--frob"], "unknown option --frob"),
            (self.keys() + o + ["extra.pem"], "unexpected argument 'extra.pem' (the certificates "
             "go behind --pk, --kek and --db, the store behind -o)"),
        ]
        for args, why in cases:
            with self.subTest(why=why, args=args):
                st, out, err = run(args)
                self.assertEqual((st, out), (2, ""))
                self.assertEqual(err, "enroll-keys: %s\n%s\nTry 'enroll-keys --help' for more.\n"
                                 % (why, USAGE))
        self.assertFalse(os.path.exists(self.file("never.fd")))

    def test_refused_inputs(self):
        f = self.file
        cases = [
            (self.keys(db="missing.pem"), "--db %s: no such file" % f("missing.pem")),
            (self.keys(kek="folder"), "--kek %s: Is a directory" % f("folder")),
            (self.keys(db="db.key"), "--db %s: a private key, not a certificate (give the key's "
             "certificate, the file of 'openssl req -x509 ... -out')" % f("db.key")),
            (self.keys(db="db.pub"), "--db %s: a PEM 'PUBLIC KEY' block, not a certificate"
             % f("db.pub")),
            (self.keys(pk="db.cer"), "--pk %s: not PEM (DER? 'openssl x509 -inform DER -in %s "
             "-out %s.pem' converts it)" % (f("db.cer"), f("db.cer"), f("db.cer"))),
            (self.keys(kek="text.pem"), "--kek %s: not a PEM certificate (no '-----BEGIN "
             "CERTIFICATE-----' block)" % f("text.pem")),
            (self.keys(db="two.pem"), "--db %s: 2 certificates in one file (give one a file, "
             "--db may be repeated)" % f("two.pem")),
            (self.keys(pk="two.pem"), "--pk %s: 2 certificates in one file (the platform key is "
             "one)" % f("two.pem")),
            (self.keys(db="damaged.pem"), None),   # the parser's own words behind the name
            (self.keys() + ["--template", f("zeros.fd")],
             "--template %s: not an EDK2 variable store: no firmware volume header (all zeros, "
             "as Debian's blank AAVMF_VARS.fd; start from %s)" % (f("zeros.fd"), TEMPLATE)),
            (self.keys() + ["--template", f("db.pem")],
             "--template %s: not an EDK2 variable store: no firmware volume header" % f("db.pem")),
            (self.keys() + ["--template", f("none.fd")], "--template %s: no such file" % f("none.fd")),
        ]
        for args, why in cases:
            with self.subTest(why=why, args=args):
                d, out = self.out_dir()
                st, o, err = run(args + ["-o", out])
                self.assertEqual((st, o), (2, ""))
                if why is None:
                    self.assertRegex(err, r"^enroll-keys: --db %s: the certificate does not "
                                     r"parse \(.+\)\n$" % re.escape(f("damaged.pem")))
                else:
                    self.assertEqual(err, "enroll-keys: %s\n" % why)
                self.assertEqual(os.listdir(d), [])

    def test_output_refused(self):
        d, out = self.out_dir()
        cases = [
            (os.path.join(d, "no", "vars.fd"), "-o %s: no folder %s" % (
                os.path.join(d, "no", "vars.fd"), os.path.join(d, "no"))),
            (self.file("folder"), "-o %s: a folder, not a file" % self.file("folder")),
        ]
        for out_, why in cases:
            with self.subTest(out_):
                self.assertEqual(run(self.keys() + ["-o", out_]), (2, "", "enroll-keys: %s\n" % why))
        self.assertEqual(os.listdir(d), [])

    def test_existing_output(self):
        # an existing store is refused and left as it is; --force replaces it
        d, out = self.out_dir()
        with open(out, "wb") as f:
            f.write(b"mine")
        self.assertEqual(run(self.keys() + ["-o", out]),
                         (2, "", "enroll-keys: %s exists (--force replaces it)\n" % out))
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"mine")
        st, _, err = run(self.keys() + ["-o", out, "--force"])
        self.assertEqual((st, err), (0, ""))
        self.assertEqual(os.path.getsize(out), os.path.getsize(TEMPLATE))
        self.assertEqual(os.listdir(d), ["vars.fd"])

    def test_store(self):
        # what the store holds: each variable exactly its certificates, with the owner GUID
        owner = "0b5e1a6c-7d3f-4c2e-9a8b-1f2e3d4c5b6a"
        cases = [
            ([], OWNER, {"db": ["db.pem"]}),
            (["--db", self.file("db2.pem"), "--kek", self.file("db.pem"), "--owner", owner.upper()],
             owner, {"db": ["db.pem", "db2.pem"], "KEK": ["KEK.pem", "db.pem"]}),
        ]
        template = store_variables(TEMPLATE)
        for extra, want_owner, lists in cases:
            with self.subTest(extra=extra):
                d, out = self.out_dir()
                old = os.umask(0o027)
                try:
                    st, o, err = run(self.keys() + ["-o", out] + extra)
                finally:
                    os.umask(old)
                self.assertEqual((st, err), (0, ""))
                self.assertRegex(o, r"^%s: PK 'CN=Own PK'; KEK 'CN=Own KEK'.*; db 'CN=Own db'.*; "
                                 r"Secure Boot enforced\n$" % re.escape(out))
                self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o640)
                self.assertEqual(os.listdir(d), ["vars.fd"])
                v = store_variables(out)
                for name, vendor in (("PK", GLOBAL), ("KEK", GLOBAL), ("db", IMAGE_SECURITY)):
                    want = [(want_owner, der(self.file(p))) for p in lists.get(name, [name + ".pem"])]
                    self.assertEqual(signature_lists(v[(name, vendor)]), want, name)
                self.assertEqual(v[("SecureBootEnable", "f0a30bc7-af08-4556-99c4-001009c93a44")], b"\1")
                # the template's dbx and boot entries are kept
                for key in [k for k in template if k[0] == "dbx" or k[0].startswith("Boot0")]:
                    self.assertEqual(v.get(key), template[key], key[0])

    def test_no_virt_fw_vars(self):
        d, out = self.out_dir()
        env = dict(os.environ, PATH=self.file("folder"))
        self.assertEqual(run(self.keys() + ["-o", out], env), (2, "", (
            "enroll-keys: virt-fw-vars not found: it comes with Debian's package "
            "python3-virt-firmware (apt-get install python3-virt-firmware; tools/setup.sh "
            "installs it)\n")))
        self.assertEqual(os.listdir(d), [])

    def test_virt_fw_vars_fails(self):
        # its failure: status 1 and its last lines; the existing output untouched, no temporary
        # file left
        bin_ = tempfile.mkdtemp(dir=self.tmp)
        with open(os.path.join(bin_, "virt-fw-vars"), "w", encoding="ascii") as f:
            f.write("#!/bin/sh\necho 'INFO: reading'\necho 'Traceback: it broke' >&2\nexit 3\n")
        os.chmod(os.path.join(bin_, "virt-fw-vars"), 0o755)
        d, out = self.out_dir()
        with open(out, "wb") as f:
            f.write(b"mine")
        env = dict(os.environ, PATH=bin_ + os.pathsep + os.environ["PATH"])
        self.assertEqual(run(self.keys() + ["-o", out, "--force"], env), (1, "", (
            "enroll-keys: virt-fw-vars failed (status 3):\nINFO: reading\nTraceback: it broke\n")))
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"mine")
        self.assertEqual(os.listdir(d), ["vars.fd"])


if __name__ == "__main__":
    unittest.main()
