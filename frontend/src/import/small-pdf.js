// Small PDFs written out in the page's own code (the drawing check's probe,
// the warm-up invoice): objects in order, numbered from 1, with their
// cross-reference table.

// Text shown as UCS-2 hex, as a font with the UniGB-UCS2-H encoding takes it.
export function ucs2Hex(text) {
  return [...text].map((c) => c.charCodeAt(0).toString(16).padStart(4, '0')).join('').toUpperCase();
}

// A Chinese font the file names without embedding it: the Type0 font, its
// descendant and its descriptor, as three objects in a row
// ({{descendant}} and {{descriptor}} point each at the next, see pdfFromObjects).
export function cidFont(name, subtype) {
  return [
    `<< /Type /Font /Subtype /Type0 /BaseFont /${name} /Encoding /UniGB-UCS2-H /DescendantFonts [ {{descendant}} ] >>`,
    `<< /Type /Font /Subtype /${subtype} /BaseFont /${name} /CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 2 >> /FontDescriptor {{descriptor}} /DW 1000 >>`,
    `<< /Type /FontDescriptor /FontName /${name} /Flags 6 /FontBBox [0 -141 1000 859] /ItalicAngle 0 /Ascent 859 /Descent -141 /CapHeight 700 /StemV 80 >>`,
  ];
}

// The bytes of a PDF of these object bodies (object 1 the catalog);
// {{descendant}} and {{descriptor}} in a body stand for the object after it.
export function pdfFromObjects(bodies) {
  const objects = bodies.map((body, i) => body.replace('{{descendant}}', `${i + 2} 0 R`).replace('{{descriptor}}', `${i + 2} 0 R`));
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) out += `${String(offset).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return new TextEncoder().encode(out);
}
