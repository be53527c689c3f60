"""The platform server's side of the logon devices and the password change, for
platform_sim.PlatformServer: fingerprint authentication (146 -> 147), registration
(148 -> 149) and deletion (153 -> 154), and the password change (106 -> 107 or 108).

Strict about what the client sends, like the rest of the simulator: the records are read to
their last byte by platform_sim's decoders and the session number of each header is checked
there; here every record must name the logged-on user, a password change must carry the
current password and the new one enciphered with the platform key (terminating zero
included), the logon way and MAC address of the logon, and a deletion only codes that are
registered, each once, in the order L1..L5, R1..R5. A fault is the packet's error, which
server.errors reports.

    devices = Devices(codes="L2R1")
    devices.install(script)     # the logon reply carries the codes

Answers are scripted per record kind (each list is taken in order, the last entry stays):
    auth_results       147's result (default [1])
    register_results   149's records per 148: a list of (code, result), or None for "one
                       finger per sample, registered in the order L1, L2, ..." (default)
    delete_results     154's result (default [1]); the remaining codes follow the request
                       unless delete_remaining gives the text
    change_results     107 or 108 (default [108]); 108 makes the new password the user's
"""
import threading

import platform_sim as sim

CMD_MODIFY_PWD, CMD_MODIFY_PWD_FAIL, CMD_MODIFY_PWD_SUCC = 106, 107, 108
CMD_FINGER_AUTH, CMD_FINGER_AUTH_REP = 146, 147
CMD_FINGER_REGISTER, CMD_FINGER_REGISTER_REP = 148, 149
CMD_DEL_FINGER, CMD_DEL_FINGER_REP = 153, 154
COMMANDS = (CMD_MODIFY_PWD, CMD_FINGER_AUTH, CMD_FINGER_REGISTER, CMD_DEL_FINGER)
FINGER_CODES = ("L1", "L2", "L3", "L4", "L5", "R1", "R2", "R3", "R4", "R5")


def split_codes(text):
    """The two-character codes of a text; ValueError when it holds anything else."""
    if len(text) % 2:
        raise ValueError(f"finger codes {text!r} of odd length")
    codes = [text[i:i + 2] for i in range(0, len(text), 2)]
    for c in codes:
        if c not in FINGER_CODES:
            raise ValueError(f"{c!r} is no finger code")
    return codes


class Devices:
    def __init__(self, codes="", auth_results=(1,), register_results=(None,), delete_results=(1,),
                 delete_remaining=None, change_results=(CMD_MODIFY_PWD_SUCC,)):
        self.codes = codes
        self.auth_results = list(auth_results)
        self.register_results = list(register_results)
        self.delete_results = list(delete_results)
        self.delete_remaining = delete_remaining
        self.change_results = list(change_results)
        self.records = []         # (command, fields) of every record answered, in order
        self.changed = []         # (old, new) plain passwords of the changes accepted
        self._lock = threading.Lock()

    def install(self, script):
        script.devices = self
        script.logon.blob = self.codes.encode("ascii")
        return self

    @staticmethod
    def _take(answers):
        return answers.pop(0) if len(answers) > 1 else answers[0]

    def answer(self, server, pkt):
        """The frames that answer pkt (a record of COMMANDS whose fields were read)."""
        f = pkt.fields
        logon = server.logon_records()[-1] if server.logons else None
        user = f["user"]
        if logon is None or user != logon.user:
            pkt.error = f"record {pkt.command} for {user!r}, the logon was {logon.user if logon else None!r}"
            return []
        with self._lock:
            self.records.append((pkt.command, f))
            handler = {CMD_MODIFY_PWD: self._change, CMD_FINGER_AUTH: self._auth,
                       CMD_FINGER_REGISTER: self._register, CMD_DEL_FINGER: self._delete}[pkt.command]
            return handler(server, pkt, logon)

    def _auth(self, server, pkt, logon):
        if not pkt.fields["data"]:
            pkt.error = "146 without fingerprint data"
            return []
        w = sim.Writer()
        w.u32(self._take(self.auth_results))
        return [(CMD_FINGER_AUTH_REP, w.value())]

    def _register(self, server, pkt, logon):
        samples = pkt.fields["samples"]
        scripted = self._take(self.register_results)
        if scripted is None:
            free = [c for c in FINGER_CODES if c not in split_codes(self.codes)]
            scripted = [(code, 1) for code, _ in zip(free, samples)]
        w = sim.Writer()
        sim.enc_finger_register_rep(w, scripted)
        for code, result in scripted:
            if result:
                self.codes += code
        return [(CMD_FINGER_REGISTER_REP, w.value())]

    def _delete(self, server, pkt, logon):
        try:
            text = pkt.fields["data"].decode("ascii")
            asked = split_codes(text)
        except (UnicodeDecodeError, ValueError) as e:
            pkt.error = f"153: {e}"
            return []
        registered = split_codes(self.codes)
        if not asked or len(set(asked)) != len(asked) or asked != sorted(asked, key=FINGER_CODES.index):
            pkt.error = f"153 asks for {text!r}: not each code once in the order L1..R5"
            return []
        if any(c not in registered for c in asked):
            pkt.error = f"153 asks for {text!r}, registered are {self.codes!r}"
            return []
        result = self._take(self.delete_results)
        remaining = self.delete_remaining
        if remaining is None:
            remaining = "".join(c for c in registered if result == 0 or c not in asked)
        self.codes = remaining
        w = sim.Writer()
        w.u32(result)
        w.blob(remaining.encode("ascii"))
        return [(CMD_DEL_FINGER_REP, w.value())]

    def _change(self, server, pkt, logon):
        f = pkt.fields
        old, new = server._decipher(f["old"]), server._decipher(f["new"])
        users = server.script.users or {}
        current = users.get(f["user"], logon.password.decode(server.script.encoding))
        enc = server.script.encoding
        problems = []
        for name, plain in (("current", old), ("new", new)):
            if plain is None or not plain.endswith(b"\0") or b"\0" in plain[:-1]:
                problems.append(f"the {name} password is not an enciphered text with its zero")
        if not problems and old[:-1] != current.encode(enc):
            problems.append("the current password is not the user's")
        if f["way"] != logon.way:
            problems.append(f"logon way {f['way']}, the logon's was {logon.way}")
        if f["mac"] != logon.mac:
            problems.append(f"MAC address {f['mac']!r}, the logon's was {logon.mac!r}")
        if problems:
            pkt.error = "106: " + "; ".join(problems)
            return []
        result = self._take(self.change_results)
        if result == CMD_MODIFY_PWD_SUCC:
            plain_new = new[:-1].decode(enc)
            self.changed.append((current, plain_new))
            if server.script.users is not None:
                server.script.users[f["user"]] = plain_new
        return [(result, b"")]
