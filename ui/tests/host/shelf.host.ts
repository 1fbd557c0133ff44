// The shelf in the real app: WebKitWebDriver drives the built program on a virtual display, with a
// fixture library in a home folder of its own and a yt-dlp stand-in beside a copy of the program.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { SHOTS } from '../support/browser';
import { APP, canRunApp, startApp, type App } from '../support/webdriver';

const root = mkdtempSync(join(tmpdir(), 'parlova-shelf-'));
const home = join(root, 'home');
const bin = join(root, 'bin');
const library = join(home, 'Videos', 'Parlova');
let app: App;

/** One fixture video folder; `age` in seconds makes the listing order known. */
function video(id: string, title: string, age: number, withVideo: boolean) {
  const dir = join(library, id);
  mkdirSync(dir, { recursive: true });
  const meta = { id, title, channel: 'Fixture Channel', duration: 125, url: `https://www.youtube.com/watch?v=${id}` };
  writeFileSync(join(dir, 'meta.json'), JSON.stringify(meta, null, 2));
  if (withVideo) writeFileSync(join(dir, `${id}.mp4`), Buffer.alloc(2048));
  const when = Date.now() / 1000 - age;
  utimesSync(dir, when, when);
}

describe.skipIf(!canRunApp())('the shelf in the real app', () => {
  beforeAll(async () => {
    video('AAAAAAAAAAA', 'Older fixture video', 600, true);
    video('BBBBBBBBBBB', 'Newest fixture, file missing', 60, false);
    mkdirSync(bin, { recursive: true });
    copyFileSync(APP, join(bin, 'parlova'));
    copyFileSync(resolve(import.meta.dirname, 'fixtures/yt-dlp'), join(bin, 'yt-dlp'));
    const { chmodSync } = await import('node:fs');
    chmodSync(join(bin, 'parlova'), 0o755);
    chmodSync(join(bin, 'yt-dlp'), 0o755);
    app = await startApp(join(bin, 'parlova'), home);
    await app.until(`return document.querySelector('.shelf-page .bubble .en')`);
  }, 60000);

  afterAll(async () => {
    await app?.quit();
    rmSync(root, { recursive: true, force: true });
  });

  test('runs in the host, greets the learner and waits in the link box', async () => {
    expect(await app.run('return !!window.__PARLOVA__')).toBe(true);
    expect(await app.run(`return document.querySelector('.bubble .en').textContent`)).toBe(
      "Hi! Paste a YouTube link and I'll fetch it."
    );
    expect(await app.until(`return document.activeElement?.matches('form.link input')`)).toBe(true);
    expect(await app.run(`return document.querySelector('.bubble .zh').lang`)).toBe('zh-Hans');
    await app.screenshot(join(SHOTS, 'app-shelf.png'));
  });

  test('lists the fixture library, newest first, with the fileless entry disabled', async () => {
    await app.until(`return document.querySelectorAll('.tile').length === 2`);
    const tiles = await app.run<{ title: string; disabled: boolean }[]>(
      `return [...document.querySelectorAll('.tile')].map((t) => ({ title: t.querySelector('.title').textContent, disabled: t.disabled }))`
    );
    expect(tiles).toEqual([
      { title: 'Newest fixture, file missing', disabled: true },
      { title: 'Older fixture video', disabled: false }
    ]);
    await app.screenshot(join(SHOTS, 'app-shelf-library.png'));
  });

  test('fetches a video with the yt-dlp stand-in through its stages to the marked new tile, the cursor back in the link box', async () => {
    await app.until(`return document.querySelector('form.link input')`);
    await app.run(`
      const input = document.querySelector('form.link input');
      input.value = 'https://www.youtube.com/watch?v=CCCCCCCCCCC';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      document.querySelector('button.fetch').click();`);
    const seen = new Set<string>();
    let shot = false;
    const end = Date.now() + 60000;
    for (;;) {
      const said = await app.run<string>(`return document.querySelector('.bubble .en').textContent`);
      seen.add(said);
      if (!shot && / [1-9]\d*%$/.test(said)) {
        shot = true;
        await app.screenshot(join(SHOTS, 'app-shelf-downloading.png'));
      }
      if (said.startsWith('Got it!') || said.startsWith('Something') || said.startsWith('That one') || Date.now() > end) break;
      await new Promise((ok) => setTimeout(ok, 100));
    }
    const running = [...seen].filter((s) => s.startsWith('On it!'));
    expect(running.some((s) => s.startsWith('On it! Downloading the video…'))).toBe(true);
    expect(running.some((s) => / [1-9]\d*%$/.test(s))).toBe(true);
    expect([...seen].at(-1)).toBe("Got it! It's on the shelf.");
    await app.until(`return document.querySelector('.tile.fresh')`);
    expect(await app.run(`return document.querySelector('.tile.fresh .title').textContent`)).toBe('Fresh from the stand-in');
    // The link box is back with the cursor in it, ready for the next link.
    expect(await app.until(`return document.activeElement?.matches('form.link input')`)).toBe(true);
    await app.screenshot(join(SHOTS, 'app-shelf-fetched.png'));
  }, 90000);
});
