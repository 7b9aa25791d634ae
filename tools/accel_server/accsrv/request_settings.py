"""The request settings an accelerated request carries in "X-Settings-Header".

Seven rows joined by ";": rows 0 to 4 are flags ("1" or "0"), rows 5 and 6
integers in decimal. Untouched, the value reads 1;0;0;0;0;0;0. The client sets
row 1 (its pop-up blocker), row 3 (its e-mail choice) and rows 5 and 6 (1 once
its engine is set up).
"""
import re

KINDS = ("flag",) * 5 + ("integer",) * 2
DEFAULTS = (1, 0, 0, 0, 0, 0, 0)
_INTEGER = re.compile(r"-?(0|[1-9][0-9]*)\Z")


def parse(value):
    """The rows as integers; ValueError names what breaks the table."""
    fields = value.split(";")
    if len(fields) != len(KINDS):
        raise ValueError("%d rows where the table has %d: %r" % (len(fields), len(KINDS), value))
    rows = []
    for row, (kind, field) in enumerate(zip(KINDS, fields)):
        if kind == "flag" and field not in ("0", "1"):
            raise ValueError("row %d is a flag, not %r" % (row, field))
        if kind == "integer" and not _INTEGER.match(field):
            raise ValueError("row %d is a decimal integer, not %r" % (row, field))
        rows.append(int(field))
    return rows
