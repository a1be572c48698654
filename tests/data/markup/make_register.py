#!/usr/bin/python3
"""Writes register.xlsx: a payment register of 43 rows whose amounts total 2 001 140.74, with a title line,
a header, dates, account codes with leading zeros, Cyrillic street names and amounts with grouping.

The fixtures beside it were made from it (python3-openpyxl, then LibreOffice, Gnumeric and SheetJS):
  soffice --headless --convert-to xls register.xlsx            -> register_biff8.xls
  soffice --headless --convert-to html register.xlsx           -> register_lo_html.xls
  ssconvert register.xlsx register_gnumeric_html.xls           (Gnumeric's HTML exporter, chosen by .html)
  node sheetjs_register.js register.xlsx register_sheetjs_html.xls   (npm package xlsx)
"""
import datetime
import random
import sys
from decimal import Decimal

import openpyxl

random.seed(7)
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Реестр'
ws.append(['Реестр платежей за март 2024'])
ws.append(['Дата', 'Лицевой счёт', 'Код улицы', 'Улица', 'Дом', 'Квартира', 'Сумма'])
streets = ['ул. Ленина', 'пр. Мира', 'ул. Советская', 'пер. Школьный', 'ул. Гагарина']
amounts = [Decimal(random.randint(-5000, 150000)) / 100 for _ in range(40)]
amounts += [Decimal('1234567.89'), Decimal('-150.00')]
amounts.append(Decimal('2001140.74') - sum(amounts))
for i, a in enumerate(amounts):
    r = ws.max_row + 1
    ws.append([datetime.date(2024, 3, 1 + i % 28), '00%05d' % (1000 + i * 37), '%03d' % (100 + i % 5), streets[i % 5],
               '%d%s' % (1 + i % 30, 'А' if i % 4 == 0 else ''), 1 + i % 120, float(a)])
    ws.cell(r, 1).number_format = 'DD.MM.YYYY'
    ws.cell(r, 7).number_format = '#,##0.00'
wb.save(sys.argv[1] if len(sys.argv) > 1 else 'register.xlsx')
