// Packs the rendered icon PNGs into the Windows icon file (six PNG-coded images, 16 to 256 px)
// and the macOS icon file, both beside them in icons/.
import { readFileSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';

const icons = resolve(import.meta.dirname, '../../icons');
// The sizes that only the packed files hold were rendered into a work folder given as argument.
const work = process.argv[2] ?? icons;
const png = (name) => readFileSync(resolve(name.startsWith('icon-') ? work : icons, name));

// ICO: a 6-byte header, one 16-byte directory entry per image, then the PNG streams.
const ico = [16, 24, 32, 48, 64, 256].map((size) => ({
  size,
  data: png(size === 32 ? '32x32.png' : size === 256 ? '128x128@2x.png' : `icon-${size}.png`)
}));
const header = Buffer.alloc(6 + 16 * ico.length);
header.writeUInt16LE(0, 0);
header.writeUInt16LE(1, 2);
header.writeUInt16LE(ico.length, 4);
let offset = header.length;
ico.forEach(({ size, data }, i) => {
  const at = 6 + 16 * i;
  header.writeUInt8(size % 256, at);
  header.writeUInt8(size % 256, at + 1);
  header.writeUInt8(0, at + 2);
  header.writeUInt8(0, at + 3);
  header.writeUInt16LE(1, at + 4);
  header.writeUInt16LE(32, at + 6);
  header.writeUInt32LE(data.length, at + 8);
  header.writeUInt32LE(offset, at + 12);
  offset += data.length;
});
writeFileSync(resolve(icons, 'icon.ico'), Buffer.concat([header, ...ico.map((i) => i.data)]));

// ICNS: "icns" and the total length, then typed chunks of PNG data.
const chunks = [
  ['icp4', 'icon-16.png'],
  ['icp5', '32x32.png'],
  ['icp6', 'icon-64.png'],
  ['ic07', '128x128.png'],
  ['ic08', '128x128@2x.png'],
  ['ic09', 'icon-512.png']
].map(([type, name]) => {
  const data = png(name);
  const head = Buffer.alloc(8);
  head.write(type, 0, 'ascii');
  head.writeUInt32BE(data.length + 8, 4);
  return Buffer.concat([head, data]);
});
const total = 8 + chunks.reduce((n, c) => n + c.length, 0);
const icnsHead = Buffer.alloc(8);
icnsHead.write('icns', 0, 'ascii');
icnsHead.writeUInt32BE(total, 4);
writeFileSync(resolve(icons, 'icon.icns'), Buffer.concat([icnsHead, ...chunks]));
console.log('packed icon.ico and icon.icns');
