"""The server's side of the session's end: the announcement that it closes the client.

150 eCmdCountdownClose: a text (u32 byte count and the client's ANSI code-page bytes, no
terminator). The simulator records the logoff (112) that follows in `server.logoffs`."""
import platform_sim as sim

CMD_COUNTDOWN_CLOSE = 150


def enc_countdown_close(text, encoding="cp1252"):
    w = sim.Writer(encoding)
    w.text(text)
    return w.value()
