"""Control payload obfuscation and name/value lines.

The URL, URL acknowledgement, PConf and PConf acknowledgement payloads pass
through a repeating-key XOR keyed by the user's password; every payload starts
at key position 0. With no key the payload travels unchanged (the client logs
the failure and sends the plain bytes).
"""


def xor(data: bytes, key: bytes) -> bytes:
    if not key:
        return bytes(data)
    n = len(key)
    return bytes(b ^ key[i % n] for i, b in enumerate(data))


def parse_name_value_lines(text: bytes, name_sep: bytes, line_sep: bytes):
    """Splits text into (name, value) pairs.

    Returns (pairs, complete): complete is False when the text ended inside a
    pair (a value without its line end). Characters after the last line end
    that hold no separator are dropped.
    """
    pairs = []
    if not text:
        return pairs, False
    expecting_name = True
    start = 0
    name = None
    for i in range(len(text)):
        sep = name_sep if expecting_name else line_sep
        if text[i:i + 1] == sep:
            piece = text[start:i]
            if expecting_name:
                name = piece
            else:
                pairs.append((name, piece))
                name = None
            expecting_name = not expecting_name
            start = i + 1
    return pairs, expecting_name


def make_lines(pairs, name_sep=b"=", line_sep=b"\n") -> bytes:
    return b"".join(n + name_sep + v + line_sep for n, v in pairs)
