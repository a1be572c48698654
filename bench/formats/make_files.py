#!/usr/bin/python3
# Writes the payment register of N rows in every kind the text and package readers take: delimited text in
# 1251 and UTF-16, .ods and .fods, .xlsb, SYLK, DIF and a dBase table, each named *.xls as bank systems name
# them (the readers go by content). Deterministic, standard library only.
# usage: make_files.py ROWS OUTDIR
import datetime, io, os, struct, sys, zipfile

ROWS = int(sys.argv[1])
OUT = sys.argv[2]
os.makedirs(OUT, exist_ok=True)
NAMES = ['Иванов Иван Иванович', 'Петрова Анна Сергеевна', 'Сидоров Пётр', 'Кузнецова Ольга; Николаевна',
         'Смирнов "Сергей" Ильич', 'Ёлкин Фёдор']
HEAD = ['№', 'Лицевой счёт', 'ФИО', 'Дата', 'Сумма', 'Примечание']
BASE = datetime.date(2024, 1, 1)
EPOCH = datetime.date(1899, 12, 30)


def rows():
    for i in range(1, ROWS + 1):
        kop = (i * 7919) % 10000000
        amount = (-kop if i % 17 == 0 else kop) / 100
        yield (i, '%07d' % ((i * 37) % 10000000), NAMES[i % len(NAMES)], BASE + datetime.timedelta(days=i % 366),
               amount, 'возврат' if i % 17 == 0 else '')


def name(kind):
    return os.path.join(OUT, 'reg_%s_%s.xls' % (label(), kind))


def label():
    return '1m' if ROWS >= 1000000 else '%dk' % (ROWS // 1000)


def csv_field(text, sep):
    return '"' + text.replace('"', '""') + '"' if any(c in text for c in (sep, '"', '\n')) else text


def write_text(kind, sep, encoding, bom):
    with open(name(kind), 'wb') as f:
        buf = io.StringIO()
        buf.write(sep.join(HEAD) + '\r\n')
        for n, code, fio, date, amount, note in rows():
            buf.write(sep.join([str(n), code, csv_field(fio, sep), date.strftime('%d.%m.%Y'),
                                ('%.2f' % amount).replace('.', ','), note]) + '\r\n')
        f.write(bom + buf.getvalue().encode(encoding))


def ods_body():
    x = ['<office:automatic-styles><number:date-style style:name="N1"><number:day number:style="long"/>'
         '<number:text>.</number:text><number:month number:style="long"/><number:text>.</number:text>'
         '<number:year number:style="long"/></number:date-style>'
         '<style:style style:name="cd" style:family="table-cell" style:data-style-name="N1"/></office:automatic-styles>'
         '<office:body><office:spreadsheet><table:table table:name="Реестр"><table:table-column table:number-columns-repeated="6"/>'
         '<table:table-row>']
    x += ['<table:table-cell office:value-type="string"><text:p>%s</text:p></table:table-cell>' % h for h in HEAD]
    x.append('</table:table-row>')
    esc = lambda s: s.replace('&', '&amp;').replace('<', '&lt;').replace('"', '&quot;')
    for n, code, fio, date, amount, note in rows():
        x.append('<table:table-row><table:table-cell office:value-type="float" office:value="%d"><text:p>%d</text:p></table:table-cell>'
                 '<table:table-cell office:value-type="string"><text:p>%s</text:p></table:table-cell>'
                 '<table:table-cell office:value-type="string"><text:p>%s</text:p></table:table-cell>'
                 '<table:table-cell table:style-name="cd" office:value-type="date" office:date-value="%s"><text:p>%s</text:p></table:table-cell>'
                 '<table:table-cell office:value-type="float" office:value="%.2f"><text:p>%.2f</text:p></table:table-cell>'
                 % (n, n, code, esc(fio), date.isoformat(), date.strftime('%d.%m.%Y'), amount, amount))
        x.append('<table:table-cell office:value-type="string"><text:p>%s</text:p></table:table-cell></table:table-row>' % note
                 if note else '<table:table-cell/></table:table-row>')
    x.append('<table:table-row table:number-rows-repeated="%d"><table:table-cell table:number-columns-repeated="1024"/>'
             '</table:table-row></table:table></office:spreadsheet></office:body>' % (1048576 - ROWS - 1))
    return ''.join(x)


NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
      'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
      'xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0" office:version="1.2"')


def write_ods():
    body = ods_body()
    with open(name('fods'), 'w', encoding='utf-8') as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?><office:document %s '
                'office:mimetype="application/vnd.oasis.opendocument.spreadsheet">%s</office:document>' % (NS, body))
    with zipfile.ZipFile(name('ods'), 'w') as z:
        z.writestr(zipfile.ZipInfo('mimetype'), 'application/vnd.oasis.opendocument.spreadsheet')
        z.writestr('META-INF/manifest.xml',
                   '<?xml version="1.0" encoding="UTF-8"?><manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">'
                   '<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/>'
                   '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/></manifest:manifest>',
                   zipfile.ZIP_DEFLATED)
        z.writestr('content.xml', '<?xml version="1.0" encoding="UTF-8"?><office:document-content %s>%s</office:document-content>'
                   % (NS, body), zipfile.ZIP_DEFLATED)


def write_sylk():
    with open(name('slk'), 'wb') as f:
        out = ['ID;PWXL;N;E', 'P;PGeneral', 'P;Pdd\\.mm\\.yyyy', 'P;P0.00', 'F;P1;C4', 'F;P2;C5']
        out += ['C;Y1;X%d;K"%s"' % (c + 1, h) for c, h in enumerate(HEAD)]
        for r, (n, code, fio, date, amount, note) in enumerate(rows(), start=2):
            out.append('C;Y%d;X1;K%d' % (r, n))
            out.append('C;X2;K"%s"' % code)
            out.append('C;X3;K"%s"' % fio.replace(';', ';;'))
            out.append('C;X4;K%d' % (date - EPOCH).days)
            out.append('C;X5;K%.2f' % amount)
            if note:
                out.append('C;X6;K"%s"' % note)
        out.append('E')
        f.write(('\r\n'.join(out) + '\r\n').encode('cp1251'))


def write_dif():
    with open(name('dif'), 'wb') as f:
        out = ['TABLE', '0,1', '"EXCEL"', 'VECTORS', '0,6', '""', 'TUPLES', '0,%d' % (ROWS + 1), '""', 'DATA', '0,0', '""',
               '-1,0', 'BOT']
        for h in HEAD:
            out += ['1,0', '"%s"' % h]
        for n, code, fio, date, amount, note in rows():
            out += ['-1,0', 'BOT', '0,%d' % n, 'V', '1,0', '"%s"' % code, '1,0', '"%s"' % fio.replace('"', '""'),
                    '0,%s' % date.strftime('%d.%m.%Y'), 'V', '0,%.2f' % amount, 'V', '1,0', '"%s"' % note]
        out += ['-1,0', 'EOD']
        f.write(('\r\n'.join(out) + '\r\n').encode('cp1251'))


def write_dbf():
    fields = [('NOMER', 'N', 8, 0), ('LS', 'C', 12, 0), ('FIO', 'C', 40, 0), ('DATA', 'D', 8, 0), ('SUMMA', 'N', 14, 2),
              ('PRIM', 'C', 20, 0)]
    length = 1 + sum(f[2] for f in fields)
    header = struct.pack('<BBBBIHH20x', 3, 124, 12, 22, ROWS, 32 + 32 * len(fields) + 1, length)
    header = header[:29] + b'\xc9' + header[30:]
    with open(name('dbf'), 'wb') as f:
        f.write(header)
        for n, t, w, d in fields:
            f.write(struct.pack('<11sc4xBB14x', n.encode(), t.encode(), w, d))
        f.write(b'\x0d')
        buf = bytearray()
        for n, code, fio, date, amount, note in rows():
            buf += b' ' + b'%8d' % n + code.ljust(12).encode() + fio.ljust(40).encode('cp1251') + \
                date.strftime('%Y%m%d').encode() + b'%14.2f' % amount + note.ljust(20).encode('cp1251')
        f.write(bytes(buf) + b'\x1a')


def rec(rt, body=b''):
    out = bytearray([(rt & 0x7F) | (0x80 if rt > 0x7F else 0)])
    if rt > 0x7F:
        out.append(rt >> 7)
    n = len(body)
    while True:
        out.append((n & 0x7F) | (0x80 if n > 0x7F else 0))
        n >>= 7
        if not n:
            break
    return bytes(out) + body


def wide(s):
    b = s.encode('utf-16-le')
    return struct.pack('<I', len(b) // 2) + b


def write_xlsb():
    strings = HEAD + NAMES + ['возврат']
    index = {s: i for i, s in enumerate(strings)}
    sheet = bytearray(rec(0x81) + rec(0x91))
    cell = lambda col, style: struct.pack('<II', col, style)
    def row(r):
        return rec(0x00, struct.pack('<I', r) + bytes(21))
    sheet += row(0)
    for c, h in enumerate(HEAD):
        sheet += rec(0x07, cell(c, 0) + struct.pack('<I', index[h]))
    for r, (n, code, fio, date, amount, note) in enumerate(rows(), start=1):
        sheet += row(r)
        sheet += rec(0x02, cell(0, 0) + struct.pack('<I', (n << 2) | 2))
        sheet += rec(0x06, cell(1, 0) + wide(code))
        sheet += rec(0x07, cell(2, 0) + struct.pack('<I', index[fio]))
        sheet += rec(0x02, cell(3, 1) + struct.pack('<I', ((date - EPOCH).days << 2) | 2))
        sheet += rec(0x05, cell(4, 2) + struct.pack('<d', amount))
        if note:
            sheet += rec(0x07, cell(5, 0) + struct.pack('<I', index[note]))
    sheet += rec(0x92) + rec(0x82)
    sst = rec(0x9F, struct.pack('<II', len(strings), len(strings))) + b''.join(rec(0x13, b'\0' + wide(s)) for s in strings) + rec(0xA0)
    styles = (rec(0x2C, struct.pack('<H', 164) + wide('dd.mm.yyyy')) + rec(0x2C, struct.pack('<H', 165) + wide('0.00')) +
              rec(0x269, struct.pack('<I', 3)) + rec(0x2F, struct.pack('<HH', 0, 0) + bytes(12)) +
              rec(0x2F, struct.pack('<HH', 0, 164) + bytes(12)) + rec(0x2F, struct.pack('<HH', 0, 165) + bytes(12)) + rec(0x26A))
    workbook = (rec(0x83) + rec(0x99, struct.pack('<II', 0, 0) + wide('')) + rec(0x8F) +
                rec(0x9C, struct.pack('<II', 0, 1) + wide('rId1') + wide('Реестр')) + rec(0x90) + rec(0x84))
    rel = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
    with zipfile.ZipFile(name('xlsb'), 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('[Content_Types].xml',
                   '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="bin" ContentType="application/vnd.ms-excel.sheet.binary.macroEnabled.main"/>'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Override PartName="/xl/worksheets/sheet1.bin" ContentType="application/vnd.ms-excel.worksheet"/>'
                   '<Override PartName="/xl/styles.bin" ContentType="application/vnd.ms-excel.styles"/>'
                   '<Override PartName="/xl/sharedStrings.bin" ContentType="application/vnd.ms-excel.sharedStrings"/></Types>')
        z.writestr('_rels/.rels', '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="%sofficeDocument" Target="xl/workbook.bin"/></Relationships>' % rel)
        z.writestr('xl/_rels/workbook.bin.rels', '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="%sworksheet" Target="worksheets/sheet1.bin"/>'
                   '<Relationship Id="rId2" Type="%sstyles" Target="styles.bin"/>'
                   '<Relationship Id="rId3" Type="%ssharedStrings" Target="sharedStrings.bin"/></Relationships>' % (rel, rel, rel))
        z.writestr('xl/workbook.bin', workbook)
        z.writestr('xl/styles.bin', styles)
        z.writestr('xl/sharedStrings.bin', sst)
        z.writestr('xl/worksheets/sheet1.bin', bytes(sheet))


write_text('csv1251', ';', 'cp1251', b'')
write_text('utf16', '\t', 'utf-16-le', b'\xff\xfe')
write_ods()
write_xlsb()
write_sylk()
write_dif()
write_dbf()
