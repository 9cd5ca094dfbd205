"""Oracle of the character translator tests: host forms of generated texts
through Python's codecs, CESU-8 built per UTF-16 unit with 'surrogatepass'.
Byte strings are printed as 'x' followed by lower-case hexadecimal."""
import struct


def cesu8(text):
    u = text.encode('utf-16-be')
    units = struct.unpack('>%dH' % (len(u) // 2), u)
    return b''.join(chr(x).encode('utf-8', 'surrogatepass') for x in units)


def x(data):
    return 'x' + data.hex()


TEXTS = {
    'empty': '',
    'ascii': 'Hello, world 0123456789',
    'latin1': 'caf\u00e9 \u00fc\u00ff\u00a0end',
    'boundary': '\u007f\u0080\u07ff\u0800abc\u0800\u07ff',
    'bmp': '\u4e2d\u6587\u0416\u20ac\uffee x',
    'supplementary': 'a\U0001F600b\U00010000\U0010FFFFz',
    'mixed': 'A\u00e9\u4e2d\U0001F600' * 7,
}


def text_forms():
    for name, text in TEXTS.items():
        try:
            latin1 = x(text.encode('latin-1'))
        except UnicodeEncodeError:
            latin1 = '-'
        yield (name, x(cesu8(text)), latin1, x(text.encode('utf-8')), x(text.encode('utf-16-le')),
               x(text.encode('utf-16-be')), x(text.encode('utf-32-le')), x(text.encode('utf-32-be')))
