// Frame cost of the watch page: Chromium (playwright-core, /usr/bin/chromium) against the built UI, with
// a stand-in host bridge whose `watch` answers a long transcript and a real (tiny) video served on
// loopback. Every requestAnimationFrame callback of the page is timed from the outside, together with
// the microtasks it leaves (where the page's reactive updates run), while the video plays and while it
// is seeked on every frame. It reports mean, p95 and max milliseconds per frame; it asserts nothing.
//
//   node bench/watch/frame_bench.mjs [lines=2000] [seconds per phase=8]
// PARLOVA_UI_BUILD names another UI build folder than ui/build.
// (after `cd ui && npx vite build`, or a native build, which builds the UI too)
import { spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { existsSync, mkdirSync, readFileSync, statSync, createReadStream } from 'node:fs';
import { extname, join, normalize, resolve } from 'node:path';
import { tmpdir } from 'node:os';

const repo = resolve(import.meta.dirname, '../..');
const ui = join(repo, 'ui');
const build = resolve(process.env.PARLOVA_UI_BUILD ?? join(ui, 'build'));
const { chromium } = createRequire(join(ui, 'package.json'))('playwright-core');

const LINES = Number(process.argv[2] ?? 2000);
const PHASE_MS = Number(process.argv[3] ?? 8) * 1000;
const LINE_MS = 1000;
const ID = 'bEnchM4rk_0';

if (!existsSync(join(build, 'index.html'))) {
  console.error(`no UI build at ${build}: run "cd ui && npx vite build" first`);
  process.exit(1);
}

// A transcript of LINES one-second lines, 6 to 10 words each, evenly timed.
const VOCAB = 'the market opens early and cats sleep all day while people walk along quiet streets'.split(' ');
const lines = [];
for (let i = 0; i < LINES; i++) {
  const n = 6 + (i % 5);
  const startMs = 1000 + i * LINE_MS;
  const step = Math.floor((LINE_MS - 100) / n);
  const words = [];
  for (let j = 0; j < n; j++) {
    const text = VOCAB[(i * 7 + j) % VOCAB.length] + (j === n - 1 ? '.' : '');
    words.push({ text, startMs: startMs + j * step, endMs: startMs + (j + 1) * step });
  }
  lines.push({ text: words.map((w) => w.text).join(' '), startMs, endMs: startMs + n * step, words });
}
const durationS = Math.ceil((1000 + LINES * LINE_MS) / 1000) + 5;

// The video: grey frames, long enough for the whole transcript; made once and kept in the temp folder.
const cache = join(tmpdir(), 'parlova-bench-watch');
mkdirSync(cache, { recursive: true });
const videoFile = join(cache, `grey-${durationS}s.webm`);
if (!existsSync(videoFile)) {
  const made = spawnSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i',
    `color=c=gray:s=64x36:r=5:d=${durationS}`, '-c:v', 'libvpx', '-b:v', '20k', '-g', '25', videoFile], { stdio: 'inherit' });
  if (made.status !== 0) process.exit(1);
}

// The built UI the way the host's asset table answers paths, and the video with byte ranges.
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png',
  '.svg': 'image/svg+xml', '.json': 'application/json' };
const server = createServer((req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname));
  if (path === '/media/video.webm') {
    const size = statSync(videoFile).size;
    const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? '');
    if (range) {
      const start = range[1] ? Number(range[1]) : 0;
      const end = range[2] ? Math.min(Number(range[2]), size - 1) : size - 1;
      res.writeHead(206, { 'content-type': 'video/webm', 'accept-ranges': 'bytes', 'content-length': end - start + 1,
        'content-range': `bytes ${start}-${end}/${size}` });
      createReadStream(videoFile, { start, end }).pipe(res);
    } else {
      res.writeHead(200, { 'content-type': 'video/webm', 'accept-ranges': 'bytes', 'content-length': size });
      createReadStream(videoFile).pipe(res);
    }
    return;
  }
  let file = join(build, 'index.html');
  for (const candidate of [path, `${path}.html`, `${path}/index.html`]) {
    const full = join(build, candidate);
    if (full.startsWith(build) && existsSync(full) && statSync(full).isFile()) {
      file = full;
      break;
    }
  }
  res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
  res.end(readFileSync(file));
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const origin = `http://127.0.0.1:${server.address().port}`;

// Installed before the page's own scripts: the stand-in bridge, and the timing of every frame callback.
function instrument({ lines, origin }) {
  const answers = { watch: { lines, flags: [3, 40, 41], video: '/videos/video.webm' }, library: [], ielts_of: ['market', 'quiet'],
    pack_state: 'ready', lookup: null };
  window.__PARLOVA__ = {
    invoke: (command) => Promise.resolve(answers[command] ?? null),
    listen: () => Promise.resolve(1),
    unlisten: () => Promise.resolve(),
    assetUrl: () => `${origin}/media/video.webm`
  };
  const raf = window.requestAnimationFrame.bind(window);
  const bench = { raf, samples: [], recording: false };
  window.__bench = bench;
  window.requestAnimationFrame = (callback) =>
    raf((t) => {
      const start = performance.now();
      try {
        callback(t);
      } finally {
        // The reactive updates that the callback scheduled run as microtasks right after it.
        queueMicrotask(() =>
          queueMicrotask(() => {
            if (bench.recording) bench.samples.push(performance.now() - start);
          })
        );
      }
    });
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const mean = s.reduce((a, b) => a + b, 0) / (s.length || 1);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))] ?? 0;
  return { frames: s.length, mean, p95: at(0.95), max: s.at(-1) ?? 0 };
};
const fmt = (r) => `${String(r.frames).padStart(5)} frames   mean ${r.mean.toFixed(3)} ms   p95 ${r.p95.toFixed(3)} ms   max ${r.max.toFixed(3)} ms`;

const browser = await chromium.launch({
  executablePath: process.env.PARLOVA_CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run',
    '--autoplay-policy=no-user-gesture-required']
});
try {
  const page = await browser.newPage({ viewport: { width: 960, height: 680 } });
  await page.addInitScript(instrument, { lines, origin });
  await page.goto(`${origin}/watch?id=${ID}`);
  await page.waitForFunction((n) => document.querySelectorAll('.transcript .line').length === n, LINES, { timeout: 120000 });
  await page.waitForFunction(() => document.querySelector('video')?.readyState >= 1, null, { timeout: 60000 });
  const words = await page.evaluate(() => document.querySelectorAll('.transcript .w').length);

  // Playing: from the middle of the transcript, at normal speed.
  const playing = await page.evaluate(async (ms) => {
    const v = document.querySelector('video');
    v.currentTime = (v.duration || 1000) / 2;
    await v.play();
    await new Promise((ok) => setTimeout(ok, 500));
    __bench.samples = [];
    __bench.recording = true;
    await new Promise((ok) => setTimeout(ok, ms));
    __bench.recording = false;
    return { samples: __bench.samples, played: !v.paused };
  }, PHASE_MS);

  // Seeking: paused, the position jumps to a random place on every frame, so every frame moves the
  // current line and word and scrolls the transcript. Once with the player's own controls, whose seek
  // display the scroll's read of the line's place lays out inside the frame, and once without them.
  const seek = (ms, controls) => page.evaluate(async ([ms, controls]) => {
    const v = document.querySelector('video');
    v.pause();
    v.controls = controls;
    let seeks = 0;
    let go = true;
    const jump = () => {
      if (!go) return;
      v.currentTime = Math.random() * (v.duration || 1000);
      seeks++;
      __bench.raf(jump);
    };
    __bench.samples = [];
    __bench.recording = true;
    __bench.raf(jump);
    await new Promise((ok) => setTimeout(ok, ms));
    go = false;
    __bench.recording = false;
    v.controls = true;
    return { samples: __bench.samples, seeks };
  }, [ms, controls]);
  const seeking = await seek(PHASE_MS, true);
  const bare = await seek(PHASE_MS, false);

  console.log(`watch page frame cost: ${LINES} lines, ${words} words, Chromium ${browser.version()}`);
  console.log(`  playing  ${fmt(stats(playing.samples))}${playing.played ? '' : '   (the video did not play)'}`);
  console.log(`  seeking  ${fmt(stats(seeking.samples))}   (${seeking.seeks} seeks)`);
  console.log(`  seeking, player controls hidden  ${fmt(stats(bare.samples))}   (${bare.seeks} seeks)`);
} finally {
  await browser.close();
  server.close();
}
