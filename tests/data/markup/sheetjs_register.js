// Writes the register of register.xlsx as SheetJS writes a web page: dates as their text, amounts with grouping.
const X = require('xlsx');
const [src, out] = process.argv.slice(2);
const wb = X.readFile(src);
const ws = wb.Sheets[wb.SheetNames[0]];
const range = X.utils.decode_range(ws['!ref']);
for (let R = range.s.r; R <= range.e.r; ++R) {
  const a = ws[X.utils.encode_cell({r: R, c: 0})];
  if (a && a.t === 'n') { const d = X.SSF.parse_date_code(a.v); a.t = 's'; a.v = a.w = String(d.d).padStart(2, '0') + '.' + String(d.m).padStart(2, '0') + '.' + d.y; }
  const g = ws[X.utils.encode_cell({r: R, c: 6})];
  if (g && g.t === 'n') { g.z = '#,##0.00'; g.w = X.SSF.format('#,##0.00', g.v); }
}
X.writeFile(wb, out, {bookType: 'html'});
