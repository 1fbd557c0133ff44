import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, inject, test } from 'vitest';
import type { Page } from 'playwright-core';
import { shoot, useBrowser } from '../support/browser';
import { setAnswer, useStandIn } from '../support/stand-in-bridge';
import { playToTheEnd } from '../support/watch';

const session = useBrowser({ viewport: { width: 1100, height: 760 }, closePages: true });

/** Opens the preview watch page, waits for the transcript, and pauses the preview player. */
async function open(query = '', pause = true): Promise<Page> {
  const page = await session.context.newPage();
  await page.goto(`${inject('origin')}/watch${query}`);
  await page.locator('.transcript .line').first().waitFor();
  if (pause) {
    await page.keyboard.press(' ');
  }
  return page;
}

const clock = (page: Page) => page.locator('.clock').textContent();
const said = (page: Page) => page.locator('.talk .en').textContent({ timeout: 2000 });
const flagCount = (page: Page) => page.locator('.line.flagged').count();

/**
 * Starts a log in the page of the transcript's scroll positions, of wheel turns and key presses, and of
 * each time a line becomes current, all on the page's own clock.
 */
async function recordTranscript(page: Page) {
  await page.evaluate(() => {
    const t = document.querySelector<HTMLElement>('.transcript')!;
    const log = { scrolls: [] as { at: number; top: number }[], wheels: [] as number[], keys: [] as number[], lines: [] as number[] };
    (window as any).__log = log;
    t.addEventListener('scroll', () => log.scrolls.push({ at: performance.now(), top: t.scrollTop }));
    t.addEventListener('wheel', () => log.wheels.push(performance.now()), { capture: true });
    window.addEventListener('keydown', () => log.keys.push(performance.now()), { capture: true });
    new MutationObserver((changes) => {
      for (const c of changes)
        if ((c.target as HTMLElement).classList.contains('cur') && !(c.oldValue ?? '').split(' ').includes('cur'))
          log.lines.push(performance.now());
    }).observe(t, { subtree: true, attributes: true, attributeFilter: ['class'], attributeOldValue: true });
  });
}

type TranscriptLog = { scrolls: { at: number; top: number }[]; wheels: number[]; keys: number[]; lines: number[] };
const transcriptLog = (page: Page) => page.evaluate(() => (window as any).__log as TranscriptLog);

/** Whether the current line's top sits at 34% of the transcript's height (or as near as the scroll range allows). */
const atCurrentLine = (page: Page) =>
  page.evaluate(() => {
    const t = document.querySelector<HTMLElement>('.transcript')!;
    const cur = t.querySelector<HTMLElement>('.line.cur');
    if (!cur) return false;
    const target = Math.max(0, Math.min(t.scrollHeight - t.clientHeight, cur.offsetTop - 0.34 * t.clientHeight));
    return Math.abs(t.scrollTop - target) <= 2;
  });

/** Turns the wheel over the transcript and waits for its scroll to end; gives the resting place and when. */
async function wheelTranscript(page: Page, dy: number): Promise<{ top: number; at: number }> {
  const box = (await page.locator('.transcript').boundingBox())!;
  await page.mouse.move(box.x + box.width - 20, box.y + box.height / 2);
  // The transcript first comes to rest (the same position over three frames), so the end of a
  // scroll still under way is not taken for the end of the wheel's.
  await page.evaluate(
    () =>
      new Promise<void>((ok) => {
        const t = document.querySelector<HTMLElement>('.transcript')!;
        let last = t.scrollTop, still = 0;
        const frame = () => {
          still = t.scrollTop === last ? still + 1 : 0;
          last = t.scrollTop;
          if (still >= 3) ok();
          else requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      }),
  );
  await page.evaluate(() => {
    const t = document.querySelector<HTMLElement>('.transcript')!;
    (window as any).__rest = null;
    const from = t.scrollTop;
    // The end of the scroll the wheel made: one that leaves the transcript where it was is not it.
    const end = () => {
      if (t.scrollTop === from) return;
      (window as any).__rest = { top: t.scrollTop, at: performance.now() };
      t.removeEventListener('scrollend', end);
    };
    t.addEventListener('scrollend', end);
  });
  await page.mouse.wheel(0, dy);
  const rest = await page.waitForFunction(() => (window as any).__rest, null, { timeout: 10000 });
  return (await rest.jsonValue()) as { top: number; at: number };
}

describe('the watch page in preview mode', () => {
  test('shows the sample transcript, plays and lights the current line and word', async () => {
    const page = await open('?t=5', false);
    expect(await page.locator('.line').count()).toBe(40);
    expect(await page.locator('.line .w').count()).toBe(239);
    expect(await page.locator('.title').textContent()).toContain('How cats really spend the night');
    await page.waitForFunction(() => document.querySelector('.clock')?.textContent?.startsWith('0:06'));
    expect(await page.locator('.line.cur').count()).toBe(1);
    expect(await page.locator('.w.lit').count()).toBeLessThanOrEqual(1);
    expect(await page.locator('.line.flagged').getAttribute('data-i')).toBe('2');
    await shoot(page, 'watch-playing');
  });

  test('F before the first line flags nothing and keeps the key strip', async () => {
    const page = await open();
    await page.keyboard.press('ArrowLeft');
    expect(await clock(page)).toMatch(/^0:00/);
    // The frame drawn after the key's release, which follows the page's handling of the press, is the
    // marker: nothing said by then.
    await page.evaluate(() => {
      (window as any).__keyed = false;
      addEventListener('keyup', () => requestAnimationFrame(() => requestAnimationFrame(() => {
        (window as any).__keyed = true;
      })), { once: true, capture: true });
    });
    await page.keyboard.press('f');
    await page.waitForFunction(() => (window as any).__keyed);
    expect(await page.locator('.talk .en').count()).toBe(0);
    expect(await page.locator('.keys').count()).toBe(1);
  });

  test('F early in a line flags the line before; a second F says it is already flagged', async () => {
    const page = await open();
    await page.locator('.line[data-i="6"] .text').click();
    await page.keyboard.press('f');
    expect(await said(page)).toBe("Flagged! I'll keep it for later.");
    expect(await page.locator('.talk .quote').textContent()).toBe('“At ten, Mango walked along the wall.”');
    expect(await page.locator('.line[data-i="5"]').getAttribute('class')).toContain('flagged');
    expect(await page.locator('.keys').count()).toBe(0);
    await page.keyboard.press('f');
    expect(await said(page)).toBe('Already flagged!');
    expect(await page.locator('.badge').textContent()).toBe('⚑ 2');
    await shoot(page, 'watch-flagged');
  });

  test('holding Left seeks once, Left at 3.2 s seeks to 0, and Ctrl+F is left alone', async () => {
    const page = await open('?t=20');
    const before = await clock(page);
    await page.keyboard.down('ArrowLeft');
    await page.keyboard.down('ArrowLeft');
    await page.keyboard.down('ArrowLeft');
    await page.keyboard.up('ArrowLeft');
    expect(before).toMatch(/^0:20/);
    expect(await clock(page)).toMatch(/^0:15/);

    const early = await open('?t=3.2');
    await early.keyboard.press('ArrowLeft');
    expect(await clock(early)).toMatch(/^0:00 /);

    await page.keyboard.press('Control+f');
    expect(await page.locator('.talk .en').count()).toBe(0);
    expect(await flagCount(page)).toBe(1);
  });

  test('S picks the hovered word only while paused, and flags its line', async () => {
    // Line 11 is current by then, so auto-scroll keeps it in view under the pointer.
    const page = await open('?t=22', false);
    const word = page.locator('.line[data-i="11"] .w').last();
    await word.hover();
    await page.keyboard.press('s');
    expect(await page.locator('.w.picked').count()).toBe(0);
    await page.keyboard.press(' ');
    // The pop-up and S follow a word the pointer enters while paused: leave the word, then come back.
    await page.locator('.line[data-i="11"] .w').first().hover();
    await word.hover();
    await page.keyboard.press('s');
    expect(await said(page)).toBe('Saved “curious” for sorting.');
    expect(await word.getAttribute('class')).toContain('picked');
    expect(await page.locator('.line[data-i="11"]').getAttribute('class')).toContain('flagged');
    const stored = await page.evaluate(() => localStorage.getItem('parlova.picks.Qm7cT2wLp4s'));
    expect(JSON.parse(stored!)).toEqual({ '11|curious': { line: 11, word: 'curious', at: 5 } });
    await page.keyboard.press('s');
    expect(await said(page)).toBe('“curious” is already in your list.');
    expect(await page.locator('.hb.sort').count()).toBe(1);
    await shoot(page, 'watch-picked');
    await page.evaluate(() => localStorage.clear());
  });

  test('a click on the empty mark column seeks to the line start; a flag mark unflags', async () => {
    const page = await open();
    await page.locator('.line[data-i="20"] .mark').click();
    // The clock and the current line follow the seek on the player's next frame.
    await expect.poll(() => clock(page)).toMatch(/^0:3\d|^0:4\d/);
    await expect.poll(() => page.locator('.line[data-i="20"]').getAttribute('class')).toContain('cur');
    await page.locator('.line[data-i="2"] .mark button').click();
    expect(await said(page)).toBe('Flag removed.');
    expect(await flagCount(page)).toBe(0);
    expect(await page.locator('.badge').count()).toBe(0);
  });

  test('the end without flags or picks shows the end overlay, and Space plays again from the start', async () => {
    const page = await open('?t=77');
    await page.locator('.line[data-i="2"] .mark button').click();
    await page.keyboard.press(' ');
    await page.locator('.overlay').waitFor({ timeout: 5000 });
    expect(await page.locator('.overlay .big').textContent()).toBe('The end! · 看完啦！');
    expect(await page.locator('.overlay button').allTextContents()).toEqual(['Watch again · 再看一遍', 'Shelf · 书架']);
    await shoot(page, 'watch-end');
    await page.keyboard.press(' ');
    await page.locator('.overlay').waitFor({ state: 'detached' });
    expect(await clock(page)).toMatch(/^0:0[01] /);
  });

  test('the end with a flag offers Sort on the overlay and in the header', async () => {
    const page = await open('?t=77', false);
    await page.locator('.overlay').waitFor({ timeout: 5000 });
    expect(await page.locator('.overlay button').first().textContent()).toBe('Sort · 整理');
    expect(await page.locator('.hb.sort').count()).toBe(1);
  });

  test.each([
    { size: { width: 960, height: 680 }, flagged: true, buttons: ['Sort · 整理', 'Watch again · 再看一遍', 'Shelf · 书架'] },
    { size: { width: 640, height: 480 }, flagged: false, buttons: ['Watch again · 再看一遍', 'Shelf · 书架'] },
    { size: { width: 640, height: 480 }, flagged: true, buttons: ['Sort · 整理', 'Watch again · 再看一遍', 'Shelf · 书架'] }
  ])('at $size.width x $size.height the end screen (Sort offered: $flagged) shows every button whole on the stage', async ({ size, flagged, buttons }) => {
    const context = await session.browser.newContext({ viewport: size });
    const page = await context.newPage();
    await page.goto(`${inject('origin')}/watch?t=60`);
    await playToTheEnd(page, flagged);
    expect(await page.locator('.overlay button').allTextContents()).toEqual(buttons);
    const spill = await page.evaluate(() => {
      const stage = document.querySelector('.stage')!.getBoundingClientRect();
      return [...document.querySelectorAll('.overlay button, .overlay p')]
        .map((b) => ({ text: b.textContent, r: b.getBoundingClientRect() }))
        .filter(({ r }) => r.left < stage.left + 3 || r.right > stage.right - 3 || r.top < stage.top + 3 || r.bottom > stage.bottom - 3)
        .map(({ text }) => text);
    });
    await shoot(page, `watch-end-${size.width}x${size.height}${flagged ? '-sort' : ''}`);
    expect(spill).toEqual([]);
    await context.close();
  });

  test('the key strip hides with its close button and stays hidden on the next visit', async () => {
    const page = await open();
    await page.getByLabel('Hide the keys · 隐藏').click();
    expect(await page.locator('.keys').count()).toBe(0);
    const again = await open();
    expect(await again.locator('.keys').count()).toBe(0);
    await again.evaluate(() => localStorage.clear());
  });

  test('a wheel turn while playing holds auto-scroll for 4 s, then the transcript returns to the current line', async () => {
    const page = await open('?t=20', false);
    await expect.poll(() => atCurrentLine(page), { timeout: 10000 }).toBe(true);
    await recordTranscript(page);
    const rest = await wheelTranscript(page, 700);
    await expect.poll(() => atCurrentLine(page), { timeout: 20000 }).toBe(true);

    const log = await transcriptLog(page);
    const wheel = log.wheels[0];
    // The hold is tested only if the current line moved on while it lasted.
    expect(log.lines.some((at) => at > wheel && at < wheel + 4000)).toBe(true);
    const back = log.scrolls.find((s) => s.at > rest.at && Math.abs(s.top - rest.top) > 2);
    expect(back, 'the transcript scrolled back').toBeDefined();
    expect(back!.at - wheel).toBeGreaterThanOrEqual(4000);
    await shoot(page, 'watch-recentred');
  });

  test('while paused the hold ends without a scroll, and the next line change re-centres at 34%', async () => {
    const page = await open('?t=20');
    await expect.poll(() => atCurrentLine(page), { timeout: 10000 }).toBe(true);
    await recordTranscript(page);
    const rest = await wheelTranscript(page, 700);
    const current = () => page.locator('.line.cur').evaluateAll((l) => l.map((e) => Number((e as HTMLElement).dataset.i)));
    const [before] = await current();

    // A seek inside the hold moves the current line, and only one line is current, but the transcript stays.
    await page.keyboard.press('ArrowRight');
    await expect.poll(current).not.toEqual([before]);
    const after = await current();
    expect(after).toHaveLength(1);
    expect(after[0]).toBeGreaterThan(before);
    await shoot(page, 'watch-wheel-hold');
    // Past the hold and its timer, still paused: the transcript stays where the wheel left it.
    const wheel = (await transcriptLog(page)).wheels[0];
    await page.waitForFunction((w) => performance.now() > w + 4400, wheel, { timeout: 20000 });
    await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
    expect(await page.evaluate(() => document.querySelector('.transcript')!.scrollTop)).toBe(rest.top);

    await page.keyboard.press('ArrowRight');
    await expect.poll(() => atCurrentLine(page), { timeout: 10000 }).toBe(true);
    const log = await transcriptLog(page);
    expect(log.keys[0] - wheel).toBeLessThan(4000);
    const moved = log.scrolls.filter((s) => s.at > rest.at && s.at < log.keys[1] && s.top !== rest.top);
    expect(moved).toEqual([]);
  });

  test('with the sort view open F, Space, the arrows and S do nothing, and Escape only closes it', async () => {
    const page = await open('?state=sort&t=20.5', false);
    const sort = page.locator('section.sort');
    await sort.waitFor();
    const word = page.locator('.sort .cards button[data-word]').first();
    await word.hover();
    const picks = () => page.evaluate(() => localStorage.getItem('parlova.picks.Qm7cT2wLp4s'));
    const shown = async () => ({
      clock: await clock(page),
      badge: await page.locator('.badge').textContent(),
      picks: await picks(),
      current: await page.locator('.line.cur').getAttribute('data-i'),
      bubble: await page.locator('.companion .talk .en').count()
    });
    const start = await shown();
    expect(start.clock).toMatch(/^0:20 /);
    for (const key of ['f', ' ', 'ArrowRight', 'ArrowLeft', 's']) {
      await page.keyboard.press(key);
      expect(await sort.count(), key).toBe(1);
      expect(await shown(), key).toEqual(start);
    }
    await page.keyboard.press('Escape');
    await sort.waitFor({ state: 'detached' });
    // Still paused: the header offers Sort only while the video is paused.
    expect(await page.locator('.hb.sort').count()).toBe(1);
    expect(await shown()).toEqual(start);
    await shoot(page, 'watch-sort-closed');
    await page.evaluate(() => localStorage.clear());
  });
});

describe('the video from one watch page to the next', () => {
  // Twenty seconds of grey frames, without sound, as a file the stand-in's asset addresses serve.
  const GREY = readFileSync(resolve(import.meta.dirname, '../support/media/grey-20s.webm'));
  const PLAYS = ['/videos/first.webm', '/videos/second.webm'];
  const BROKEN = '/videos/broken.webm';
  const item = (id: string, title: string) => ({ id, title, channel: 'Ch', duration: 20, url: '', video: true, captions: 'wordTimed', bytes: 1 });
  const LINE = { startMs: 0, endMs: 19000, text: 'Grey all the way.', words: [{ text: 'Grey', startMs: 0, endMs: 5000 }, { text: 'all', startMs: 5000, endMs: 9000 }, { text: 'the', startMs: 9000, endMs: 13000 }, { text: 'way.', startMs: 13000, endMs: 19000 }] };
  const watchOf = (video: string) => ({ video, lines: [LINE], flags: [] });

  /** The shelf with two videos, the stand-in serving `PLAYS` and refusing anything else, every video played recorded. */
  async function shelfOfTwo(first: string): Promise<Page> {
    const page = await session.context.newPage();
    await page.addInitScript(() => {
      const played = new Set<HTMLMediaElement>();
      (window as any).__played = played;
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function () {
        played.add(this);
        return play.call(this);
      };
    });
    await useStandIn(page, { library: [item('AAAAAAAAAAA', 'First'), item('BBBBBBBBBBB', 'Second')], downloading: false, watch: watchOf(first), ielts_of: [], pack_state: 'ready' });
    await page.route('http://127.0.0.1:1/**', (route) => {
      const path = new URL(route.request().url()).searchParams.get('path') ?? '';
      return PLAYS.includes(path) ? route.fulfill({ status: 200, contentType: 'video/webm', body: GREY }) : route.fulfill({ status: 404, body: '' });
    });
    await page.goto(`${inject('origin')}/`);
    return page;
  }

  /** Waits until the watch page's video plays `path`, or shows that its file won't play. */
  async function shown(page: Page, path: string): Promise<'plays' | "won't play"> {
    const playing = page
      .waitForFunction(
        (p) => {
          const v = document.querySelector<HTMLVideoElement>('.stage video');
          return !!v && !v.paused && v.currentTime > 0.3 && decodeURIComponent(v.currentSrc).includes(p);
        },
        path,
        { timeout: 20000 }
      )
      .then(() => 'plays' as const);
    const failed = page.locator('.overlay', { hasText: "This video file won't play." }).waitFor({ timeout: 20000 }).then(() => "won't play" as const);
    const first = await Promise.race([playing, failed]);
    // Whichever came first, the other must not be there too.
    if (first === 'plays') expect(await page.locator('.overlay').count()).toBe(0);
    else expect(await page.evaluate(() => document.querySelector<HTMLVideoElement>('.stage video')?.paused)).toBe(true);
    return first;
  }

  test.each([
    ['a video that plays, then another', PLAYS[0], PLAYS[1]],
    ["a file that won't play, then one that plays", BROKEN, PLAYS[1]],
    ["a video that plays, then a file that won't play", PLAYS[0], BROKEN]
  ])('%s: each page shows its own, and nothing plays on behind the shelf', async (_case, first, second) => {
    const page = await shelfOfTwo(first);
    await page.locator('.tile[data-id="AAAAAAAAAAA"]').click();
    expect(await shown(page, first)).toBe(PLAYS.includes(first) ? 'plays' : "won't play");

    await page.getByRole('button', { name: '← Shelf · 书架' }).click();
    await page.locator('.shelf-page').waitFor();
    const behind = () => page.evaluate(() => [...((window as any).__played as Set<HTMLVideoElement>)].map((v) => ({ paused: v.paused, inPage: v.isConnected })));
    expect((await behind()).every((v) => v.paused && !v.inPage)).toBe(true);
    // The file is let go soon after, not only paused.
    await page.waitForFunction(() => [...((window as any).__played as Set<HTMLVideoElement>)].every((v) => v.networkState === HTMLMediaElement.NETWORK_EMPTY));

    await setAnswer(page, 'watch', watchOf(second));
    await page.locator('.tile[data-id="BBBBBBBBBBB"]').click();
    expect(await shown(page, second)).toBe(PLAYS.includes(second) ? 'plays' : "won't play");
    expect(await page.locator('.stage video').count()).toBe(1);
  });
});
