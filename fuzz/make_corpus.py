#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into corpus/<target>/.

The seeds are the cases the tests single out: run this after changing one,
and commit the result. Each file is named after what it holds.
"""
import os
import io
import random
import shutil
import struct
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
BOM = b"\xef\xbb\xbf"


def cp1251(text):
    return text.encode("cp1251", errors="replace")


def utf16(text):
    return text.encode("utf-16-le", errors="surrogatepass")


def page(text=b"", at=0, fill=b" ", size=380):
    p = bytearray(fill * size)
    p[at:at + len(text)] = text
    return bytes(p)


def pages_header(mode, page_index, gap=0, scan=0):
    return bytes([mode]) + struct.pack("<iH", page_index, gap) + bytes([scan])


# The byte of page_source_fuzz's header on the scan: the change of the file
# (0 none, 1 grows, 2 shrinks, 3 replaced), after which read of the scan, the
# index entries kept (0..3: 2, 5, 64, the default), 16-byte chunks.
def scan(change=0, after=0, entries=3, tiny=False):
    return change | after << 2 | entries << 5 | (0x80 if tiny else 0)


# device_paths_fuzz's input: flags, five fields (SLOGO_ROOT, SLOGO_CARD,
# XDG_STATE_HOME, HOME, user-dirs.dirs), then the device path.
def environment(path, flags=0, root=b"", card=b"", state=b"", home=b"", dirs=b""):
    return bytes([flags]) + b"\0".join([root, card, state, home, dirs]) + b"\0" + utf16(path)


SEEDS = {
    "command_line_fuzz": {
        "hyphen_mama": utf16("-мама"),
        "text_before_hyphen": utf16("привет -мама"),
        "two_hyphens": utf16("--"),
        "no_hyphen": utf16("мама мыла раму"),
        "hyphen_at_unit_379": utf16("x" * 379 + "-" + "y" * 20),
        "hyphen_at_unit_380": utf16("x" * 380 + "-мама"),
        "lone_surrogate": utf16("-a") + b"\x00\xd8" + utf16("b"),
        "surrogate_pair": utf16("-\U0001F600"),
        "arguments_with_invalid_utf8": b"-\xff\x00\xd0\xb4\x00\xf0\x9f\x98\x80\x00\xc0\xaf\x00\xd0",
    },
    "select_unit_fuzz": {
        "mama_full_page": page(cp1251("мама")),
        "hyphen_mama_last_4": page(cp1251("-мама")) + struct.pack("<H", 4),
        "ra_at_376": page(cp1251("ра"), 376),
        "ra_at_377": page(cp1251("ра"), 377),
        "ra_at_0_last_3": page(cp1251("ра")) + struct.pack("<H", 3),
        "ra_at_0_last_2": page(cp1251("ра")) + struct.pack("<H", 2),
        "capital_ra": page(cp1251("Ра")),
        "text": page(cp1251("В городе много людей, что его ее. Ёлка, ёж, съел, пьёт.")),
        "every_byte": page(bytes(range(256))),
    },
    "rewrite_fuzz": {
        "gorod": page(cp1251("город"), 10, b"#"),
        "mnogo_space": page(cp1251("много "), 10, b"#"),
        "chto": page(cp1251("что"), 10, b"#"),
        "ego": page(cp1251("его"), 10, b"#"),
        "ee_between_spaces": page(cp1251(" ее "), 10, b"#"),
        "egorod": page(cp1251("егород"), 10, b"#"),
        "vsego_space": page(cp1251("всего "), 10, b"#"),
        "chtochto": page(cp1251("чточто"), 10, b"#"),
        "gorod_ending_at_379": page(cp1251("город"), 375, b"#"),
        "ogo_at_377_space_at_380": page(cp1251("ого"), 377, b"#") + b" ",
        "ee_at_377_space_at_380": page(cp1251(" ее"), 377, b"#") + b" ",
        "gor_at_377_od_after": page(cp1251("гор"), 377, b"#") + cp1251("о"),
        "text": page(cp1251("Из города много людей ушло, что его ее не ждали. Всего ничто.")),
    },
    "state_records_fuzz": {
        "position_page_12": bytes([0x01, 0x0C, 0, 0, 0, 0]),
        "position_page_max": bytes([0x01, 0xFF, 0xFF, 0xFF, 0x7F, 0]),
        "position_page_minus_1": bytes([0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0]),
        "position_short": bytes([0x01, 0x0C]),
        "position_long": bytes([0x01, 0x0C, 0, 0, 0, 1, 9, 9, 9]),
        "path": utf16("\\My Documents\\book.txt"),
        "path_cyrillic_astral": utf16("\\Storage Card\\My Documents\\Книги\\Война и мир \U0001F600.txt"),
        "path_with_cr": utf16("\\My Documents\\a.txt\r\nrest"),
        "path_odd_byte": utf16("\\a") + b"\x42",
        "path_nul_unit": b"\x00\x00\x42\x00",
    },
    "page_source_fuzz": {
        "utf8_with_bom": pages_header(0x00, 1) + BOM + "Привет, мама! Город.".encode(),
        "utf8_without_bom": pages_header(0x00, 2) + "Привет, мама! Город.".encode(),
        "cp1251": pages_header(0x10, 0) + cp1251("Привет, мама! Город, много что его ее."),
        "utf8_cut_short": pages_header(0x30, 0) + b"\xd0\xb4\xd0",
        "utf8_overlong": pages_header(0x00, 0) + b"\xd0\xb4\xc0\xaf",
        "utf8_surrogate": pages_header(0x00, 0) + b"\xd0\xb4\xed\xa0\x80",
        "bom_only": pages_header(0x00, -1) + BOM,
        "bom_stray_bytes": pages_header(0x00, 0) + BOM + b"\xff\xd0\xb4\xe2\x82",
        "half_bom": pages_header(0x00, 0) + b"\xef\xbb",
        "character_across_380": pages_header(0x00, 1) + b"a" * 379 + "жb".encode(),
        "utf8_fills_page": pages_header(0x00, 1) + "ж".encode() * 380,
        "multibyte_on_page_2": pages_header(0x00, 2) + b"x" * 800 + "ж".encode(),
        "emoji_chinese": pages_header(0x00, 0) + "я\U0001F600中".encode(),
        "cp1251_two_pages": pages_header(0x20, 1) + cp1251("мама ") * 100,
        # After about one scan chunk (4 KiB) of 'a', `gap` bytes before the
        # end of the index scan's first read: a sequence starting 3, 2 or 1
        # bytes before it...
        "chunk_edge_4_bytes": pages_header(0x07, 10, 3) + "😀жжж".encode(),
        "chunk_edge_3_bytes": pages_header(0x17, 10, 2) + "中жж".encode(),
        "chunk_edge_2_bytes": pages_header(0x27, 10, 1) + "жжж".encode(),
        "chunk_edge_bom_4_bytes": pages_header(0x3F, 10, 3) + "😀ж".encode() + b"\xff",
        "chunk_edge_cut_at_end": pages_header(0x47, 10, 1) + b"\xe2\x82",
        # ...and two-byte characters, so that page 10 starts right where the
        # scan stops to read on, 2 bytes before the end of the first read:
        # (4096 + 4 - 598) + 298 * 2 = 4098, and 3502 + 298 = 380 * 10.
        "chunk_edge_page_start": pages_header(0x57, 10, 598) + "ж".encode() * 400,
        # The file changed under the scan, and a small index over many pages.
        "grows_under_the_scan": pages_header(0x00, 3, 0, scan(1, 0)) + "мама ".encode() * 900,
        "shrinks_under_the_scan": pages_header(0x00, 5, 0, scan(2, 1)) + "мама ".encode() * 900,
        "replaced_under_the_scan": pages_header(0x00, 2, 0, scan(3, 0)) + "Город ".encode() * 700,
        "cp1251_replaced_by_utf8": pages_header(0x00, 1, 0, scan(3, 0, 1)) + "ж".encode() * 500,
        "small_index_tiny_chunks": pages_header(0x00, 17, 0, scan(0, 0, 0, True))
        + "мама мыла раму. ".encode() * 500,
    },
    "device_paths_fuzz": {
        "document": environment("\\My Documents\\Books\\x.txt"),
        "card": environment("\\Storage Card\\My Documents\\y.txt"),
        "state": environment("\\windows\\slogos.usr"),
        "other_case": environment("\\MY DOCUMENTS\\Книга.txt"),
        "dot_dot": environment("\\My Documents\\..\\..\\etc\\passwd"),
        "dot_dot_at_root": environment("\\..\\etc\\passwd", 0x01, b"/tmp/root"),
        "dot": environment("\\My Documents\\.\\x.txt"),
        "slash_in_name": environment("\\My Documents\\../../x"),
        "empty_component": environment("\\My Documents\\\\x.txt"),
        "trailing_backslash": environment("\\windows\\"),
        "relative": environment("My Documents\\x.txt"),
        "lone_surrogate": environment("\\My Documents\\") + b"\x00\xd8",
        "nul_in_name": environment("\\My Documents\\a") + b"\x00\x00" + utf16("b"),
        "dots_inside_name": environment("\\windows\\..a\\b..\\...\\"),
        # The environment and user-dirs.dirs.
        "documents_under_home": environment("\\My Documents\\a.txt", 0x08, home=b"/home/u",
                                            dirs=b'# comment\nXDG_DOCUMENTS_DIR="$HOME/Dokumente"\n'),
        "documents_absolute": environment("\\My Documents\\a.txt", 0x28,
                                          dirs=b"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                               b"XDG_DOCUMENTS_DIR=/srv/docs\n"),
        "documents_not_usable_then_usable": environment(
            "\\My Documents\\a.txt", 0x08, home=b"/h/",
            dirs=b'XDG_DOCUMENTS_DIR="relative"\nXDG_DOCUMENTS_DIR="$HOME"\r\nXDG_DOCUMENTS_DIR=$HOME/x'),
        "one_quote": environment("\\My Documents\\a.txt", 0x08, home=b"/h",
                                 dirs=b'XDG_DOCUMENTS_DIR="'),
        "all_variables": environment("\\windows\\slogoo.usr", 0x1F, b"", b"/media/x/CARD",
                                     b"/var/state/", b"/home/v", b""),
        "card_and_state_relative": environment("\\Storage Card\\b.txt", 0x16, card=b"card",
                                               state=b"./state"),
        "rooted_relative": environment("\\x\\y", 0x01, root=b"some/../root/"),
    },
}


FB2 = ("<?xml version=\"1.0\" encoding=\"{}\"?>\n"
       "<FictionBook><description><title-info><book-title>x</book-title></title-info></description>"
       "<body><title><p>Мама</p></title><epigraph><p>э</p><text-author>А</text-author></epigraph>"
       "<section><title><p>Глава</p></title><p> мама  <emphasis>мыла</emphasis>\r\n\t&amp;&#1105; </p>"
       "<empty-line/><poem><stanza><v>с</v></stanza></poem><subtitle>*</subtitle><p/></section></body>"
       "<body name=\"notes\"><section><p>сноска</p></section></body>"
       "<binary id=\"b\">AAAA</binary></FictionBook>")
CONTAINER = ("<?xml version=\"1.0\"?><container><rootfiles>"
             "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
             "</rootfiles></container>")
OPF = ("<package><manifest><item id=\"b\" href=\"Text/b%20c.xhtml\"/>"
       "<item id=\"a\" href=\"./Text/../Text/a.xhtml\"/></manifest>"
       "<spine><itemref idref=\"a\"/><itemref idref=\"b\"/></spine></package>")
XHTML_A = ("<?xml version=\"1.0\"?><!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"x.dtd\">"
           "<html><head><title>t</title><style>p{}</style></head><body><h1>Глава</h1>"
           "<p> а<br/>б&nbsp;в </p><div> текст <p>абзац</p> хвост </div><blockquote><p>ц</p></blockquote>"
           "<ul><li>о</li></ul><dl><dt>т</dt><dd>с</dd></dl><script>x</script></body></html>")
XHTML_B = "<html><body><p>конец</p></body></html>"
EPUB_ENTRIES = [("mimetype", "application/epub+zip"), ("META-INF/container.xml", CONTAINER),
                ("OEBPS/content.opf", OPF), ("OEBPS/Text/b c.xhtml", XHTML_B),
                ("OEBPS/Text/a.xhtml", XHTML_A)]


def zipped(entries):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in entries:
            z.writestr(name, text.encode("utf-8"))
    return out.getvalue()


def framed(entries):
    out = b""
    for name, text in entries:
        data = text.encode("utf-8")
        out += bytes([len(name)]) + name.encode() + struct.pack("<H", len(data)) + data
    return out


SEEDS["book_text_fuzz"] = {
    "fb2_utf8": b"\x00" + FB2.format("utf-8").encode("utf-8"),
    "fb2_cp1251": b"\x00" + FB2.format("windows-1251").encode("cp1251"),
    "fb2_internal_entity": b"\x00<!DOCTYPE f [<!ENTITY e \"<emphasis>x</emphasis>\">]>"
                           b"<f><body><p>&e;&e;</p></body></f>",
    "fb2_zip": b"\x01" + zipped([("book.fb2", FB2.format("utf-8"))]),
    "epub_zip": b"\x02" + zipped(EPUB_ENTRIES),
    "epub_entries": b"\x06" + framed(EPUB_ENTRIES),
    "fb2_zip_entries": b"\x05" + framed([("a.txt", "x"), ("b.FB2", FB2.format("utf-8"))]),
}
# Books the target writes itself from the choices in the bytes (byte 0 bit 3):
# FictionBook, zipped FictionBook and EPUB, from random choices.
_choices = random.Random(23)
for _kind, _name in ((0, "fb2"), (2, "fb2_zipped"), (1, "epub")):
    for _length in (48, 400):
        SEEDS["book_text_fuzz"]["model_%s_%d" % (_name, _length)] = (
            bytes([8, _kind]) + bytes(_choices.randrange(256) for _ in range(_length)))


def main():
    for target, seeds in SEEDS.items():
        folder = os.path.join(HERE, "corpus", target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
