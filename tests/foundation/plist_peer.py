#!/usr/bin/env python3
"""An independent property-list reader and writer for the tests (Python's plistlib).

  plist_peer.py write xml|binary PATH [uid]   writes the reference dictionary
                                              (or one of UIDs)
  plist_peer.py check PATH [KEY=JSON...]      reads PATH; exits 0 when it holds the
                                              reference dictionary, with the given
                                              keys set to the given JSON values
  plist_peer.py dump PATH                     prints PATH as tagged JSON
"""
import datetime
import json
import plistlib
import sys

REFERENCE = {
    "string": "plain",
    "escapes": "a & b < c > d \"quoted\" 'single'\ttab\nline",
    "unicode": "caf\u00e9 \u65e5\u672c \U0001F600",
    "empty string": "",
    "zero": 0,
    "minus one": -1,
    "int64 min": -(1 << 63),
    "int64 max": (1 << 63) - 1,
    "uint64 max": (1 << 64) - 1,
    "real": 0.1,
    "large real": 1e300,
    "negative real": -2.5,
    "integral real": 3.0,
    "true": True,
    "false": False,
    "date": datetime.datetime(2024, 2, 29, 13, 45, 7),
    "old date": datetime.datetime(1969, 7, 20, 20, 17, 40),
    "data": bytes(range(256)),
    "empty data": b"",
    "array": ["one", 2, 3.5, False, [], {}],
    "nested": {"inner": {"deeper": ["x", {"y": "z"}]}, "list": [[1, 2], [3]]},
    "open": "off",
}


def tagged(value):
    if isinstance(value, bool):
        return {"bool": value}
    if isinstance(value, int):
        return {"int": str(value)}
    if isinstance(value, float):
        return {"real": repr(value)}
    if isinstance(value, str):
        return {"string": value}
    if isinstance(value, bytes):
        return {"data": value.hex()}
    if isinstance(value, datetime.datetime):
        return {"date": value.isoformat()}
    if isinstance(value, plistlib.UID):
        return {"uid": value.data}
    if isinstance(value, list):
        return [tagged(v) for v in value]
    if isinstance(value, dict):
        return {"dict": [[k, tagged(v)] for k, v in value.items()]}
    raise TypeError(type(value))


def main():
    command = sys.argv[1]
    if command == "write":
        fmt = {"xml": plistlib.FMT_XML, "binary": plistlib.FMT_BINARY}[sys.argv[2]]
        value = dict(REFERENCE)
        if sys.argv[4:] == ["uid"]:
            value = {"uid": plistlib.UID(7), "uids": [plistlib.UID(0), plistlib.UID(300)]}
        with open(sys.argv[3], "wb") as f:
            plistlib.dump(value, f, fmt=fmt, sort_keys=False)
        return 0
    with open(sys.argv[2], "rb") as f:
        value = plistlib.load(f)
    if command == "dump":
        print(json.dumps(tagged(value)))
        return 0
    if command == "check":
        expected = dict(REFERENCE)
        for assignment in sys.argv[3:]:
            key, text = assignment.split("=", 1)
            expected[key] = json.loads(text)
        if tagged(value) != tagged(expected):
            got, want = tagged(value)["dict"], tagged(expected)["dict"]
            for g, w in zip(got, want):
                if g != w:
                    print("first difference: got", g, "want", w)
                    break
            else:
                print("keys differ: got", [k for k, _ in got], "want", [k for k, _ in want])
            return 1
        print("ok")
        return 0
    raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    sys.exit(main())
