"""The logon acceptor of logon.py as a line-driven peer for client tests.

One command per line on stdin, one answer per line on stdout. Byte strings
travel as hex digits, "-" standing for the empty string:
    encode P1 P2 ...            -> payload hex
    decode HEX                  -> "params P1 P2 ..." or "error"
    user NAME PASSWORD          -> "ok"
    ticket TICKET USER          -> "ok"
    cookie USER COOKIE HOST PID -> "ok"
    conversation METHODS PROOF  -> "ok"  (METHODS comma-separated names;
                                          PROOF real | empty | wrong)
    authenticate HEX            -> "reply HEX" or "refused"
    connect HEX                 -> "reply HEX" or "refused"
    verifier METHOD PASSWORD SALT -> client verifier hex
"""

import sys

import logon


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def tohex(data):
    return data.hex() if data else "-"


def main():
    users = logon.UserStore()
    cookies = logon.CookieRegistry()
    tickets = logon.TicketRegistry()
    conversation = None
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        op, args = words[0], words[1:]
        if op == "encode":
            answer = logon.encode_payload([unhex(a) for a in args]).hex()
        elif op == "decode":
            try:
                params = logon.decode_payload(unhex(args[0]))
                answer = " ".join(["params"] + [tohex(p) for p in params])
            except logon.PayloadError:
                answer = "error"
        elif op == "user":
            users.add(unhex(args[0]), unhex(args[1]))
            answer = "ok"
        elif op == "ticket":
            tickets.add(unhex(args[0]), unhex(args[1]))
            answer = "ok"
        elif op == "cookie":
            cookies.register(unhex(args[0]), unhex(args[1]), unhex(args[2]),
                             int(args[3]))
            answer = "ok"
        elif op == "conversation":
            conversation = logon.LogonConversation(
                users, cookies, args[0].split(","),
                send_server_proof=args[1] != "empty",
                wrong_server_proof=args[1] == "wrong", tickets=tickets)
            answer = "ok"
        elif op in ("authenticate", "connect"):
            reply = getattr(conversation, op)(unhex(args[0]))
            answer = "refused" if reply is None else "reply " + reply.hex()
        elif op == "verifier":
            digest = logon.SCRAM_METHODS[args[0]][0]
            answer = logon.scram_verifiers(digest, unhex(args[1]),
                                           unhex(args[2]))[0].hex()
        else:
            answer = "unknown"
        sys.stdout.write(answer + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
