// The drawing kit behind every picture of the app: cartoon cats in one style (ink outlines, flat
// fur colours, round heads, big eyes) and the props of their scenes. Each function returns an SVG
// fragment; the picture files are composed from them in draw.mjs.

export const INK = '#2e2427';
export const CREAM = '#fdf6e8';
export const PAPER = '#fffaf0';
export const RED = '#e2574c';
export const YELLOW = '#ffd36b';
export const WOOD = '#8a5a3c';
export const PINK = '#f4a3a8';

/** Fur colours: main coat, lighter belly and muzzle, darker stripes (none when null). */
export const FUR = {
  orange: { coat: '#f29a3e', light: '#fde1b8', stripe: '#d9712a', eye: INK },
  blue: { coat: '#8fa6c7', light: '#dfe7f2', stripe: '#7088ad', eye: INK },
  black: { coat: '#3b3237', light: '#5a4f55', stripe: null, eye: '#f5c542' },
  purple: { coat: '#b69ad6', light: '#eadff5', stripe: '#9a7cc0', eye: INK },
  white: { coat: '#fbf7f2', light: '#ffffff', stripe: null, eye: INK, patch: '#c9bfb8' },
  tan: { coat: '#d9b88c', light: '#f4e6cf', stripe: '#bf9a6a', eye: INK },
  grey: { coat: '#9c9a9b', light: '#d9d6d4', stripe: '#7f7c7d', eye: INK },
  ginger: { coat: '#e98b47', light: '#fbd9b5', stripe: '#c9652b', eye: INK },
  cocoa: { coat: '#8b6247', light: '#d8b99c', stripe: '#6e4a35', eye: INK }
};

const S = 3; // outline width in the 100-unit cat space

const f = (n) => Number(n.toFixed(2));

/** Wraps a fragment in a transform: x, y is where the cat's feet centre lands; s scales 100 units. */
export function place(fragment, { x = 0, y = 0, s = 1, flip = false, rotate = 0 } = {}) {
  const sx = flip ? -s : s;
  return `<g transform="translate(${f(x)} ${f(y)}) rotate(${rotate}) scale(${f(sx)} ${f(s)}) translate(-50 -100)">${fragment}</g>`;
}

/** A thick outlined tube along a path: used for tails and raised arms. */
function tube(d, colour, width = 9) {
  return (
    `<path d="${d}" fill="none" stroke="${INK}" stroke-width="${width + 2 * S}" stroke-linecap="round" stroke-linejoin="round"/>` +
    `<path d="${d}" fill="none" stroke="${colour}" stroke-width="${width}" stroke-linecap="round" stroke-linejoin="round"/>`
  );
}

const line = (d, w = 1.8, colour = INK) =>
  `<path d="${d}" fill="none" stroke="${colour}" stroke-width="${w}" stroke-linecap="round" stroke-linejoin="round"/>`;

function ears(fur, inner = true) {
  const outer =
    `<path d="M22 40 L23 9 Q25 6 28 8 L47 23 Z" fill="${fur.coat}" stroke="${INK}" stroke-width="${S}" stroke-linejoin="round"/>` +
    `<path d="M78 40 L77 9 Q75 6 72 8 L53 23 Z" fill="${fur.patch ?? fur.coat}" stroke="${INK}" stroke-width="${S}" stroke-linejoin="round"/>`;
  if (!inner) return outer;
  return outer + `<path d="M28 30 L28.5 15 L40 24 Z" fill="${PINK}"/>` + `<path d="M72 30 L71.5 15 L60 24 Z" fill="${PINK}"/>`;
}

/** The face on a head centred at 50, 42: mood is "happy", "calm", "sleepy", "wow" or "wink". */
function face(fur, mood = 'happy') {
  let eyes;
  if (mood === 'sleepy') {
    eyes = line('M33 43 Q38.5 47 44 43', 2.4) + line('M56 43 Q61.5 47 67 43', 2.4);
  } else if (mood === 'happy') {
    eyes = line('M33 44 Q38.5 37 44 44', 2.6) + line('M56 44 Q61.5 37 67 44', 2.6);
  } else if (mood === 'wink') {
    eyes =
      `<ellipse cx="38.5" cy="42" rx="5" ry="6.3" fill="${fur.eye}" stroke="${INK}" stroke-width="1.4"/>` +
      (fur.eye === INK ? '' : `<ellipse cx="38.5" cy="42.5" rx="1.6" ry="4.5" fill="${INK}"/>`) +
      `<circle cx="40.2" cy="39.6" r="1.9" fill="#fff"/>` +
      line('M56 43 Q61.5 37 67 43', 2.6);
  } else {
    const ry = mood === 'wow' ? 7.4 : 6.3;
    const eye = (cx) =>
      `<ellipse cx="${cx}" cy="42" rx="5.2" ry="${ry}" fill="${fur.eye}" stroke="${INK}" stroke-width="1.4"/>` +
      (fur.eye === INK ? '' : `<ellipse cx="${cx}" cy="42.5" rx="1.7" ry="${ry - 1.6}" fill="${INK}"/>`) +
      `<circle cx="${cx + 1.8}" cy="39.4" r="2" fill="#fff"/>` +
      `<circle cx="${cx - 1.6}" cy="45" r="0.9" fill="#fff"/>`;
    eyes = eye(38.5) + eye(61.5);
  }
  const muzzle = `<ellipse cx="50" cy="53" rx="10" ry="6.5" fill="${fur.light}"/>`;
  const nose = `<path d="M46.6 49.3 Q50 48 53.4 49.3 Q51.5 52.6 50 53 Q48.5 52.6 46.6 49.3 Z" fill="${PINK}" stroke="${INK}" stroke-width="1.1" stroke-linejoin="round"/>`;
  const mouth =
    mood === 'wow'
      ? `<ellipse cx="50" cy="57.5" rx="3" ry="3.4" fill="#9c3b3f" stroke="${INK}" stroke-width="1.4"/>`
      : line('M50 53 Q50 56.5 46.5 56.5 Q44 56.3 43.5 54.5', 1.6) + line('M50 53 Q50 56.5 53.5 56.5 Q56 56.3 56.5 54.5', 1.6);
  const cheeks =
    `<ellipse cx="29.5" cy="51" rx="4.6" ry="2.9" fill="${PINK}" opacity="0.55"/>` +
    `<ellipse cx="70.5" cy="51" rx="4.6" ry="2.9" fill="${PINK}" opacity="0.55"/>`;
  const whisk = fur.coat === FUR.black.coat ? '#cfc6c9' : INK;
  const whiskers =
    line('M27 52 L13 49', 1.1, whisk) +
    line('M27 55 L14 57', 1.1, whisk) +
    line('M73 52 L87 49', 1.1, whisk) +
    line('M73 55 L86 57', 1.1, whisk);
  return muzzle + cheeks + eyes + nose + mouth + whiskers;
}

function headStripes(fur) {
  if (!fur.stripe) return '';
  return (
    line('M50 17.5 L50 25', 3, fur.stripe) + line('M42.5 19 L44.5 25.5', 2.6, fur.stripe) + line('M57.5 19 L55.5 25.5', 2.6, fur.stripe)
  );
}

function head(fur, mood, extra = '') {
  const patch = fur.patch
    ? `<path d="M58 19 Q74 18 79 34 Q80 42 76 44 Q66 34 58 28 Z" fill="${fur.patch}"/>`
    : '';
  return (
    ears(fur) +
    `<ellipse cx="50" cy="42" rx="31" ry="25.5" fill="${fur.coat}" stroke="${INK}" stroke-width="${S}"/>` +
    `<clipPath id="h${uid}"><ellipse cx="50" cy="42" rx="29.5" ry="24"/></clipPath>` +
    `<g clip-path="url(#h${uid++})">${patch}</g>` +
    headStripes(fur) +
    face(fur, mood) +
    extra
  );
}

let uid = 0;

/** Just the head of a cat (ears, face, stripes), centred at 50, 42 in the 100-unit space. */
export function catHead(colour, mood = 'calm') {
  return head(FUR[colour], mood);
}

/** Accessories worn on top of a front-facing sitting cat. */
const ACCESSORIES = {
  scarf: () =>
    `<path d="M30 63 Q50 72 70 63 L71 70 Q50 79 29 70 Z" fill="${RED}" stroke="${INK}" stroke-width="2.4" stroke-linejoin="round"/>` +
    `<path d="M60 70 L66 88 L58 89 L55 73 Z" fill="${RED}" stroke="${INK}" stroke-width="2.4" stroke-linejoin="round"/>` +
    line('M61 80 L64 79.4', 1.4, CREAM) + line('M60 84 L63.6 83.5', 1.4, CREAM),
  bow: () =>
    `<path d="M62 20 L72 13 Q75 18 72 24 Z M62 20 L58 10 Q53 12 54 18 Z" fill="${YELLOW}" stroke="${INK}" stroke-width="2.2" stroke-linejoin="round"/>` +
    `<circle cx="62" cy="19.5" r="3" fill="${RED}" stroke="${INK}" stroke-width="2"/>`,
  bell: () =>
    `<path d="M32 64 Q50 72 68 64" fill="none" stroke="${RED}" stroke-width="4" stroke-linecap="round"/>` +
    `<circle cx="50" cy="70" r="4.4" fill="${YELLOW}" stroke="${INK}" stroke-width="2"/>` +
    line('M47.5 71 L52.5 71', 1.2),
  leaf: () =>
    `<path d="M38 19 Q44 6 56 10 Q50 20 38 19 Z" fill="#7fb86a" stroke="${INK}" stroke-width="2.2" stroke-linejoin="round"/>` +
    line('M40 18 Q47 13 54 11', 1.3),
  headphones: () =>
    `<path d="M20 42 Q20 9 50 9 Q80 9 80 42" fill="none" stroke="${INK}" stroke-width="6" stroke-linecap="round"/>` +
    `<path d="M20 42 Q20 9 50 9 Q80 9 80 42" fill="none" stroke="${RED}" stroke-width="3" stroke-linecap="round"/>` +
    `<rect x="13" y="36" width="11" height="17" rx="5" fill="${YELLOW}" stroke="${INK}" stroke-width="2.4"/>` +
    `<rect x="76" y="36" width="11" height="17" rx="5" fill="${YELLOW}" stroke="${INK}" stroke-width="2.4"/>`,
  glasses: () =>
    `<circle cx="38.5" cy="42" r="9" fill="rgba(255,255,255,0.25)" stroke="${INK}" stroke-width="2.2"/>` +
    `<circle cx="61.5" cy="42" r="9" fill="rgba(255,255,255,0.25)" stroke="${INK}" stroke-width="2.2"/>` +
    line('M47.5 41 Q50 39 52.5 41', 2.2)
};

/**
 * A front-facing sitting cat in a 100 x 100 box (feet at the bottom centre). `pose` is "sit" or
 * "wave" (right paw raised); `wear` names accessories.
 */
export function sittingCat(colour, { mood = 'happy', pose = 'sit', wear = [], tail = 'right' } = {}) {
  const fur = FUR[colour];
  const tailPath = tail === 'right' ? 'M68 93 Q90 92 91 76 Q92 64 85 58' : 'M32 93 Q10 92 9 76 Q8 64 15 58';
  const body =
    `<path d="M27 98 C21 82 26 60 50 57 C74 60 79 82 73 98 Z" fill="${fur.coat}" stroke="${INK}" stroke-width="${S}" stroke-linejoin="round"/>` +
    `<path d="M38 97 C35 85 40 70 50 69 C60 70 65 85 62 97 Z" fill="${fur.light}"/>` +
    (fur.stripe
      ? line('M29 78 Q34 77 36 80', 2.6, fur.stripe) + line('M28 86 Q33 85 35 88', 2.6, fur.stripe) +
        line('M71 78 Q66 77 64 80', 2.6, fur.stripe) + line('M72 86 Q67 85 65 88', 2.6, fur.stripe)
      : '');
  const paws =
    `<ellipse cx="41" cy="97" rx="8" ry="5" fill="${fur.light}" stroke="${INK}" stroke-width="${S}"/>` +
    (pose === 'wave' ? '' : `<ellipse cx="59" cy="97" rx="8" ry="5" fill="${fur.light}" stroke="${INK}" stroke-width="${S}"/>`) +
    line('M39 95.5 L39 98.5', 1.3) + line('M43 95.5 L43 98.5', 1.3);
  const arm =
    pose === 'wave'
      ? tube('M64 74 Q78 66 80 50', fur.coat, 10) +
        `<circle cx="80.5" cy="47" r="7" fill="${fur.light}" stroke="${INK}" stroke-width="${S}"/>` +
        line('M78 43.5 L78.5 46.5', 1.3) + line('M82.5 43.5 L82.5 46.5', 1.3) +
        line('M88 40 Q91 43 89 47', 1.6) + line('M91 36 Q96 41 93 49', 1.6)
      : '';
  const worn = wear.map((w) => ACCESSORIES[w]());
  const neck = worn.filter((_, i) => ['scarf', 'bell'].includes(wear[i])).join('');
  const top = worn.filter((_, i) => !['scarf', 'bell'].includes(wear[i])).join('');
  return tube(tailPath, fur.coat, 9) + body + paws + neck + head(fur, mood, top) + arm;
}

/** A cat seen from behind, sitting, tail curled up at its side. */
export function backCat(colour, { tail = 'right' } = {}) {
  const fur = FUR[colour];
  const t = tail === 'right' ? 'M62 95 Q84 96 84 80 Q84 70 77 66' : 'M38 95 Q16 96 16 80 Q16 70 23 66';
  return (
    `<path d="M27 98 C21 80 27 58 50 56 C73 58 79 80 73 98 Z" fill="${fur.coat}" stroke="${INK}" stroke-width="${S}" stroke-linejoin="round"/>` +
    (fur.stripe ? line('M50 62 L50 72', 3, fur.stripe) + line('M42 66 Q50 69 58 66', 2.6, fur.stripe) + line('M38 77 Q50 81 62 77', 2.6, fur.stripe) : '') +
    tube(t, fur.coat, 9) +
    ears(fur, false) +
    `<ellipse cx="50" cy="42" rx="31" ry="25.5" fill="${fur.coat}" stroke="${INK}" stroke-width="${S}"/>` +
    (fur.stripe ? line('M50 20 L50 30', 3, fur.stripe) + line('M40 23 Q50 28 60 23', 2.6, fur.stripe) : '') +
    line('M26 48 Q50 58 74 48', 1.4, 'rgba(46,36,39,0.25)')
  );
}

/** A cat lying curled up asleep, in a 100 x 60 box resting on y = 100. */
export function sleepingCat(colour) {
  const fur = FUR[colour];
  return (
    `<path d="M12 99 C6 80 24 64 50 64 C78 64 96 78 90 99 Z" fill="${fur.coat}" stroke="${INK}" stroke-width="${S}" stroke-linejoin="round"/>` +
    (fur.stripe ? line('M52 67 Q56 72 54 77', 2.6, fur.stripe) + line('M64 68 Q68 73 66 78', 2.6, fur.stripe) + line('M76 72 Q79 76 77 81', 2.6, fur.stripe) : '') +
    tube('M88 96 Q70 104 42 98', fur.coat, 8) +
    `<g transform="translate(8 46) scale(0.55)">${ears(fur)}<ellipse cx="50" cy="42" rx="31" ry="25.5" fill="${fur.coat}" stroke="${INK}" stroke-width="${S / 0.55}"/>${headStripes(fur)}${face(fur, 'sleepy')}</g>` +
    `<text x="40" y="52" font-family="sans-serif" font-weight="900" font-size="11" fill="${INK}" opacity="0.7">z</text>` +
    `<text x="47" y="43" font-family="sans-serif" font-weight="900" font-size="8" fill="${INK}" opacity="0.5">z</text>`
  );
}

/** A cat crouched low, about to pounce, in a 100 x 70 box resting on y = 100. */
export function pouncingCat(colour) {
  const fur = FUR[colour];
  return (
    tube('M84 90 Q100 78 96 60', fur.coat, 8) +
    `<path d="M18 100 C14 86 28 74 56 74 C82 74 92 86 88 100 Z" fill="${fur.coat}" stroke="${INK}" stroke-width="${S}" stroke-linejoin="round"/>` +
    (fur.stripe ? line('M60 76 Q63 81 61 86', 2.6, fur.stripe) + line('M72 77 Q75 82 73 87', 2.6, fur.stripe) : '') +
    `<ellipse cx="26" cy="99" rx="9" ry="4.5" fill="${fur.light}" stroke="${INK}" stroke-width="${S}"/>` +
    `<ellipse cx="44" cy="99" rx="9" ry="4.5" fill="${fur.light}" stroke="${INK}" stroke-width="${S}"/>` +
    `<g transform="translate(-2 40) scale(0.62)">${head(fur, 'wow')}</g>`
  );
}

/** A little campfire with logs and layered flames in a 100 x 100 box. */
export function campfire({ glow = true } = {}) {
  return (
    (glow ? `<ellipse cx="50" cy="88" rx="48" ry="14" fill="#ffcf6b" opacity="0.35"/>` : '') +
    `<ellipse cx="50" cy="92" rx="36" ry="7" fill="#5c4a45" stroke="${INK}" stroke-width="2.4"/>` +
    ['M24 80 L30 78 L34 88 L28 91 Z', 'M68 78 L74 80 L72 91 L66 88 Z'].map((d) => `<path d="${d}" fill="#9a9aa0" stroke="${INK}" stroke-width="2"/>`).join('') +
    `<rect x="20" y="80" width="60" height="10" rx="5" fill="${WOOD}" stroke="${INK}" stroke-width="2.6" transform="rotate(-12 50 85)"/>` +
    `<rect x="20" y="80" width="60" height="10" rx="5" fill="#a06a46" stroke="${INK}" stroke-width="2.6" transform="rotate(12 50 85)"/>` +
    `<path d="M50 10 C62 28 76 40 72 60 C70 74 60 82 50 82 C38 82 28 74 28 60 C28 46 40 40 42 26 C46 34 48 38 50 10 Z" fill="${RED}" stroke="${INK}" stroke-width="2.8" stroke-linejoin="round"/>` +
    `<path d="M50 34 C58 46 64 54 62 64 C60 74 54 78 50 78 C44 78 38 74 38 66 C38 58 44 54 46 46 C48 50 49 52 50 34 Z" fill="#f7a53c"/>` +
    `<path d="M50 54 C55 60 57 66 55 71 C53 75 51 76 50 76 C47 76 44 74 44 70 C44 66 48 62 50 54 Z" fill="${YELLOW}"/>` +
    `<circle cx="30" cy="30" r="2" fill="${YELLOW}"/><circle cx="70" cy="20" r="1.6" fill="${YELLOW}"/><circle cx="62" cy="8" r="1.3" fill="#f7a53c"/>`
  );
}

/** A soft shadow under a figure standing at x, y. */
export const shadow = (x, y, rx, ry = rx * 0.18, o = 0.22) =>
  `<ellipse cx="${f(x)}" cy="${f(y)}" rx="${f(rx)}" ry="${f(ry)}" fill="#000" opacity="${o}"/>`;

/** An SVG document of the given size around a body; `box` is the drawing's view box. */
export function svg(width, height, body, box = `0 0 ${width} ${height}`, align = 'xMidYMid meet') {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="${box}" preserveAspectRatio="${align}">\n${body}\n</svg>\n`;
}
