#!/usr/bin/env python3
"""Daytime servers in the reply forms no packaged server speaks, one port
each, answering every connection with the current UTC time and closing.

usage: daytime.py NIST_PORT SHORT_PORT NOISY_PORT
  NIST_PORT   the NIST form: MJD YY-MM-DD HH:MM:SS TT L H msADV UTC(NIST) *
  SHORT_PORT  MJD, day of the year, HHMMSS and UTC
  NOISY_PORT  a line that is no time, then the ctime form
"""
import datetime
import selectors
import socket
import sys


def now():
    return datetime.datetime.now(datetime.timezone.utc)


def nist():
    t = now()
    mjd = (t.date() - datetime.date(1858, 11, 17)).days
    return "\n%05d %s 00 0 0  50.0 UTC(NIST) * \n" % (mjd, t.strftime("%y-%m-%d %H:%M:%S"))


def short():
    t = now()
    mjd = (t.date() - datetime.date(1858, 11, 17)).days
    return "%05d %d %s UTC\r\n" % (mjd, t.timetuple().tm_yday, t.strftime("%H%M%S"))


def noisy():
    t = now()
    return "welcome to the time service\r\n%s\r\n" % t.strftime("%a %b %e %H:%M:%S %Y")


def main():
    forms = [nist, short, noisy]
    sel = selectors.DefaultSelector()
    for port, form in zip(sys.argv[1:4], forms):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", int(port)))
        s.listen(16)
        sel.register(s, selectors.EVENT_READ, form)
    while True:
        for key, _ in sel.select():
            conn, _ = key.fileobj.accept()
            try:
                conn.sendall(key.data().encode())
            except OSError:
                pass
            finally:
                conn.close()


if __name__ == "__main__":
    main()
