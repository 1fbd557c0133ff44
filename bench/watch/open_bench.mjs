// Opening a long video and playing it: for transcripts of several lengths, the time from the click on
// the video's tile to the first frame painted with a lit line, the longest frame and the longest task
// (where the engine does not report tasks, the longest time without any of the probe's callbacks) before that and while
// the rest of the transcript is built, and the frames drawn in a few seconds of playing; each beside
// a minimal page that builds the same lines and words in one pass and only moves a highlight, in the
// same window. Run in the program's own window (WebKitGTK, through
// WebKitWebDriver, over a library made for the run) and in headless Chromium (the built UI with a
// stand-in bridge answering the same shape). It prints figures and ratios; it asserts nothing.
//
//   node bench/watch/open_bench.mjs [line counts=200,2000,20000] [seconds of playing=5] [engines=webkit,chromium]
// PARLOVA_APP names the program (default build/default/parlova), PARLOVA_UI_BUILD the UI build for Chromium,
// PARLOVA_PACK the dictionary pack the program's library is given (default the ECDICT pack the build
// makes, build/default/ecdict/en-zh.sqlite), so that its words get their IELTS marks as a learner's do.
// BENCH_STDERR=1 passes the program's standard error through (with JSC_logGC=1, its web view's
// collections).
import { spawn, spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { createServer as createNetServer } from 'node:net';
import { createRequire } from 'node:module';
import { copyFileSync, createReadStream, existsSync, linkSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { extname, join, normalize, resolve } from 'node:path';
import { tmpdir } from 'node:os';
import { countFrames, installProbe, minimalPage, probeFigures } from './pages.mjs';

const repo = resolve(import.meta.dirname, '../..');
const ui = join(repo, 'ui');
const build = resolve(process.env.PARLOVA_UI_BUILD ?? join(ui, 'build'));
const APP = resolve(process.env.PARLOVA_APP ?? join(repo, 'build/default/parlova'));
const DRIVER = '/usr/bin/WebKitWebDriver';
const PACK = resolve(process.env.PARLOVA_PACK ?? join(repo, 'build/default/ecdict/en-zh.sqlite'));
const { chromium } = createRequire(join(ui, 'package.json'))('playwright-core');

const COUNTS = (process.argv[2] ?? '200,2000,20000').split(',').map(Number);
const PLAY_MS = Number(process.argv[3] ?? 5) * 1000;
const ENGINES = (process.argv[4] ?? 'webkit,chromium').split(',');
const LINE_MS = 1000;
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
const idOf = (n) => `wAtchB${String(n).padStart(5, '0')}`;

// A transcript of n one-second lines from 0 ms, 6 to 10 words each, evenly timed: the first line is
// current as soon as the page shows it.
const VOCAB = 'the market opens early and cats sleep all day while people walk along quiet streets'.split(' ');
function transcript(n) {
  const lines = [];
  for (let i = 0; i < n; i++) {
    const count = 6 + (i % 5);
    const startMs = i * LINE_MS;
    const step = Math.floor((LINE_MS - 100) / count);
    const words = [];
    for (let j = 0; j < count; j++) {
      const text = VOCAB[(i * 7 + j) % VOCAB.length] + (j === count - 1 ? '.' : '');
      words.push({ text, startMs: startMs + j * step, endMs: startMs + (j + 1) * step });
    }
    lines.push({ text: words.map((w) => w.text).join(' '), startMs, endMs: startMs + count * step, words });
  }
  return lines;
}

/** The same transcript as the json3 track the program reads. */
const json3 = (lines) =>
  JSON.stringify({
    wireMagic: 'pb3',
    events: lines.map((l) => ({
      tStartMs: l.startMs,
      dDurationMs: l.endMs - l.startMs,
      wWinId: 1,
      segs: l.words.map((w, j) => (j ? { utf8: ` ${w.text}`, tOffsetMs: w.startMs - l.startMs } : { utf8: w.text }))
    }))
  });

// The videos: grey frames as long as the longest transcript, made once and kept in the temp folder.
const cache = join(tmpdir(), 'parlova-bench-watch');
mkdirSync(cache, { recursive: true });
// Long enough to play from the start for as long as a run plays; the transcript may run on past it.
const seconds = Math.min(Math.ceil((Math.max(...COUNTS) * LINE_MS) / 1000), 1200) + 5;
function video(kind) {
  const file = join(cache, `grey-${seconds}s.${kind}`);
  if (existsSync(file)) return file;
  const codec =
    kind === 'mp4'
      ? ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '10', '-movflags', '+faststart']
      : ['-c:v', 'libvpx', '-b:v', '20k', '-g', '10'];
  const made = spawnSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', `color=c=gray:s=64x36:r=2:d=${seconds}`, ...codec, file], {
    stdio: 'inherit'
  });
  if (made.status !== 0) process.exit(1);
  return file;
}

const source = (fn) => `(${fn.toString()})`;
const figures = {};
const record = (engine, n, page, key, value) => {
  (((figures[engine] ??= {})[n] ??= { app: {}, minimal: {} })[page][key] = value);
  console.log(`${engine} ${n} lines, ${page === 'app' ? 'program' : 'minimal page'}, ${key}: ${JSON.stringify(value)}`);
};
const NOT_PLAYING = { frames: 0, long: 0, playing: false };
/** The line count of the first video opened in the program's window. */
let first = null;

// ---- WebKitGTK: the program's own window --------------------------------------------------------

async function freePort() {
  return new Promise((ok, fail) => {
    const probe = createNetServer();
    probe.once('error', fail);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => ok(port));
    });
  });
}

async function startProgram(home) {
  const port = await freePort();
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    // The caches are kept from run to run, as a learner's machine keeps them: in a new one, the
    // media framework scans its plugins and the GL driver compiles its shaders on the first video.
    XDG_CACHE_HOME: join(cache, 'xdg-cache'),
    https_proxy: 'http://127.0.0.1:9',
    HTTPS_PROXY: 'http://127.0.0.1:9',
    no_proxy: '127.0.0.1,localhost'
  };
  const command = process.env.DISPLAY ? [DRIVER, `--port=${port}`] : ['xvfb-run', '-a', '-s', '-screen 0 1280x1024x24', DRIVER, `--port=${port}`];
  const driver = spawn(command[0], command.slice(1), { env, detached: true, stdio: process.env.BENCH_STDERR ? ['ignore', 'ignore', 'inherit'] : 'ignore' });
  const base = `http://127.0.0.1:${port}`;
  const send = async (method, path, body) => {
    const response = await fetch(`${base}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(180000)
    });
    const json = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  };
  for (let i = 0; ; i++) {
    try {
      await send('GET', '/status');
      break;
    } catch (error) {
      if (i > 100) throw error;
      await sleep(100);
    }
  }
  const { sessionId } = await send('POST', '/session', { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: APP, args: [] } } } });
  const s = `/session/${sessionId}`;
  const run = (script, ...args) => send('POST', `${s}/execute/sync`, { script, args });
  return {
    run,
    call: (fn, ...args) => run(`return ${source(fn)}(...arguments)`, ...args),
    async until(script, ms = 120000) {
      const end = Date.now() + ms;
      for (;;) {
        try {
          const value = await run(script);
          if (value) return value;
        } catch {
          // The page is loading.
        }
        if (Date.now() > end) throw new Error(`timed out waiting for: ${script}`);
        await sleep(50);
      }
    },
    navigate: (url) => send('POST', `${s}/url`, { url }),
    async click(selector) {
      const element = await send('POST', `${s}/element`, { using: 'css selector', value: selector });
      await send('POST', `${s}/element/${Object.values(element)[0]}/click`, {});
    },
    async quit() {
      try {
        await send('DELETE', s);
      } finally {
        try {
          process.kill(-driver.pid, 'SIGTERM');
        } catch {
          // Gone already.
        }
      }
    }
  };
}

async function webkit() {
  if (!existsSync(APP) || !existsSync(DRIVER)) {
    console.log(`WebKitGTK: skipped (no program at ${APP} or no ${DRIVER})`);
    return;
  }
  const root = mkdtempSync(join(tmpdir(), 'parlova-open-bench-'));
  const home = join(root, 'home');
  const mp4 = video('mp4');
  if (existsSync(PACK)) {
    const { identifier } = JSON.parse(readFileSync(join(repo, 'parlova.conf.json'), 'utf8'));
    const packs = join(home, '.local/share', identifier, 'packs');
    mkdirSync(packs, { recursive: true });
    copyFileSync(PACK, join(packs, 'en-zh.sqlite'));
    console.log(`WebKitGTK: with the dictionary pack ${PACK}, so the words get their IELTS marks`);
  } else console.log(`WebKitGTK: no dictionary pack at ${PACK}, so no word gets an IELTS mark`);
  for (const n of COUNTS) {
    const id = idOf(n);
    const dir = join(home, 'Videos', 'Parlova', id);
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'meta.json'), JSON.stringify({ id, title: `${n} lines`, channel: 'Bench', duration: seconds, url: `https://www.youtube.com/watch?v=${id}` }));
    writeFileSync(join(dir, `${id}.en-orig.json3`), json3(transcript(n)));
    linkSync(mp4, join(dir, `${id}.mp4`));
  }
  const app = await startProgram(home);
  // The program's page: the shelf, then a click on the video's tile.
  const open = async (n) => {
    const id = idOf(n);
    await app.navigate('app://localhost/');
    await app.until(`return document.querySelector('.tile[data-id="${id}"]:not(:disabled)')`);
    await app.call(installProbe, n);
    await app.click(`.tile[data-id="${id}"]`);
    await app.until('const p = window.__probe; return p && p.lit !== null && p.done !== null', 900000);
    await app.run('return new Promise((ok) => setTimeout(ok, 300))');
    return app.call(probeFigures);
  };
  try {
    // The first video opened after the program starts meets a page that has not drawn the watch page
    // yet; the rows below come after it.
    first = COUNTS.includes(2000) ? 2000 : COUNTS[0];
    record('webkit', first, 'app', 'first', await open(first));
    for (const n of COUNTS) {
      const id = idOf(n);
      record('webkit', n, 'app', 'open', await open(n));
      const playing = await app.until(`const v = document.querySelector('video'); return v && !v.paused && v.currentTime > 0.5`, 60000).catch(() => false);
      record('webkit', n, 'app', 'play', playing ? await app.call(countFrames, PLAY_MS) : NOT_PLAYING);

      // The minimal page in the same window, over the same answer.
      await app.navigate('app://localhost/');
      await app.until(`return document.querySelector('.tile[data-id="${id}"]')`);
      await app.call(minimalPage, id);
      await app.call(installProbe, n);
      await app.click('button.open');
      await app.until('const p = window.__probe; return p && p.lit !== null && p.done !== null', 900000);
      await app.run('return new Promise((ok) => setTimeout(ok, 300))');
      record('webkit', n, 'minimal', 'open', await app.call(probeFigures));
      const plays = await app.until(`const v = document.querySelector('video'); return v && !v.paused && v.currentTime > 0.5`, 60000).catch(() => false);
      record('webkit', n, 'minimal', 'play', plays ? await app.call(countFrames, PLAY_MS) : NOT_PLAYING);
    }
  } finally {
    await app.quit();
    rmSync(root, { recursive: true, force: true });
  }
}

// ---- Chromium: the built UI with a stand-in bridge ----------------------------------------------

function standIn({ items, answers, origin }) {
  window.__PARLOVA__ = {
    // The program's bridge hands the page each answer as JSON text.
    invoke: (command, args) => {
      if (command === 'library') return Promise.resolve(items);
      if (command === 'watch') return Promise.resolve(answers[args.id] ? JSON.parse(answers[args.id]) : null);
      if (command === 'pack_state') return Promise.resolve('ready');
      if (command === 'ielts_of') return Promise.resolve(['market', 'quiet']);
      return Promise.resolve(null);
    },
    listen: () => Promise.resolve(1),
    unlisten: () => Promise.resolve(),
    assetUrl: () => `${origin}/media/video.webm`
  };
}

async function chromiumRun() {
  if (!existsSync(join(build, 'index.html'))) {
    console.log(`Chromium: skipped (no UI build at ${build})`);
    return;
  }
  const webm = video('webm');
  const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml', '.json': 'application/json' };
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname));
    if (path === '/media/video.webm') {
      const size = statSync(webm).size;
      const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? '');
      const start = range?.[1] ? Number(range[1]) : 0;
      const end = range?.[2] ? Math.min(Number(range[2]), size - 1) : size - 1;
      res.writeHead(range ? 206 : 200, {
        'content-type': 'video/webm',
        'accept-ranges': 'bytes',
        'content-length': end - start + 1,
        ...(range ? { 'content-range': `bytes ${start}-${end}/${size}` } : {})
      });
      createReadStream(webm, { start, end }).pipe(res);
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
  const browser = await chromium.launch({
    executablePath: process.env.PARLOVA_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run', '--autoplay-policy=no-user-gesture-required']
  });
  try {
    for (const n of COUNTS) {
      const id = idOf(n);
      const items = [{ id, title: `${n} lines`, channel: 'Bench', duration: seconds, url: '', video: true, captions: 'wordTimed', bytes: 1 }];
      const answers = { [id]: JSON.stringify({ lines: transcript(n), flags: [3, 40], video: `/videos/${id}.webm` }) };
      for (const kind of ['app', 'minimal']) {
        const page = await browser.newPage({ viewport: { width: 1100, height: 760 } });
        await page.addInitScript(standIn, { items, answers, origin });
        await page.goto(`${origin}/`);
        await page.locator(`.tile[data-id="${id}"]`).waitFor();
        if (kind === 'minimal') await page.evaluate(minimalPage, id);
        await page.evaluate(installProbe, n);
        await page.click(kind === 'app' ? `.tile[data-id="${id}"]` : 'button.open');
        await page.waitForFunction(() => window.__probe.lit !== null && window.__probe.done !== null, null, { timeout: 900000 });
        await page.evaluate(() => new Promise((ok) => setTimeout(ok, 300)));
        record('chromium', n, kind, 'open', await page.evaluate(probeFigures));
        const playing = await page
          .waitForFunction(() => { const v = document.querySelector('video'); return v && !v.paused && v.currentTime > 0.5; }, null, { timeout: 60000 })
          .then(() => true, () => false);
        record('chromium', n, kind, 'play', playing ? await page.evaluate(countFrames, PLAY_MS) : NOT_PLAYING);
        await page.close();
      }
    }
  } finally {
    await browser.close();
    server.close();
  }
}

// ---- the report -----------------------------------------------------------------------------------

const ms = (v) => (v === null || v === undefined || Number.isNaN(v) ? '   -' : `${Math.round(v)}`.padStart(6));
const ratio = (a, b) => (b > 0 ? `${(a / b).toFixed(2)}x` : '-');
function report(engine, title) {
  const rows = figures[engine];
  if (!rows) return;
  console.log(`\n${title}`);
  console.log('  lines   | click->lit ms (min.) ratio | longest frame ms before lit / while the rest builds (min.) | longest task ms before / while (min.) | all lines in ms (min.)');
  for (const n of COUNTS) {
    const { app, minimal } = rows[n];
    const a = app.open, m = minimal.open;
    console.log(
      `  ${String(n).padStart(6)}  | ${ms(a.lit)} (${ms(m.lit)}) ${ratio(a.lit, m.lit).padStart(6)} | ${ms(a.frameBeforeLit)} / ${ms(a.frameAfterLit)}  (${ms(m.frameBeforeLit)} / ${ms(m.frameAfterLit)})` +
        `  | ${ms(a.taskBeforeLit)} / ${ms(a.taskAfterLit)}  (${ms(m.taskBeforeLit)} / ${ms(m.taskAfterLit)}) | ${ms(a.done)} (${ms(m.done)})`
    );
  }
  console.log(
    `  click->lit as the earlier probe counted it (the task after the next frame), program (min.): ` +
      COUNTS.map((n) => `${n} lines ${ms(rows[n].app.open.litNextFrame).trim()} (${ms(rows[n].minimal.open.litNextFrame).trim()})`).join(', ')
  );
  const f = first !== null && rows[first]?.app.first;
  if (f)
    console.log(
      `  the first video after the program starts (${first} lines): click->lit ${ms(f.lit)} ms, longest frame before lit / while the rest builds ${ms(f.frameBeforeLit)} / ${ms(f.frameAfterLit)} ms, longest task ${ms(f.taskBeforeLit)} / ${ms(f.taskAfterLit)} ms, all lines in ${ms(f.done)} ms`
    );
  console.log(`  a longest task of 0: none over ${engine === 'chromium' ? 50 : 30} ms`);
  console.log(`  playing, frames in ${PLAY_MS / 1000} s (gaps over 50 ms):`);
  for (const n of COUNTS) {
    const { app, minimal } = rows[n];
    const note = (p) => (p.playing ? '' : ', the video was not playing');
    console.log(
      `  ${String(n).padStart(6)}  | program ${app.play.frames} (${app.play.long}${note(app.play)})  minimal ${minimal.play.frames} (${minimal.play.long}${note(minimal.play)})  ratio ${ratio(app.play.frames, minimal.play.frames)}`
    );
  }
}

if (ENGINES.includes('webkit')) await webkit();
if (ENGINES.includes('chromium')) await chromiumRun();
report('webkit', "WebKitGTK, the program's window (minimal page in brackets)");
report('chromium', 'Chromium, headless, the built UI with a stand-in bridge (minimal page in brackets)');
