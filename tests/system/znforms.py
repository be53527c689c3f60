"""Text forms that the platform's own programs write for the client (no product code)."""


def znl_encrypt_str(text):
    """The ZNl text form the registry and Config.ini keep passwords in: lower-case hex of
    the scrambled ANSI bytes."""
    plain = text.encode("cp1252")
    if not plain:
        return ""

    def fold(v):
        v &= 0xFF
        return v - 127 if v > 127 else v
    if len(plain) == 1:
        out = [fold(0x2B + plain[0])]
    else:
        out = [fold(plain[i] + plain[i + 1]) for i in range(len(plain) - 1)]
        out.append(fold(out[0] + plain[-1]))
    return bytes(out).hex()


if __name__ == "__main__":   # scripts/demo: python3 tests/system/znforms.py TEXT
    import sys
    print(znl_encrypt_str(sys.argv[1]))
