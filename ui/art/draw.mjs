// Writes every picture of the app as an SVG source under art/svg/ (mirroring static/ and icons/);
// scripts/render-pictures.sh turns them into the PNG files the app ships.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import {
  CREAM, INK, PAPER, RED, WOOD, YELLOW, FUR,
  backCat, campfire, catHead, place, pouncingCat, shadow, sittingCat, sleepingCat, svg
} from './cats.mjs';

const out = resolve(import.meta.dirname, 'svg');
const pictures = [];

/** Records one picture: its path below static/ (or icons/), its pixel size and its SVG text. */
function picture(path, width, height, text) {
  pictures.push({ path, width, height });
  const file = resolve(out, path.replace(/\.png$/, '.svg'));
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, text);
}

// Sprites: one cat each, cut out on a transparent ground, feet on the bottom edge.
const sprite = (name, w, h, body, box = '-6 -4 112 106') =>
  picture(`skin/sprites/${name}.png`, w, h, svg(w, h, body, box, 'xMidYMax meet'));

sprite('orange', 66, 66, sittingCat('orange', { mood: 'calm', pose: 'wave', wear: ['scarf'] }));
sprite('blue', 63, 66, sittingCat('blue', { mood: 'calm', wear: ['headphones'], tail: 'left' }));
sprite('black', 63, 69, sittingCat('black', { mood: 'calm', wear: ['bell'] }), '-6 -12 112 114');
sprite('purple', 66, 66, sittingCat('purple', { mood: 'happy', wear: ['bow'] }));
sprite('white', 69, 66, sittingCat('white', { mood: 'wink', wear: ['leaf'], tail: 'left' }), '-10 -4 120 106');
sprite(
  'tan',
  186,
  75,
  place(sittingCat('tan', { mood: 'calm' }), { x: 52, y: 118, s: 1.06 }) +
    place(sittingCat('cocoa', { mood: 'happy', wear: ['glasses'] }), { x: 150, y: 118, s: 1.12 }) +
    place(sittingCat('ginger', { mood: 'wink', tail: 'left' }), { x: 248, y: 118, s: 1.06 }),
  '-4 -4 304 124'
);
for (const [name, colour, tail] of [
  ['orange-back', 'orange', 'right'],
  ['blue-back', 'blue', 'left'],
  ['purple-back', 'purple', 'right'],
  ['grey-back', 'grey', 'left']
]) {
  sprite(name, 50, 69, backCat(colour, { tail }), '-6 -16 112 120');
}
sprite('campfire', 355, 288, campfire(), '-2 0 104 100');

// Scenes: opaque pictures in the same style.

/** A warm room: wall, floor, a window, shelves, lamp and a rug, with cats about. */
function den() {
  const W = 696;
  const H = 427;
  const books = [
    [452, 36, '#e2574c'], [464, 40, '#ffd36b'], [476, 33, '#8fa6c7'], [490, 38, '#7fb86a'], [502, 35, '#b69ad6'],
    [530, 38, '#f29a3e'], [542, 34, '#e2574c'], [556, 40, '#8fa6c7']
  ];
  return (
    `<rect width="${W}" height="${H}" fill="#f3d9b1"/>` +
    // wallpaper stripes
    Array.from({ length: 24 }, (_, i) => `<rect x="${i * 30}" y="0" width="14" height="300" fill="#eccb9c" opacity="0.7"/>`).join('') +
    // skirting and floor
    `<rect x="0" y="296" width="${W}" height="131" fill="#b57a4f"/>` +
    Array.from({ length: 8 }, (_, i) => `<line x1="0" y1="${312 + i * 16}" x2="${W}" y2="${312 + i * 16}" stroke="#9c6641" stroke-width="2"/>`).join('') +
    `<rect x="0" y="288" width="${W}" height="12" fill="${WOOD}" stroke="${INK}" stroke-width="3"/>` +
    // window with evening sky and hills
    `<rect x="70" y="40" width="220" height="170" rx="10" fill="#7fb3d6" stroke="${INK}" stroke-width="5"/>` +
    `<clipPath id="win"><rect x="72" y="42" width="216" height="166" rx="8"/></clipPath>` +
    `<g clip-path="url(#win)"><rect x="70" y="40" width="220" height="170" fill="#9cc8e6"/>` +
    `<rect x="70" y="130" width="220" height="80" fill="#f7c98b" opacity="0.55"/>` +
    `<circle cx="238" cy="96" r="22" fill="#fff3c4"/>` +
    `<path d="M60 190 Q120 140 180 176 Q230 150 300 180 L300 220 L60 220 Z" fill="#86b874" stroke="${INK}" stroke-width="3"/>` +
    `<path d="M60 205 Q150 170 300 200 L300 220 L60 220 Z" fill="#6fa360"/>` +
    `<ellipse cx="118" cy="74" rx="24" ry="9" fill="#fff" opacity="0.85"/><ellipse cx="136" cy="68" rx="16" ry="9" fill="#fff" opacity="0.85"/></g>` +
    `<line x1="180" y1="42" x2="180" y2="208" stroke="${INK}" stroke-width="5"/>` +
    `<line x1="72" y1="125" x2="288" y2="125" stroke="${INK}" stroke-width="5"/>` +
    // curtains
    `<path d="M52 30 Q64 120 50 222 L84 222 Q70 120 92 30 Z" fill="${RED}" stroke="${INK}" stroke-width="4" stroke-linejoin="round"/>` +
    `<path d="M308 30 Q296 120 310 222 L276 222 Q290 120 268 30 Z" fill="${RED}" stroke="${INK}" stroke-width="4" stroke-linejoin="round"/>` +
    `<rect x="40" y="24" width="280" height="10" rx="5" fill="${WOOD}" stroke="${INK}" stroke-width="4"/>` +
    // window sill with a sleeping cat
    `<rect x="58" y="210" width="244" height="14" rx="4" fill="#f5e3c4" stroke="${INK}" stroke-width="4"/>` +
    place(sleepingCat('blue'), { x: 262, y: 212, s: 0.8 }) +
    `<g transform="translate(104 168)"><path d="M0 42 L6 10 L34 10 L40 42 Z" fill="#d9713f" stroke="${INK}" stroke-width="3.5" stroke-linejoin="round"/>` +
    `<path d="M20 10 Q4 -10 10 -28 Q22 -12 20 10 Z M20 10 Q36 -14 32 -30 Q18 -14 20 10 Z" fill="#7fb86a" stroke="${INK}" stroke-width="3"/></g>` +
    // shelves with books and a plant
    `<rect x="430" y="76" width="170" height="12" rx="3" fill="${WOOD}" stroke="${INK}" stroke-width="4"/>` +
    books.map(([x, h, c]) => `<rect x="${x}" y="${76 - h}" width="11" height="${h}" rx="2" fill="${c}" stroke="${INK}" stroke-width="2.6"/>`).join('') +
    `<g transform="translate(572 40)"><rect x="0" y="14" width="22" height="22" rx="4" fill="${CREAM}" stroke="${INK}" stroke-width="3"/><path d="M11 14 Q-6 0 0 -14 Q10 -2 11 14 Z M11 14 Q26 -4 24 -18 Q12 -4 11 14 Z" fill="#7fb86a" stroke="${INK}" stroke-width="2.6"/></g>` +
    `<rect x="430" y="150" width="170" height="12" rx="3" fill="${WOOD}" stroke="${INK}" stroke-width="4"/>` +
    place(sittingCat('black', { mood: 'calm' }), { x: 470, y: 150, s: 0.62 }) +
    `<rect x="512" y="118" width="58" height="32" rx="4" fill="${YELLOW}" stroke="${INK}" stroke-width="3"/><path d="M520 128 h42 M520 138 h30" stroke="${INK}" stroke-width="2.4"/>` +
    // picture frame with a fish
    `<rect x="360" y="60" width="52" height="44" rx="4" fill="${PAPER}" stroke="${INK}" stroke-width="4"/>` +
    `<path d="M372 82 Q384 70 396 82 Q384 94 372 82 Z M396 82 L404 74 L404 90 Z" fill="#8fa6c7" stroke="${INK}" stroke-width="2.4" stroke-linejoin="round"/>` +
    // floor lamp
    `<rect x="636" y="110" width="6" height="182" fill="${INK}"/>` +
    `<path d="M606 112 L672 112 L656 62 L622 62 Z" fill="${YELLOW}" stroke="${INK}" stroke-width="4" stroke-linejoin="round"/>` +
    `<ellipse cx="639" cy="293" rx="26" ry="6" fill="${INK}"/>` +
    `<ellipse cx="639" cy="140" rx="70" ry="40" fill="#fff3c4" opacity="0.25"/>` +
    // rug, basket and cats on the floor
    `<ellipse cx="360" cy="380" rx="250" ry="42" fill="#e2574c" stroke="${INK}" stroke-width="5"/>` +
    `<ellipse cx="360" cy="380" rx="210" ry="32" fill="none" stroke="${YELLOW}" stroke-width="6" stroke-dasharray="18 12"/>` +
    `<path d="M80 350 Q82 400 140 402 Q198 400 200 350 Z" fill="#c98f55" stroke="${INK}" stroke-width="4"/>` +
    Array.from({ length: 5 }, (_, i) => `<path d="M${92 + i * 22} 356 Q${100 + i * 22} 380 ${96 + i * 22} 398" fill="none" stroke="#a06a46" stroke-width="3"/>`).join('') +
    place(sleepingCat('orange'), { x: 140, y: 356, s: 1.05 }) +
    `<ellipse cx="80" cy="350" rx="0" ry="0"/>` +
    `<path d="M76 350 Q140 338 204 350" fill="none" stroke="${INK}" stroke-width="5" stroke-linecap="round"/>` +
    shadow(520, 390, 40) +
    place(sittingCat('purple', { mood: 'happy' }), { x: 520, y: 392, s: 1.25 }) +
    `<circle cx="600" cy="382" r="16" fill="#8fa6c7" stroke="${INK}" stroke-width="4"/>` +
    `<path d="M586 374 Q600 388 614 374 M588 392 Q600 378 612 392" fill="none" stroke="${CREAM}" stroke-width="2.4"/>` +
    `<path d="M616 382 Q640 392 630 410" fill="none" stroke="#8fa6c7" stroke-width="3" stroke-linecap="round"/>`
  );
}
picture('skin/ref/den.png', 696, 427, svg(696, 427, den()));

/** A night clearing: sky, stars, trees and cats sitting round a fire. */
function campScene(W, H, { guitar = false } = {}) {
  const stars = Array.from({ length: 40 }, (_, i) => {
    const x = (i * 97) % W;
    const y = (i * 53) % (H * 0.45);
    return `<circle cx="${x}" cy="${y + 8}" r="${1 + (i % 3) * 0.6}" fill="#fff3c4" opacity="${0.5 + (i % 4) * 0.12}"/>`;
  }).join('');
  const tree = (x, y, s) =>
    `<g transform="translate(${x} ${y}) scale(${s})"><rect x="-6" y="-10" width="12" height="30" fill="#5c3d2e" stroke="${INK}" stroke-width="3"/>` +
    `<path d="M0 -110 L40 -40 L20 -40 L48 0 L-48 0 L-20 -40 L-40 -40 Z" fill="#2f5d4a" stroke="${INK}" stroke-width="4" stroke-linejoin="round"/></g>`;
  const fireX = W / 2;
  const groundY = H * 0.78;
  return (
    `<defs><radialGradient id="glow" cx="50%" cy="70%" r="60%"><stop offset="0" stop-color="#f7a53c" stop-opacity="0.55"/><stop offset="1" stop-color="#f7a53c" stop-opacity="0"/></radialGradient></defs>` +
    `<rect width="${W}" height="${H}" fill="#2b3358"/>` +
    `<rect y="${H * 0.3}" width="${W}" height="${H * 0.4}" fill="#3a3f68"/>` +
    stars +
    `<circle cx="${W * 0.82}" cy="${H * 0.16}" r="${H * 0.07}" fill="#fff3c4"/><circle cx="${W * 0.84}" cy="${H * 0.145}" r="${H * 0.065}" fill="#2b3358"/>` +
    `<path d="M0 ${H * 0.62} Q${W * 0.25} ${H * 0.5} ${W * 0.5} ${H * 0.6} Q${W * 0.75} ${H * 0.5} ${W} ${H * 0.6} L${W} ${H} L0 ${H} Z" fill="#34513f" stroke="${INK}" stroke-width="4"/>` +
    tree(W * 0.08, H * 0.62, H / 420) + tree(W * 0.18, H * 0.6, H / 560) + tree(W * 0.9, H * 0.62, H / 400) +
    `<rect y="${groundY - 10}" width="${W}" height="${H - groundY + 10}" fill="#4f6b45"/>` +
    `<ellipse cx="${fireX}" cy="${groundY}" rx="${W * 0.45}" ry="${H * 0.3}" fill="url(#glow)"/>` +
    `<ellipse cx="${fireX}" cy="${groundY + H * 0.07}" rx="${W * 0.36}" ry="${H * 0.08}" fill="#6b7f4f" stroke="${INK}" stroke-width="3"/>` +
    // logs as seats
    `<rect x="${fireX - W * 0.36}" y="${groundY + H * 0.02}" width="${W * 0.17}" height="${H * 0.05}" rx="${H * 0.025}" fill="${WOOD}" stroke="${INK}" stroke-width="3"/>` +
    `<rect x="${fireX + W * 0.19}" y="${groundY + H * 0.02}" width="${W * 0.17}" height="${H * 0.05}" rx="${H * 0.025}" fill="${WOOD}" stroke="${INK}" stroke-width="3"/>` +
    place(campfire({ glow: false }), { x: fireX, y: groundY + H * 0.1, s: H * 0.0042 }) +
    place(sittingCat('orange', { mood: guitar ? 'happy' : 'calm' }), { x: fireX - W * 0.27, y: groundY + H * 0.04, s: H * 0.0036 }) +
    place(sittingCat('blue', { mood: 'happy', tail: 'left' }), { x: fireX + W * 0.27, y: groundY + H * 0.04, s: H * 0.0036 }) +
    place(backCat('purple'), { x: fireX - W * 0.12, y: H * 1.02, s: H * 0.0034 }) +
    place(backCat('grey', { tail: 'left' }), { x: fireX + W * 0.13, y: H * 1.03, s: H * 0.0034 }) +
    (guitar
      ? `<g transform="translate(${fireX - W * 0.27} ${groundY - H * 0.06}) rotate(-28) scale(${H / 300})">` +
        `<ellipse cx="0" cy="12" rx="18" ry="14" fill="#c98f55" stroke="${INK}" stroke-width="3"/><ellipse cx="0" cy="-4" rx="13" ry="11" fill="#c98f55" stroke="${INK}" stroke-width="3"/>` +
        `<circle cx="0" cy="4" r="4.5" fill="${INK}"/><rect x="-3" y="-52" width="6" height="46" fill="${WOOD}" stroke="${INK}" stroke-width="2.4"/></g>` +
        `<text x="${fireX - W * 0.14}" y="${H * 0.42}" font-size="${H * 0.08}" font-family="sans-serif" font-weight="900" fill="${YELLOW}">♪</text>` +
        `<text x="${fireX - W * 0.05}" y="${H * 0.34}" font-size="${H * 0.06}" font-family="sans-serif" font-weight="900" fill="${YELLOW}">♫</text>`
      : '')
  );
}
picture('skin/ref/campfire-cutout.png', 474, 368, svg(474, 368, campScene(474, 368)));
picture('skin/ref/camp.png', 640, 400, svg(640, 400, campScene(640, 400) + tent(560, 318)));
picture('skin/ref/campfire-guitar.png', 600, 400, svg(600, 400, campScene(600, 400, { guitar: true })));

function tent(x, y) {
  return (
    `<path d="M${x - 60} ${y} L${x} ${y - 90} L${x + 60} ${y} Z" fill="${YELLOW}" stroke="${INK}" stroke-width="4" stroke-linejoin="round"/>` +
    `<path d="M${x - 14} ${y} L${x} ${y - 50} L${x + 14} ${y} Z" fill="#5c3d2e" stroke="${INK}" stroke-width="3" stroke-linejoin="round"/>`
  );
}

/** A sheet of cat figures in every coat and pose, on paper. */
function catSheet() {
  const W = 720;
  const H = 480;
  const colours = Object.keys(FUR);
  let body = `<rect width="${W}" height="${H}" fill="${PAPER}"/>`;
  body += Array.from({ length: 12 }, (_, i) => `<line x1="0" y1="${40 + i * 40}" x2="${W}" y2="${40 + i * 40}" stroke="#e8dcc8" stroke-width="1.5"/>`).join('');
  const poses = [
    (c) => sittingCat(c, { mood: 'calm' }),
    (c) => sittingCat(c, { mood: 'happy', pose: 'wave' }),
    (c) => backCat(c),
    (c) => sleepingCat(c),
    (c) => pouncingCat(c),
    (c) => sittingCat(c, { mood: 'wow', tail: 'left' })
  ];
  let k = 0;
  for (let row = 0; row < 3; row++) {
    for (let col = 0; col < 6; col++) {
      const colour = colours[k % colours.length];
      const pose = poses[(k + row) % poses.length];
      body += shadow(64 + col * 118, 140 + row * 150, 34, 5, 0.12);
      body += place(pose(colour), { x: 64 + col * 118, y: 140 + row * 150, s: 1.05 });
      k++;
    }
  }
  return body;
}
picture('skin/ref/cat-sheet.png', 720, 480, svg(720, 480, catSheet()));

/** Harbour: stacked shipping containers with cats on and around them. */
function containers() {
  const W = 640;
  const H = 400;
  const box = (x, y, w, h, c) =>
    `<rect x="${x}" y="${y}" width="${w}" height="${h}" rx="4" fill="${c}" stroke="${INK}" stroke-width="4"/>` +
    Array.from({ length: Math.floor(w / 16) - 1 }, (_, i) => `<line x1="${x + 16 + i * 16}" y1="${y + 8}" x2="${x + 16 + i * 16}" y2="${y + h - 8}" stroke="${INK}" stroke-width="2" opacity="0.3"/>`).join('');
  return (
    `<rect width="${W}" height="${H}" fill="#bfe0f0"/>` +
    `<circle cx="90" cy="80" r="36" fill="#fff3c4"/>` +
    `<rect y="300" width="${W}" height="100" fill="#6d8fb0"/>` +
    `<path d="M0 316 Q40 308 80 316 T160 316 T240 316 T320 316 T400 316 T480 316 T560 316 T640 316" fill="none" stroke="#dfe7f2" stroke-width="3"/>` +
    `<rect x="0" y="270" width="${W}" height="34" fill="#a9a29a" stroke="${INK}" stroke-width="4"/>` +
    box(120, 190, 200, 80, RED) + box(330, 190, 200, 80, '#5a8fc0') + box(210, 110, 200, 80, YELLOW) + box(420, 110, 140, 80, '#7fb86a') +
    place(sittingCat('white', { mood: 'happy' }), { x: 290, y: 112, s: 0.8 }) +
    place(sleepingCat('orange'), { x: 490, y: 112, s: 0.85 }) +
    place(pouncingCat('black'), { x: 70, y: 272, s: 0.8 }) +
    place(backCat('tan'), { x: 370, y: 192, s: 0.7 }) +
    `<path d="M560 80 q10 -8 20 0 q10 -8 20 0" fill="none" stroke="${INK}" stroke-width="3"/>`
  );
}
picture('skin/ref/containers.png', 640, 400, svg(640, 400, containers()));

/** A hill-top lookout: a cat on a rock watching the valley. */
function lookout() {
  const W = 640;
  const H = 400;
  return (
    `<rect width="${W}" height="${H}" fill="#ffd9a8"/>` +
    `<circle cx="470" cy="150" r="60" fill="#ffb45e" opacity="0.7"/>` +
    `<path d="M0 250 Q160 180 320 240 Q480 190 640 240 L640 400 L0 400 Z" fill="#9cc18a" stroke="${INK}" stroke-width="4"/>` +
    `<path d="M0 300 Q200 250 400 300 Q520 280 640 300 L640 400 L0 400 Z" fill="#7faa6c"/>` +
    `<path d="M40 400 Q60 290 150 280 Q250 276 280 400 Z" fill="#a6978a" stroke="${INK}" stroke-width="4"/>` +
    place(backCat('orange'), { x: 160, y: 286, s: 1.1 }) +
    place(backCat('black', { tail: 'left' }), { x: 220, y: 292, s: 0.8 }) +
    `<path d="M380 120 q12 -10 24 0 q12 -10 24 0" fill="none" stroke="${INK}" stroke-width="3"/>`
  );
}
picture('skin/ref/lookout.png', 640, 400, svg(640, 400, lookout()));

/** A small boat with two cats fishing on a calm lake. */
function boat() {
  const W = 640;
  const H = 400;
  return (
    `<rect width="${W}" height="${H}" fill="#cfe9f3"/>` +
    `<path d="M0 180 Q120 130 240 170 Q360 120 480 170 Q560 140 640 160 L640 220 L0 220 Z" fill="#9cc18a" stroke="${INK}" stroke-width="3"/>` +
    `<rect y="210" width="${W}" height="190" fill="#6fa6c9"/>` +
    Array.from({ length: 6 }, (_, i) => `<path d="M${40 + i * 100} ${250 + (i % 3) * 40} q14 -8 28 0" fill="none" stroke="#dfe7f2" stroke-width="3"/>`).join('') +
    `<path d="M180 290 L460 290 Q440 350 330 352 L260 352 Q200 350 180 290 Z" fill="${RED}" stroke="${INK}" stroke-width="5" stroke-linejoin="round"/>` +
    `<rect x="176" y="282" width="288" height="12" rx="5" fill="${WOOD}" stroke="${INK}" stroke-width="4"/>` +
    place(sittingCat('grey', { mood: 'calm' }), { x: 260, y: 290, s: 0.9 }) +
    place(sittingCat('orange', { mood: 'happy', tail: 'left' }), { x: 380, y: 290, s: 0.9 }) +
    `<path d="M410 220 L540 150" stroke="${WOOD}" stroke-width="5" stroke-linecap="round"/>` +
    `<path d="M540 150 Q560 230 548 300" fill="none" stroke="${INK}" stroke-width="1.5"/>` +
    `<circle cx="548" cy="302" r="5" fill="${RED}" stroke="${INK}" stroke-width="2"/>`
  );
}
picture('skin/ref/boat.png', 640, 400, svg(640, 400, boat()));

/** A close-up: a cat saying its first word. */
function mmew() {
  const W = 480;
  const H = 400;
  return (
    `<rect width="${W}" height="${H}" fill="#fbe2c4"/>` +
    Array.from({ length: 9 }, (_, i) => `<circle cx="${(i * 73) % W}" cy="${(i * 131) % H}" r="${14 + (i % 3) * 8}" fill="#f6cfa5"/>`).join('') +
    shadow(200, 380, 90, 14) +
    place(sittingCat('orange', { mood: 'wow' }), { x: 200, y: 380, s: 3.2 }) +
    `<path d="M330 60 Q330 30 360 30 L440 30 Q470 30 470 60 L470 110 Q470 140 440 140 L380 140 L350 170 L356 140 Q330 136 330 110 Z" fill="${CREAM}" stroke="${INK}" stroke-width="5" stroke-linejoin="round"/>` +
    `<text x="400" y="100" text-anchor="middle" font-family="sans-serif" font-weight="900" font-size="36" fill="${INK}">mew!</text>`
  );
}
picture('skin/ref/mmew.png', 480, 400, svg(480, 400, mmew()));

/** A kitten pouncing on a ball of wool. */
function pounce() {
  const W = 600;
  const H = 400;
  return (
    `<rect width="${W}" height="${H}" fill="#e8f1d8"/>` +
    `<rect y="300" width="${W}" height="100" fill="#cbb38f"/>` +
    `<line x1="0" y1="300" x2="${W}" y2="300" stroke="${INK}" stroke-width="4"/>` +
    shadow(230, 306, 110, 12) +
    place(pouncingCat('purple'), { x: 230, y: 306, s: 2.4 }) +
    `<circle cx="470" cy="276" r="30" fill="${RED}" stroke="${INK}" stroke-width="5"/>` +
    `<path d="M446 262 Q470 286 494 262 M444 284 Q470 262 496 284 M462 248 Q480 276 466 304" fill="none" stroke="#f6a79f" stroke-width="3"/>` +
    `<path d="M500 290 Q540 320 520 350 Q500 370 560 380" fill="none" stroke="${RED}" stroke-width="4" stroke-linecap="round"/>`
  );
}
picture('skin/ref/pounce.png', 600, 400, svg(600, 400, pounce()));

/** A white cat at a table with a paper cone of chips. */
function whiteCatFries() {
  const W = 600;
  const H = 400;
  return (
    `<rect width="${W}" height="${H}" fill="#cfe3f4"/>` +
    Array.from({ length: 10 }, (_, i) => `<rect x="${i * 60}" y="0" width="30" height="260" fill="#bcd6ec"/>`).join('') +
    shadow(260, 280, 90, 12) +
    place(sittingCat('white', { mood: 'happy' }), { x: 260, y: 286, s: 2.2 }) +
    `<rect x="0" y="270" width="${W}" height="130" fill="${WOOD}" stroke="${INK}" stroke-width="5"/>` +
    `<rect x="0" y="270" width="${W}" height="18" fill="#a06a46" stroke="${INK}" stroke-width="4"/>` +
    Array.from({ length: 7 }, (_, i) => `<rect x="${398 + i * 9}" y="${196 + (i % 3) * 6}" width="8" height="60" rx="2" fill="${YELLOW}" stroke="${INK}" stroke-width="2.4" transform="rotate(${-12 + i * 4} 430 260)"/>`).join('') +
    `<path d="M390 230 L470 230 L452 300 L408 300 Z" fill="${RED}" stroke="${INK}" stroke-width="4" stroke-linejoin="round"/>` +
    `<path d="M400 250 L460 250" stroke="${CREAM}" stroke-width="4"/>`
  );
}
picture('skin/ref/white-cat-fries.png', 600, 400, svg(600, 400, whiteCatFries()));

// Application icon: the companion's face on a warm rounded tile.
function icon(size) {
  return svg(
    size,
    size,
    `<rect x="4" y="4" width="92" height="92" rx="22" fill="${YELLOW}" stroke="${INK}" stroke-width="4"/>` +
      `<rect x="10" y="10" width="80" height="80" rx="17" fill="none" stroke="${INK}" stroke-width="2" stroke-dasharray="5 4" opacity="0.2"/>` +
      `<g transform="translate(50 56) scale(1.2) translate(-50 -42)">${catHead('orange', 'calm')}</g>`,
    '0 0 100 100'
  );
}
for (const [name, size] of [
  ['32x32.png', 32],
  ['128x128.png', 128],
  ['128x128@2x.png', 256],
  ['icon-16.png', 16],
  ['icon-24.png', 24],
  ['icon-48.png', 48],
  ['icon-64.png', 64],
  ['icon-512.png', 512]
]) {
  picture(`icons/${name}`, size, size, icon(size));
}

// The den as the pages' backdrop, with its softening drawn in: a blur of about 2 px at the size it
// covers a window, a little less colour and a little less light. A picture that needs no filter when
// shown is painted once with the page, not again in every frame the page changes.
picture(
  'skin/ref/den-backdrop.png',
  696,
  427,
  svg(
    696,
    427,
    `<defs><filter id="soft" x="0" y="0" width="100%" height="100%" color-interpolation-filters="sRGB">` +
      `<feGaussianBlur stdDeviation="1.5" edgeMode="duplicate"/><feColorMatrix type="saturate" values="0.9"/>` +
      `<feComponentTransfer><feFuncR type="linear" slope="0.92"/><feFuncG type="linear" slope="0.92"/><feFuncB type="linear" slope="0.92"/></feComponentTransfer>` +
      `</filter></defs><g filter="url(#soft)">${den()}</g>`
  )
);

writeFileSync(resolve(out, 'pictures.json'), JSON.stringify(pictures, null, 2) + '\n');
console.log(`drew ${pictures.length} pictures`);
