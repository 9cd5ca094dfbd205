"""Cases of the host-name check made from a grammar, with their certificates and OpenSSL's verdicts.

A case is a target (the name or address a client connects to) and a
certificate. Both come from the grammar below: a server (the name the
certificate is made for), a spelling of it as the target, a name the
certificate presents, where in the certificate that name sits (its layout)
and the string type of a common name. OpenSSL is the oracle: `openssl x509
-checkhost` for a host name, `-checkip` for an address. Where our rule
decides otherwise, an entry of DIFFERENCES says where and why, and the case
expects our rule (`documented_rule`, as docs/connect-properties.md states
it) instead of OpenSSL's verdict.

    host_name_cases.py DIRECTORY    writes the chosen cases' certificates
                                    (DER) and cases.txt into DIRECTORY
    host_name_cases.py --check      the completeness check alone

cases.txt has a line per case, fields separated by tabs: the expected
verdict (1 or 0), the certificate's file name, the target in hexadecimal
and a description. The test command takes a slice drawn from the day's seed
(tests/support/sweep_plan.py): a case of every form of the grammar and of
every difference, and others at random; a complete run takes every case.
The completeness check fails when a form of the grammar or a difference has
no case; a complete run fails as well when a difference decides no verdict
(OpenSSL agrees with our rule wherever it applies).
"""

import collections
import concurrent.futures
import datetime
import functools
import ipaddress
import os
import socket
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'support'))
import sweep_plan  # noqa: E402

# How many cases the test command runs, the cases of the forms and
# differences among them; each costs an openssl process (20 ms).
SLICE_SIZE = 250

# --- The grammar -----------------------------------------------------------
#
# Each production is a table of named alternatives; an alternative is a
# function of the server's text that gives None where it does not apply.

Server = collections.namedtuple('Server', 'form text')

SERVERS = (
    Server('three-labels', 'db1.zone.test'),
    Server('two-labels', 'zone.test'),
    Server('one-label', 'host'),
    Server('a-label-first', 'xn--9ca.zone.test'),
    Server('a-label-inner', 'db1.xn--9ca.test'),
    Server('ipv4', '10.0.0.1'),
    Server('ipv6', '2001:db8:a::'),
    Server('ipv6-link-local', 'fe80::1'),
    Server('ipv4-mapped', '::ffff:10.0.0.1'),
)


def is_address(text):
    try:
        ipaddress.ip_address(text)
        return True
    except ValueError:
        return False


def first_and_rest(text):
    """The first label and the rest from the first dot ('' for one label)."""
    dot = text.find('.')
    return (text, '') if dot < 0 else (text[:dot], text[dot:])


def alternate_case(text):
    return ''.join(c.upper() if i % 2 else c.lower() for i, c in enumerate(text))


def u_labels(text):
    """The name with its A-labels written as U-labels; None without A-labels."""
    if 'xn--' not in text:
        return None
    return '.'.join(label.encode().decode('idna') if label.startswith('xn--') else label
                    for label in text.split('.'))


# Spellings of a host name as the target.
HOST_SPELLINGS = {
    'as-is': lambda s: s,
    'upper-case': lambda s: s.upper(),
    'mixed-case': alternate_case,
    'trailing-dot': lambda s: s + '.',
    'leading-dot': lambda s: first_and_rest(s)[1] or None,
    'label-added': lambda s: 'a.' + s,
    'first-label-dropped': lambda s: first_and_rest(s)[1][1:] or None,
    'first-label-longer': lambda s: first_and_rest(s)[0] + 'x' + first_and_rest(s)[1],
    'first-label-shorter': lambda s: first_and_rest(s)[0][:-1] + first_and_rest(s)[1],
    'last-label-changed': lambda s: s[:s.rfind('.') + 1] + 'tst' if '.' in s else None,
    'empty-label': lambda s: first_and_rest(s)[0] + '.' + first_and_rest(s)[1] if '.' in s else None,
    'underscore': lambda s: s[0] + '_' + s[1:],
    'u-label': u_labels,
    'star-label': lambda s: '*' + first_and_rest(s)[1],
    'any': lambda s: '*',
    'empty': lambda s: '',
}


def v6_groups(address):
    return [int.from_bytes(address.packed[i:i + 2], 'big') for i in range(0, 16, 2)]


def longest_zero_run(groups):
    """(start, end) of the first longest run of zero groups; (0, 0) for none."""
    best, start = (0, 0), None
    for i, group in enumerate(groups + [1]):
        if group == 0 and start is None:
            start = i
        elif group != 0 and start is not None:
            if i - start > best[1] - best[0]:
                best = (start, i)
            start = None
    return best


def v6_text(groups, run=None):
    """Hexadecimal groups without leading zeros, the run (start, end) of
    groups written as "::"; by default the longest run of two or more zero
    groups (RFC 5952)."""
    if run is None:
        run = longest_zero_run(groups)
        if run[1] - run[0] < 2:
            run = (0, 0)
    texts = ['%x' % g for g in groups]
    if run == (0, 0):
        return ':'.join(texts)
    return ':'.join(texts[:run[0]]) + '::' + ':'.join(texts[run[1]:])


def canonical(address):
    return str(address) if address.version == 4 else v6_text(v6_groups(address))


def v4_spelling(make):
    def spelling(text):
        address = ipaddress.ip_address(text)
        return make(address) if address.version == 4 else None
    return spelling


def v6_spelling(make):
    def spelling(text):
        address = ipaddress.ip_address(text)
        return make(address) if address.version == 6 else None
    return spelling


def v6_partial_compression(address):
    """"::" over the longest run of zero groups but its first group."""
    groups = v6_groups(address)
    start, end = longest_zero_run(groups)
    return v6_text(groups, (start + 1, end)) if end - start >= 3 else None


def v6_dotted_tail(address):
    head = v6_text(v6_groups(address)[:6])
    return head + ('' if head.endswith('::') else ':') + str(ipaddress.IPv4Address(address.packed[12:]))


# Spellings of an address as the target: the written forms of IPv4 that the
# resolver reads (and two it does not), the written forms of IPv6.
ADDRESS_SPELLINGS = {
    'canonical': lambda s: canonical(ipaddress.ip_address(s)),
    'v4-three-parts': v4_spelling(lambda a: '%d.%d.%d' % (a.packed[0], a.packed[1],
                                                           a.packed[2] * 256 + a.packed[3])),
    'v4-two-parts': v4_spelling(lambda a: '%d.%d' % (a.packed[0], int(a) & 0xffffff)),
    'v4-one-number': v4_spelling(lambda a: str(int(a))),
    'v4-hexadecimal': v4_spelling(lambda a: '.'.join('0x%x' % b for b in a.packed)),
    'v4-octal': v4_spelling(lambda a: '.'.join('0%o' % b for b in a.packed)),
    'v4-zero-padded': v4_spelling(lambda a: '.'.join('%03d' % b for b in a.packed)),
    'v4-bracketed': v4_spelling(lambda a: '[%s]' % a),
    'v4-as-mapped-v6': v4_spelling(lambda a: '::ffff:%s' % a),
    'v4-as-compatible-v6': v4_spelling(lambda a: '::%s' % a),
    'v6-uncompressed': v6_spelling(lambda a: ':'.join('%x' % g for g in v6_groups(a))),
    'v6-zero-padded': v6_spelling(lambda a: a.exploded),
    'v6-upper-case': v6_spelling(lambda a: canonical(a).upper()),
    'v6-partial-compression': v6_spelling(v6_partial_compression),
    'v6-dotted-tail': v6_spelling(v6_dotted_tail),
    'v6-bracketed': v6_spelling(lambda a: '[%s]' % canonical(a)),
    'v6-zone-number': v6_spelling(lambda a: '%s%%1' % canonical(a)),
    'v6-zone-name': v6_spelling(lambda a: '%s%%lo' % canonical(a) if a.is_link_local else None),
    'v6-as-v4': v6_spelling(lambda a: str(a.ipv4_mapped) if a.ipv4_mapped else None),
    'trailing-dot': lambda s: s + '.',
    'next-address': lambda s: canonical(ipaddress.ip_address(s) + 1),
    'any': lambda s: '*',
}


def spellings(server):
    table = ADDRESS_SPELLINGS if is_address(server.text) else HOST_SPELLINGS
    for form, make in table.items():
        text = make(server.text)
        if text is not None:
            yield form, text.encode()


# A "*" at every position of every label: each span [a, b) of each label
# replaced by "*", named by the label's place and the span's kind.
WILDCARD_LABELS = ('only-label', 'first-label', 'inner-label', 'last-label')
WILDCARD_SPANS = ('whole-label', 'before-label', 'after-label', 'inside-label',
                  'replaces-start', 'replaces-end', 'replaces-middle')


def wildcard_label(i, count):
    if count == 1:
        return 'only-label'
    return 'first-label' if i == 0 else 'last-label' if i == count - 1 else 'inner-label'


def wildcard_span(a, b, n):
    if a == b:
        return 'before-label' if a == 0 else 'after-label' if a == n else 'inside-label'
    if a == 0:
        return 'whole-label' if b == n else 'replaces-start'
    return 'replaces-end' if b == n else 'replaces-middle'


def wildcards(text):
    labels = text.split('.')
    for i, label in enumerate(labels):
        for a in range(len(label) + 1):
            for b in range(a, len(label) + 1):
                name = '.'.join(labels[:i] + [label[:a] + '*' + label[b:]] + labels[i + 1:])
                yield {('wildcard-label', wildcard_label(i, len(labels))),
                       ('wildcard-span', wildcard_span(a, b, len(label)))}, name.encode()


def name_bytes_as_address(s):
    """An IP address entry whose bytes spell the host name (4 or 16 bytes)."""
    return ipaddress.ip_address(s.encode()) if len(s) in (4, 16) else None


def encoded(make):
    def presented(s):
        name = make(s)
        return name.encode() if name is not None else None
    return presented


# Names a host's certificate presents besides the wildcards: bytes of a
# name, or an address for an IP address entry.
HOST_PRESENTED = {
    'same': encoded(lambda s: s),
    'upper-case': encoded(lambda s: s.upper()),
    'trailing-dot': encoded(lambda s: s + '.'),
    'double-star': encoded(lambda s: '**' + first_and_rest(s)[1]),
    'stars-in-two-labels': encoded(lambda s: '*.*' + first_and_rest(first_and_rest(s)[1][1:])[1]
                                   if s.count('.') >= 2 else None),
    'wildcard-and-trailing-dot': encoded(lambda s: '*' + first_and_rest(s)[1] + '.' if '.' in s else None),
    'star-alone': encoded(lambda s: '*'),
    'other-name': encoded(lambda s: 'other.test'),
    'empty': encoded(lambda s: ''),
    'nul-inside': encoded(lambda s: s + '\0.other.test'),
    'u-label': encoded(u_labels),
    'name-bytes-as-ip-address': name_bytes_as_address,
}

# Names and entries an address's certificate presents.
ADDRESS_PRESENTED = {
    'ip-address': ipaddress.ip_address,
    'ip-network': ipaddress.ip_network,
    'text-canonical': encoded(ADDRESS_SPELLINGS['canonical']),
    'text-other-spelling': encoded(lambda s: ADDRESS_SPELLINGS['v4-two-parts'](s)
                                   or ADDRESS_SPELLINGS['v6-uncompressed'](s)),
    'text-bracketed': encoded(lambda s: '[%s]' % ADDRESS_SPELLINGS['canonical'](s)),
    'wildcard-over-address': encoded(lambda s: '*' + first_and_rest(s)[1] if '.' in s and ':' not in s else None),
}


def presented_names(server):
    """(forms, value) of every name or entry the server's certificates present."""
    if is_address(server.text):
        table = ADDRESS_PRESENTED
    else:
        table = HOST_PRESENTED
        for forms, name in wildcards(server.text):
            yield forms | {('presented', 'wildcard')}, name
    for form, make in table.items():
        value = make(server.text)
        if value is not None:
            yield {('presented', form)}, value


# The string types a common name may come in, each with the names it holds.
PRINTABLE = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 '()+,-./:=?")
CN_STRING_TYPES = {
    'utf8': lambda v: True,
    'printable': lambda v: set(v) <= PRINTABLE,
    'ia5': lambda v: max(v, default=0) < 0x80,
    't61': lambda v: max(v, default=0) < 0x80,
    'bmp': lambda v: True,
    'universal': lambda v: True,
}

OID_CN, OID_O, OID_C = '2.5.4.3', '2.5.4.10', '2.5.4.6'
# An identifier that begins with the common name's: another attribute.
OID_BELOW_CN = '2.5.4.3.1'
OTHER_NAME = b'other.test'
UNRELATED_CN = (OID_CN, b'cn.other.test', 'utf8')
OTHER_ADDRESS = ipaddress.ip_address('192.0.2.1')

# subject: its relative distinguished names in order, each a tuple of
# attributes (oid, value bytes, string type); alt_names: ((kind, value), ...)
# with the kinds 'dns' (bytes), 'ip' (an address or network), 'email' (bytes).
Layout = collections.namedtuple('Layout', 'subject alt_names')


def subject(*entries):
    """A subject of one attribute per relative distinguished name."""
    return tuple((a,) for a in entries)


def attributes(layout):
    return [a for rdn in layout.subject for a in rdn]


def in_dns_entry(make):
    """A layout for a name a DNS entry holds (an IA5String: ASCII)."""
    return lambda v, t: make(v) if isinstance(v, bytes) and max(v, default=0) < 0x80 else None


def in_ip_entry(make):
    return lambda v, t: make(v) if not isinstance(v, bytes) else None


def in_common_name(make):
    """A layout for a name in a common name of the string type, if it holds it."""
    return lambda v, t: make((OID_CN, v, t)) if isinstance(v, bytes) and CN_STRING_TYPES[t](v) else None


# Where the presented name sits: functions of the name and a common name's
# string type.
LAYOUTS = {
    'dns-entry': in_dns_entry(lambda v: Layout(subject(UNRELATED_CN), (('dns', v),))),
    'dns-entry-after-another': in_dns_entry(
        lambda v: Layout(subject(UNRELATED_CN), (('dns', OTHER_NAME), ('dns', v)))),
    'no-common-name': in_dns_entry(lambda v: Layout(subject((OID_O, b'Org', 'utf8')), (('dns', v),))),
    'ip-entry': in_ip_entry(lambda v: Layout(subject(UNRELATED_CN), (('ip', v),))),
    'ip-entry-after-dns-entry': in_ip_entry(
        lambda v: Layout(subject(UNRELATED_CN), (('dns', OTHER_NAME), ('ip', v)))),
    'common-name-alone': in_common_name(lambda cn: Layout(subject(cn), ())),
    'common-name-among-attributes': in_common_name(
        lambda cn: Layout(subject((OID_C, b'DE', 'printable'), (OID_O, b'Org', 'utf8'), cn), ())),
    'common-name-in-multi-valued-rdn': in_common_name(lambda cn: Layout((((OID_O, b'Org', 'utf8'), cn),), ())),
    'attribute-below-common-name': in_common_name(lambda cn: Layout(subject((OID_BELOW_CN,) + cn[1:]), ())),
    'common-name-beside-dns-entry': in_common_name(lambda cn: Layout(subject(cn), (('dns', OTHER_NAME),))),
    'common-name-beside-ip-entry': in_common_name(lambda cn: Layout(subject(cn), (('ip', OTHER_ADDRESS),))),
    'common-name-beside-email-entry': in_common_name(
        lambda cn: Layout(subject(cn), (('email', b'admin@other.test'),))),
    'common-name-first-of-two': in_common_name(lambda cn: Layout(subject(cn, (OID_CN, OTHER_NAME, 'utf8')), ())),
    'common-name-second-of-two': in_common_name(lambda cn: Layout(subject((OID_CN, OTHER_NAME, 'utf8'), cn), ())),
}

# Every presented name sits in the first layouts; the names of the core
# forms (and the first label's main wildcards) in every layout, the names of
# STRING_TYPE_PRESENTED (and "*" for the first label) in a common name of
# every string type.
FIRST_LAYOUTS = ('dns-entry', 'ip-entry', 'common-name-alone')
CORE_PRESENTED = ('same', 'upper-case', 'trailing-dot', 'nul-inside', 'u-label', 'ip-address', 'text-canonical',
                  'text-other-spelling', 'wildcard-over-address')
CORE_WILDCARD_SPANS = ('whole-label', 'after-label', 'replaces-start', 'replaces-end')
STRING_TYPE_PRESENTED = ('same', 'u-label', 'text-canonical')


def layout_choices(forms):
    """(layout, string type) for a presented name of these forms."""
    presented = dict(forms).get('presented')
    span = dict(forms).get('wildcard-span')
    in_first_label = dict(forms).get('wildcard-label') in ('first-label', 'only-label')
    for layout in FIRST_LAYOUTS:
        # Beyond the first label a "*" is text to every rule: a DNS entry shows that.
        if not (layout == 'common-name-alone' and span is not None and not in_first_label):
            yield layout, 'utf8'
    if presented in CORE_PRESENTED or (in_first_label and span in CORE_WILDCARD_SPANS):
        for layout in LAYOUTS:
            if layout not in FIRST_LAYOUTS:
                yield layout, 'utf8'
    if presented in STRING_TYPE_PRESENTED or (in_first_label and span == 'whole-label'):
        for string_type in CN_STRING_TYPES:
            if string_type != 'utf8':
                yield 'common-name-alone', string_type


Case = collections.namedtuple('Case', 'forms target layout')


@functools.lru_cache(maxsize=1)
def all_cases():
    """Every case the grammar makes, in a stable order."""
    cases = []
    for server in SERVERS:
        targets = list(spellings(server))
        for presented_forms, value in presented_names(server):
            for layout_form, string_type in layout_choices(presented_forms):
                layout = LAYOUTS[layout_form](value, string_type)
                if layout is None:
                    continue
                for spelling, target in targets:
                    forms = frozenset(presented_forms | {('server', server.form), ('spelling', spelling),
                                                         ('layout', layout_form), ('cn-string', string_type)})
                    cases.append(Case(forms, target, layout))
    return tuple(cases)


def grammar_forms():
    """Every alternative of every production, as (production, alternative)."""
    return ({('server', s.form) for s in SERVERS}
            | {('spelling', f) for f in list(HOST_SPELLINGS) + list(ADDRESS_SPELLINGS)}
            | {('presented', f) for f in ['wildcard'] + list(HOST_PRESENTED) + list(ADDRESS_PRESENTED)}
            | {('wildcard-label', f) for f in WILDCARD_LABELS}
            | {('wildcard-span', f) for f in WILDCARD_SPANS}
            | {('layout', f) for f in LAYOUTS}
            | {('cn-string', f) for f in CN_STRING_TYPES})


# --- Our rule --------------------------------------------------------------
#
# The rule of docs/connect-properties.md, consulted only where a difference
# below applies: there it decides the case instead of OpenSSL.

def fold(name):
    return bytes(c + 32 if 0x41 <= c <= 0x5a else c for c in name)


@functools.lru_cache(maxsize=None)
def resolver_reading(target):
    """The address (4 or 16 bytes) the resolver reads from the target, an
    IPv6 address also in brackets, and the text names are compared with:
    (None, target) for a host name."""
    text = target
    bracketed = len(text) > 2 and text[:1] == b'[' and text[-1:] == b']'
    if bracketed:
        text = text[1:-1]
    try:
        found = socket.getaddrinfo(text.decode('ascii'), None, socket.AF_INET6 if bracketed else socket.AF_UNSPEC,
                                   0, 0, socket.AI_NUMERICHOST)
    except (UnicodeError, socket.gaierror, ValueError):
        return None, target
    family, address = found[0][0], found[0][4][0].split('%')[0]
    return socket.inet_pton(family, address), text


def is_wildcard(name):
    """One "*", ending the first label, with at least two labels after it."""
    star = name.find(b'*')
    if star < 0 or name.count(b'*') > 1 or name.find(b'.') != star + 1:
        return False
    rest = name[star + 2:]
    second = rest.find(b'.')
    return second > 0 and second + 1 < len(rest)


def wildcard_matches(target, pattern):
    """The target's first label begins with the text before "*", and the
    rest from the first dot is the pattern's."""
    star = pattern.index(b'*')
    if fold(target[:star]) != fold(pattern[:star]):
        return False
    dot = target.find(b'.')
    return dot >= star and fold(pattern[star + 1:]) == fold(target[dot:])


def name_matches(text, is_address, name):
    if not name or b'\0' in name:
        return False
    if is_wildcard(name):
        return not is_address and wildcard_matches(text, name)
    return fold(name) == fold(text)


def dns_names(layout):
    return [v for k, v in layout.alt_names if k == 'dns']


def has_ip_entries(layout):
    return any(k == 'ip' for k, _ in layout.alt_names)


def common_names(layout):
    return [v for oid, v, _ in attributes(layout) if oid == OID_CN]


def consulted_names(layout, is_address):
    """The DNS names, or the first common name in a certificate without DNS
    names (and, for an address, without IP address entries)."""
    if dns_names(layout):
        return dns_names(layout)
    if is_address and has_ip_entries(layout):
        return []
    return common_names(layout)[:1]


def documented_rule(case):
    if case.target == b'':
        return False
    if case.target == b'*':
        return True
    address, text = resolver_reading(case.target)
    entries = [v.packed for k, v in case.layout.alt_names
               if k == 'ip' and isinstance(v, (ipaddress.IPv4Address, ipaddress.IPv6Address))]
    if address is not None and address in entries:
        return True
    return any(name_matches(text, address is not None, n) for n in consulted_names(case.layout, address is not None))


# --- Where our rule differs from OpenSSL's ---------------------------------

def openssl_reading(text):
    """The address -checkip reads from a text: four decimal numbers, or RFC
    4291 text; None for what it cannot read."""
    try:
        text = text.decode('ascii')
        if ':' in text:
            return None if '%' in text or '[' in text else ipaddress.IPv6Address(text).packed
        parts = text.split('.')
        if len(parts) == 4 and all(p.isdigit() and int(p) < 256 for p in parts):
            return bytes(int(p) for p in parts)
    except (UnicodeError, ValueError):
        pass
    return None


LDH = set(b'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-')


def first_label(name):
    return name.split(b'.', 1)[0]


def is_a_label(label):
    return fold(label).startswith(b'xn--')


def host_names_consulted(case):
    """The names our rule consults for a host-name target; none for an address."""
    if resolver_reading(case.target)[0] is not None:
        return []
    return consulted_names(case.layout, False)


def star_before_label_text(case):
    return any(first_label(n).startswith(b'*') and len(first_label(n)) > 1 and n.count(b'*') == 1
               for n in host_names_consulted(case))


def wildcard_and_a_label(case):
    return any(is_wildcard(n) and (is_a_label(first_label(n))
                                   or (is_a_label(first_label(case.target)) and first_label(n) != b'*'))
               for n in host_names_consulted(case))


def wildcard_over_other_characters(case):
    return not set(first_label(case.target)) <= LDH and any(is_wildcard(n) for n in host_names_consulted(case))


def wildcard_before_final_dot(case):
    return any(is_wildcard(n) and n.endswith(b'.') for n in host_names_consulted(case))


def names_spelling_the_address(case):
    address, text = resolver_reading(case.target)
    return address is not None and any(name_matches(text, True, n) for n in consulted_names(case.layout, True))


def resolver_reads_otherwise(case):
    address, _ = resolver_reading(case.target)
    return address is not None and openssl_reading(case.target) != address


Difference = collections.namedtuple('Difference', 'name applies reason')

DIFFERENCES = (
    Difference('star-before-label-text', star_before_label_text,
               'a "*" followed by more of its label ("*b1.zone.test") is an ordinary character: a "*" stands '
               'for text only at the end of the first label; OpenSSL takes it for the label\'s start'),
    Difference('wildcard-and-a-label', wildcard_and_a_label,
               'a wildcard is compared alike whatever its labels hold; OpenSSL takes no "*" in an A-label '
               '("xn--9ca*.zone.test") and lets no "*" with text beside it cover an A-label'),
    Difference('wildcard-over-any-character', wildcard_over_other_characters,
               'the "*" stands for any characters of the first label ("_", "*", UTF-8 bytes); OpenSSL\'s '
               'stands for letters, digits and "-" only, or for a "*" itself'),
    Difference('wildcard-before-final-dot', wildcard_before_final_dot,
               'a wildcard name ending in "." ("*.zone.test.") covers names ending in "."; OpenSSL takes '
               'no wildcard in a name whose last label is empty'),
    Difference('target-with-leading-dot', lambda c: len(c.target) > 1 and c.target.startswith(b'.'),
               'a target beginning with "." (".zone.test") is a name like any other; OpenSSL reads it '
               'as every name below that domain'),
    Difference('any-peer', lambda c: c.target == b'*',
               'the target "*" accepts every certificate, whatever names it carries'),
    Difference('first-common-name-only', lambda c: len(common_names(c.layout)) > 1 and not dns_names(c.layout),
               'only the first common name of the subject counts; OpenSSL tries each'),
    Difference('names-spelling-the-address', names_spelling_the_address,
               'a DNS name, or the common name of a certificate without DNS names and IP addresses, that '
               'spells the address as the target gives it (without brackets) names the address; '
               '-checkip reads IP address entries only'),
    Difference('resolver-reading', resolver_reads_otherwise,
               'an address target is the address the resolver reads, as the connection does ("10.1" and '
               '"012.0.0.1" are 10.0.0.1, "010.000.000.001" is 8.0.0.1, brackets and zones are dropped); '
               '-checkip reads only four decimal numbers and RFC 4291 text, so it is asked with the '
               'address the resolver read'),
)


def differences_of(case):
    return [d for d in DIFFERENCES if d.applies(case)]


# --- Completeness ----------------------------------------------------------

def missing_forms(cases):
    """Forms of the grammar and differences that no case has, and forms
    that cases have but the grammar does not name."""
    used = set().union(*(c.forms for c in cases))
    applied = {d.name for c in cases for d in differences_of(c)}
    return (['%s %s' % f for f in sorted(grammar_forms() - used)]
            + ['difference ' + d.name for d in DIFFERENCES if d.name not in applied]
            + ['unnamed form %s %s' % f for f in sorted(used - grammar_forms())])


# --- Certificates and the oracle -------------------------------------------

def make_certificates(directory, layouts):
    """A self-signed certificate (DER) per layout, all with one key; returns
    layout -> file name."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.name import _ASN1Type
    from cryptography.x509.oid import ObjectIdentifier

    string_types = {'utf8': _ASN1Type.UTF8String, 'printable': _ASN1Type.PrintableString,
                    'ia5': _ASN1Type.IA5String, 't61': _ASN1Type.T61String, 'bmp': _ASN1Type.BMPString,
                    'universal': _ASN1Type.UniversalString}
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.now(datetime.timezone.utc)
    files = {}
    for layout in layouts:
        # Unvalidated: a common name may be empty or hold a NUL.
        name = x509.Name([x509.RelativeDistinguishedName([
            x509.NameAttribute(ObjectIdentifier(oid), value.decode(), _type=string_types[string_type], _validate=False)
            for oid, value, string_type in rdn]) for rdn in layout.subject])
        builder = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
                   .serial_number(len(files) + 1).not_valid_before(now - datetime.timedelta(minutes=5))
                   .not_valid_after(now + datetime.timedelta(days=1)))
        entries = [x509.DNSName(v.decode()) if k == 'dns' else x509.RFC822Name(v.decode()) if k == 'email'
                   else x509.IPAddress(v) for k, v in layout.alt_names]
        if entries:
            builder = builder.add_extension(x509.SubjectAlternativeName(entries), critical=False)
        files[layout] = 'c%d.der' % len(files)
        with open(os.path.join(directory, files[layout]), 'wb') as f:
            f.write(builder.sign(key, hashes.SHA256()).public_bytes(serialization.Encoding.DER))
    return files


def oracle_question(case):
    """The openssl option and the target to ask it with."""
    address, _ = resolver_reading(case.target)
    if address is None:
        return '-checkhost', case.target
    if resolver_reads_otherwise(case):
        return '-checkip', canonical(ipaddress.ip_address(address)).encode()
    return '-checkip', case.target


def ask_openssl(certificate, option, target):
    said = subprocess.run([b'openssl', b'x509', b'-inform', b'DER', b'-in', os.fsencode(certificate), b'-noout',
                           option.encode(), target], capture_output=True, check=True).stdout.decode()
    if 'does NOT match' in said:
        return False
    if 'does match' in said:
        return True
    raise RuntimeError('openssl said: %r' % said)


def describe(case, openssl, differences):
    names = ', '.join('+'.join('%s=%r(%s)' % a for a in rdn) for rdn in case.layout.subject)
    alt_names = ', '.join('%s:%s' % (k, v) for k, v in case.layout.alt_names)
    forms = ' '.join('%s=%s' % f for f in sorted(case.forms))
    text = 'target %r; subject %s; alt names [%s]; %s; OpenSSL: %s' % (
        case.target, names, alt_names, forms, 'match' if openssl else 'no match')
    for d in differences:
        text += '; ours differs where %s: %s' % (d.name, d.reason)
    return text


def chosen_cases(cases, plan):
    """The slice: a case of every form and every difference, drawn from the
    seed, and others at random up to SLICE_SIZE; all in a complete run."""
    if plan.deep:
        return cases
    chosen = set()
    for form in sorted(grammar_forms()):
        having = [i for i, c in enumerate(cases) if form in c.forms]
        chosen.add(having[plan.random.randrange(len(having))])
    for difference in DIFFERENCES:
        having = [i for i, c in enumerate(cases) if difference.applies(c)]
        chosen.add(having[plan.random.randrange(len(having))])
    rest = [i for i in range(len(cases)) if i not in chosen]
    chosen.update(plan.slice(rest, max(0, SLICE_SIZE - len(chosen))))
    return [cases[i] for i in sorted(chosen)]


def write_cases(directory, plan):
    """Writes the chosen cases; False when a difference is stale."""
    cases = chosen_cases(all_cases(), plan)
    files = make_certificates(directory, list(dict.fromkeys(c.layout for c in cases)))
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        verdicts = list(pool.map(lambda c: ask_openssl(os.path.join(directory, files[c.layout]),
                                                       *oracle_question(c)), cases))
    deciding = collections.Counter()
    with open(os.path.join(directory, 'cases.txt'), 'w') as out:
        for case, openssl in zip(cases, verdicts):
            differences = differences_of(case)
            expected = documented_rule(case) if differences else openssl
            if expected != openssl:
                deciding.update(d.name for d in differences)
            out.write('%d\t%s\t%s\t%s\n' % (expected, files[case.layout], case.target.hex(),
                                            describe(case, openssl, differences).replace('\t', ' ')))
    print('host names: %d cases of %d, %d certificates' % (len(cases), len(all_cases()), len(files)),
          file=sys.stderr)
    stale = [d.name for d in DIFFERENCES if deciding[d.name] == 0]
    if plan.deep and stale:
        print('differences that decide no verdict: ' + ', '.join(stale), file=sys.stderr)
        return False
    return True


def main(argv):
    missing = missing_forms(all_cases())
    if missing:
        print('without a case: ' + '; '.join(missing), file=sys.stderr)
        return 1
    if argv[1:] == ['--check']:
        return 0
    return 0 if write_cases(argv[1], sweep_plan.SweepPlan('host_names')) else 1


if __name__ == '__main__':
    sys.exit(main(sys.argv))
