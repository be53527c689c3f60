"""Print jobs the platform server pushes, under Wine: status windows while the server works
(141), the document (135) inflated into "tempdoc" and handed to the PDF reader (the stand-in
FoxitReader.exe records how it was started and, for a silent print, sends the document to the
spooler); a document that does not inflate is refused; with no reader the job waits, the
reader package is asked for (136, 138), put in place only when every file came, and the job
then prints. Files are checked from Linux."""
import os
import pathlib
import shutil
import subprocess
import sys
import time

import pytest

from client_logon import BROWSER_TITLE, end_clients, prepare_logon
from conftest import TIMEOUT, WIN_BUILD

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "sim"))
import platform_sim as sim  # noqa: E402

PASSWORD = "s3cret"
READER = WIN_BUILD / "outside" / "pdfreader" / "FoxitReader.exe"
STATUS_TITLE = "Printing"
SELECTOR_TITLE = "Choose a PDF Reader"
PROGRESS_TEXT_ID = "1391"
T_MS = str(TIMEOUT * 1000)


class Client:
    def __init__(self, folder, programs, driver):
        self.folder, self.programs, self.driver = folder, programs, driver

    def start(self, port, **zn_client):
        prepare_logon(self.folder, port, user="alice", password=PASSWORD,
                      zn_client={"HeartbeatInterval": 300, "NoSelPrinter": 1, **zn_client})
        self.proc = self.programs.start(self.folder / "client.exe", cwd=self.folder)

    def log(self):
        p = self.folder / "znclient.log"
        return p.read_bytes().decode("cp1252", "replace") if p.exists() else ""

    def wait_log(self, text, count=1):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if self.log().count(text) >= count:
                return
            time.sleep(0.1)
        raise AssertionError(f"{text!r} not logged; log:\n{self.log()[-3000:]}")

    def install_reader(self):
        d = self.folder / "foxitpdfrd_enu"
        d.mkdir(exist_ok=True)
        shutil.copy(READER, d / "FoxitReader.exe")

    def reader_calls(self, count=1):
        p = self.folder / "foxitpdfrd_enu" / "pdfreader-calls.txt"
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            lines = p.read_text("utf-8").splitlines() if p.exists() else []
            if len(lines) >= count:
                return lines
            time.sleep(0.1)
        raise AssertionError(f"the reader was not started {count} time(s); log:\n{self.log()[-3000:]}")

    def tempdoc(self):
        d = self.folder / "tempdoc"
        return sorted(d.iterdir()) if d.exists() else []


@pytest.fixture
def client(dist, workdir, programs, driver):
    if not READER.exists():
        pytest.fail(f"{READER} is not built")
    folder = workdir / "prog"
    shutil.copytree(dist, folder)
    yield Client(folder, programs, driver)
    end_clients(programs, driver, TIMEOUT)


def serve(**settings):
    script = sim.Script(catalogue=sim.sample_catalogue(), icons=sim.sample_icons(),
                        users={"alice": PASSWORD}, **settings)
    return sim.PlatformServer(script)


def body(enc, *args, **kw):
    w = sim.Writer()
    enc(w, *args, **kw)
    return w.value()


def status_windows(client):
    rows = client.driver("windows").stdout.splitlines()
    return sum(1 for r in rows if r.split("\t")[-1] == STATUS_TITLE)


def test_status_windows_then_document_opens_in_reader(client):
    doc = sim.make_pdf("Quarterly figures") + os.urandom(3000000)  # several MB, barely compressible
    with serve() as server:
        client.install_reader()
        client.start(server.port, PrintMode=1)
        client.wait_log("CZNBrowser::logon_completed")
        # two documents at once: two status windows, each with its own stage
        server.send(sim.CMD_PRINT_STATUS, body(sim.enc_print_status, "a.pdf", 0))
        server.send(sim.CMD_PRINT_STATUS, body(sim.enc_print_status, "b.pdf", 1))
        server.send(sim.CMD_PRINT_STATUS, body(sim.enc_print_status, "a.pdf", 2))
        deadline = time.monotonic() + TIMEOUT
        while status_windows(client) != 2:
            assert time.monotonic() < deadline, client.driver("windows").stdout
            time.sleep(0.2)
        stage = client.driver("gettext", "--title", STATUS_TITLE, "--id", "1102").stdout.strip()
        assert stage in ("Transferring the document...", "Compressing the document...")
        server.send(sim.CMD_SEND_PRINT_DATA, body(sim.enc_print_data, "a.pdf", doc))
        line = client.reader_calls()[0]
        kind, path, size = line.split("|")
        assert kind == "open" and size == str(len(doc))
        assert "\\tempdoc\\" in path
        written = client.tempdoc()
        assert len(written) == 1 and written[0].name.endswith("_a.pdf")
        assert written[0].read_bytes() == doc
        # the document's status window went with its data; the other one stays
        deadline = time.monotonic() + TIMEOUT
        while status_windows(client) != 1:
            assert time.monotonic() < deadline
            time.sleep(0.2)


@pytest.mark.parametrize("case", ["short", "long", "not_zlib", "cut"])
def test_document_that_does_not_inflate_is_not_printed(client, case):
    doc = sim.make_pdf("broken")
    z = __import__("zlib").compress(doc)
    kw = {"short": {"file_size": len(doc) + 100}, "long": {"file_size": len(doc) - 1},
          "not_zlib": {"compressed": doc}, "cut": {"compressed": z[:-8]}}[case]
    with serve() as server:
        client.install_reader()
        client.start(server.port, PrintMode=1)
        client.wait_log("CZNBrowser::logon_completed")
        server.send(sim.CMD_SEND_PRINT_DATA, body(sim.enc_print_data, "bad.pdf", doc, **kw))
        client.wait_log("not printed")
        # then a good one: the worker goes on, and only the good document is written
        server.send(sim.CMD_SEND_PRINT_DATA, body(sim.enc_print_data, "good.pdf", doc))
        assert client.reader_calls()[0].startswith("open|")
        assert [p.name.split("_", 1)[1] for p in client.tempdoc()] == ["good.pdf"]


def test_hostile_document_name_stays_in_tempdoc(client):
    doc = sim.make_pdf("name")
    with serve() as server:
        client.install_reader()
        client.start(server.port, PrintMode=1)
        client.wait_log("CZNBrowser::logon_completed")
        server.send(sim.CMD_SEND_PRINT_DATA, body(sim.enc_print_data, "..\\..\\client.exe", doc))
        client.reader_calls()
        assert [p.name for p in client.tempdoc()] == ["1_client.exe"]
        assert (client.folder / "client.exe").read_bytes()[:2] == b"MZ"


def package_server(files, fail=(), extra_list=(), held=None):
    """A server that answers 136 with the list of `files` ({listed name: bytes}) and every 138
    with the file, or a failure for the names in `fail`. With a list `held`, file requests are
    only recorded there (their names as asked) and the test answers them itself."""
    def on_request(conn, pkt):
        names = list(files) + list(extra_list)
        t, lang = pkt.fields["first"], pkt.fields["second"]
        return [(sim.CMD_DOWN_PDF_RD_LIST, body(sim.enc_pdfrd_list, t, lang, names))]

    def on_file(conn, pkt):
        name = pkt.fields["text"]
        if held is not None:
            held.append(name)
            return []
        listed = name.split("\\", 1)[1]
        if listed in fail:
            return [(sim.CMD_DOWN_PDF_RD_FAIL, body(sim.enc_pdfrd_fail, name))]
        return [(sim.CMD_DOWN_PDF_RD_SUCC, body(sim.enc_pdfrd_file, name, files[listed]))]

    server = serve()
    server.script.on(sim.CMD_DOWN_PDF_RD, on_request)
    server.script.on(sim.CMD_DOWN_PDF_RD_FILE, on_file)
    return server


def test_parked_job_prints_after_the_reader_download(client):
    doc = sim.make_pdf("parked")
    files = {"FoxitReader.exe": READER.read_bytes(), "lang\\en\\strings.txt": b"reader texts"}
    with package_server(files) as server:
        client.start(server.port, PrintMode=1, DefPdfRd=0)
        client.wait_log("CZNBrowser::logon_completed")
        server.send(sim.CMD_SEND_PRINT_DATA, body(sim.enc_print_data, "first.pdf", doc))
        server.send(sim.CMD_SEND_PRINT_DATA, body(sim.enc_print_data, "second.pdf", doc))
        client.wait_log("job parked", count=2)
        client.driver("click", "--title", SELECTOR_TITLE, "--id", "1", "--timeout", T_MS)
        req = server.wait_for(sim.CMD_DOWN_PDF_RD, timeout=TIMEOUT)
        assert (req.fields["first"], req.fields["second"]) == (1, 0)  # Foxit-type, English
        assert req.session == server.session
        asked = server.wait_for(sim.CMD_DOWN_PDF_RD_FILE, timeout=TIMEOUT, count=2)
        assert asked.session == server.session
        out = client.driver("msgbox", "--owner-title", BROWSER_TITLE, "--timeout", T_MS, "--press", "OK")
        assert "downloaded" in out.stdout
        lines = client.reader_calls(2)
        assert sorted(l.split("|")[1].rsplit("_", 1)[1] for l in lines) == ["first.pdf", "second.pdf"]
        assert (client.folder / "foxitpdfrd_enu" / "lang" / "en" / "strings.txt").read_bytes() == b"reader texts"
        assert not list(client.folder.rglob("*.zndownload"))


def test_download_progress_window_follows_each_file(client):
    files = {"FoxitReader.exe": READER.read_bytes(), "b.dll": b"b", "c.dll": b"c"}
    held = []
    progress = ["--class", "#32770", "--timeout", T_MS]

    def status_line():
        return client.driver("gettext", "--title", "Downloading PDF reader files", *progress,
                             "--id", PROGRESS_TEXT_ID).stdout.strip()

    def wait_line(expected):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            line = status_line()
            if line == expected:
                return
        raise AssertionError(f"status line stayed {line!r}, not {expected!r}")

    with package_server(files, held=held) as server:
        client.start(server.port, PrintMode=1, DefPdfRd=0)
        client.wait_log("CZNBrowser::logon_completed")
        server.send(sim.CMD_SEND_PRINT_DATA, body(sim.enc_print_data, "x.pdf", sim.make_pdf("x")))
        client.driver("click", "--title", SELECTOR_TITLE, "--id", "1", "--timeout", T_MS)
        server.wait_for(sim.CMD_DOWN_PDF_RD_FILE, timeout=TIMEOUT, count=3)
        # the list renamed the window; the request's line stays until a file comes
        wait_line("Requesting the PDF reader from the server...")
        first, second, third = held
        server.send(sim.CMD_DOWN_PDF_RD_SUCC, body(sim.enc_pdfrd_file, first, files["FoxitReader.exe"]))
        wait_line(f"Received: {first}")
        server.send(sim.CMD_DOWN_PDF_RD_FAIL, body(sim.enc_pdfrd_fail, second))
        wait_line(f"Failed: {second}")
        server.send(sim.CMD_DOWN_PDF_RD_SUCC, body(sim.enc_pdfrd_file, third, b"c"))
        # the last answer ends the run: the window goes before the question
        client.driver("closed", "--title", "Downloading PDF reader files", "--timeout", T_MS)
        out = client.driver("msgbox", "--owner-title", BROWSER_TITLE, "--timeout", T_MS, "--press", "Cancel")
        assert "Try again" in out.stdout


@pytest.mark.parametrize("case", ["server_fails_one", "hostile_name"])
def test_broken_download_leaves_nothing_runnable(client, case):
    doc = sim.make_pdf("never")
    files = {"FoxitReader.exe": READER.read_bytes(), "b.dll": b"b", "c.dll": b"c"}
    kw = {"server_fails_one": {"fail": ("b.dll",)},
          "hostile_name": {"extra_list": ("..\\..\\evil.exe",)}}[case]
    with package_server(files, **kw) as server:
        client.start(server.port, PrintMode=1, DefPdfRd=0)
        client.wait_log("CZNBrowser::logon_completed")
        server.send(sim.CMD_SEND_PRINT_DATA, body(sim.enc_print_data, "x.pdf", doc))
        client.driver("click", "--title", SELECTOR_TITLE, "--id", "1", "--timeout", T_MS)
        out = client.driver("msgbox", "--owner-title", BROWSER_TITLE, "--timeout", T_MS, "--press", "Cancel")
        assert "Try again" in out.stdout
        assert not (client.folder / "foxitpdfrd_enu" / "FoxitReader.exe").exists()
        assert not list(client.folder.rglob("*.zndownload"))
        assert not (client.folder.parent / "evil.exe").exists()
        assert not list(client.folder.rglob("evil.exe"))
        assert client.tempdoc() == []


def test_cancelled_question_drops_the_job(client):
    with serve() as server:
        client.start(server.port, PrintMode=1)
        client.wait_log("CZNBrowser::logon_completed")
        server.send(sim.CMD_SEND_PRINT_DATA, body(sim.enc_print_data, "x.pdf", sim.make_pdf("x")))
        client.driver("click", "--title", SELECTOR_TITLE, "--id", "2", "--timeout", T_MS)
        client.wait_log("oldest parked job dropped")
        assert not [p for p in server.packets if p.command == sim.CMD_DOWN_PDF_RD]


# ---- silent printing on the CUPS queue (scripts/lib/cups-env.sh) ----

def queue_output():
    out = os.environ.get("ZN_CUPS_OUT")
    if not out:
        pytest.skip("no CUPS queue in this session (scripts/lib/cups-env.sh)")
    p = pathlib.Path(out)
    if p.exists():
        p.unlink()
    return p


def queue_text(path):
    deadline = time.monotonic() + TIMEOUT
    while not path.exists():
        assert time.monotonic() < deadline, "the queue wrote nothing"
        time.sleep(0.2)
    out = subprocess.run(["pdftotext", str(path), "-"], capture_output=True, timeout=60)
    return out.stdout.decode("utf-8", "replace")


def test_silent_print_reaches_the_queue(client):
    out = queue_output()
    doc = sim.make_pdf("Printed through the queue 4711")
    with serve() as server:
        client.install_reader()
        client.start(server.port, PrintMode=0)
        client.wait_log("CZNBrowser::logon_completed")
        server.send(sim.CMD_SEND_PRINT_DATA,
                    body(sim.enc_print_data, "queue.pdf", doc, paper_mode=1, paper_size=9, copies=2))
        kind, printer, path, size, result = client.reader_calls()[0].split("|")
        assert (kind, printer, size) == ("print", "ZNPDF", str(len(doc))), result
        assert result.startswith("job "), result
        assert "Printed through the queue 4711" in queue_text(out)
        assert "CDlgPms" not in client.log()  # paper by number never asks


def test_form_bound_in_userform_table_asks_nothing(client):
    out = queue_output()
    (client.folder / "userform.ini").write_bytes(b"ZNPDF\r\nInvoice\r\n9\r\n")
    with serve() as server:
        client.install_reader()
        client.start(server.port, PrintMode=0)
        client.wait_log("CZNBrowser::logon_completed")
        server.send(sim.CMD_SEND_PRINT_DATA, body(sim.enc_print_data, "bound.pdf", sim.make_pdf("bound form"),
                                                  paper_mode=3, form_name="Invoice"))
        assert client.reader_calls()[0].startswith("print|ZNPDF|")
        assert "bound form" in queue_text(out)
        assert "CDlgPms" not in client.log()


def send_form_job(client, server, form):
    server.send(sim.CMD_SEND_PRINT_DATA, body(sim.enc_print_data, "form.pdf", sim.make_pdf("custom form"),
                                              paper_mode=0, form_name=form, form=(100000, 50000),
                                              area=(2000, 3000, 48000, 97000)))
    client.wait_log("CDlgPms|printer:ZNPDF")
    shown = client.driver("gettext", "--title", "Custom Paper", "--id", "1122", "--timeout", T_MS)
    assert shown.stdout.strip() == (form or "(unknown form)")
    # right margin = width - right edge, bottom = height - bottom edge, in cm
    assert client.driver("gettext", "--title", "Custom Paper", "--id", "1134").stdout.strip() == "0.30cm"
    assert client.driver("gettext", "--title", "Custom Paper", "--id", "1136").stdout.strip() == "0.20cm"
    assert not (client.folder / "foxitpdfrd_enu" / "pdfreader-calls.txt").exists()  # the job waits


def test_form_without_name_asks_then_prints(client):
    out = queue_output()
    with serve() as server:
        client.install_reader()
        client.start(server.port, PrintMode=0)
        client.wait_log("CZNBrowser::logon_completed")
        send_form_job(client, server, "")
        client.driver("click", "--title", "Custom Paper", "--id", "1")
        assert client.reader_calls()[0].startswith("print|ZNPDF|")
        assert "custom form" in queue_text(out)
        assert not (client.folder / "userform.ini").exists()


def test_named_form_on_a_built_in_paper_is_refused(client):
    queue_output()
    with serve() as server:
        client.install_reader()
        client.start(server.port, PrintMode=0)
        client.wait_log("CZNBrowser::logon_completed")
        send_form_job(client, server, "Label 10x5")
        # the queue's current paper is one of its own forms, not one the user made
        client.driver("click", "--title", "Custom Paper", "--id", "1")
        box = client.driver("msgbox", "--owner-title", "Custom Paper", "--timeout", T_MS, "--press", "OK")
        assert "not valid" in box.stdout
        client.driver("wait", "--title", "Custom Paper")
        assert not (client.folder / "foxitpdfrd_enu" / "pdfreader-calls.txt").exists()


def test_cancelled_paper_dialog_ends_the_job_and_the_next_one_prints(client):
    """A form the user cannot settle must not hold the print worker: Cancel, Escape and the
    close box each end the job with a log line, and the job behind it prints."""
    out = queue_output()
    pms = ["--title", "Custom Paper", "--timeout", T_MS]
    ways = [
        ["click", *pms, "--id", "2"],
        ["post", *pms, "--msg", "256", "--wparam", "27"],       # WM_KEYDOWN, Escape
        ["post", *pms, "--msg", "274", "--wparam", "0xF060"],   # WM_SYSCOMMAND, SC_CLOSE
    ]
    with serve() as server:
        client.install_reader()
        client.start(server.port, PrintMode=0)
        client.wait_log("CZNBrowser::logon_completed")
        for n, way in enumerate(ways, 1):
            send_form_job(client, server, "Label 10x5")
            if n == 1:  # OK cannot settle it
                client.driver("click", *pms, "--id", "1")
                client.driver("msgbox", "--owner-title", "Custom Paper", "--timeout", T_MS, "--press", "OK")
            client.driver(*way)
            client.driver("closed", *pms)
            client.wait_log("eCmdSendPrintData|CDlgPms cancelled|the job ends", count=n)
        server.send(sim.CMD_SEND_PRINT_DATA, body(sim.enc_print_data, "next.pdf", sim.make_pdf("the next job"),
                                                  paper_mode=1, paper_size=9))
        calls = client.reader_calls()
        assert len(calls) == 1 and calls[0].startswith("print|ZNPDF|"), calls
        assert "the next job" in queue_text(out)
        assert not (client.folder / "userform.ini").exists()


def test_mini_reader_download_is_registered_and_used(client):
    doc = sim.make_pdf("mini reader")
    files = {"AcroRd32.exe": READER.read_bytes(), "AcroRd32.dll": b"library"}
    with package_server(files) as server:
        client.start(server.port, PrintMode=1, DefPdfRd=1)
        client.wait_log("CZNBrowser::logon_completed")
        server.send(sim.CMD_SEND_PRINT_DATA, body(sim.enc_print_data, "mini.pdf", doc))
        client.driver("click", "--title", SELECTOR_TITLE, "--id", "1", "--timeout", T_MS)
        req = server.wait_for(sim.CMD_DOWN_PDF_RD, timeout=TIMEOUT)
        assert req.fields["first"] == 2  # the Adobe-type mini reader
        client.driver("msgbox", "--owner-title", BROWSER_TITLE, "--timeout", T_MS, "--press", "OK")
        calls = client.folder / "minipdfreader" / "pdfreader-calls.txt"
        deadline = time.monotonic() + TIMEOUT
        while not calls.exists():
            assert time.monotonic() < deadline, client.log()[-3000:]
            time.sleep(0.2)
        assert calls.read_text("utf-8").startswith("open|")
        ini = (client.folder / "Config.ini").read_text("utf-8", "replace")
        assert "PdfRdDownCmpl=1" in ini
        out = subprocess.run(["wine", "reg", "query", r"HKCU\software\adobe\acrobat reader\7.0\installpath"],
                             capture_output=True, timeout=60).stdout.decode("utf-8", "replace")
        assert "minipdfreader" in out
