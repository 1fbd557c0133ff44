// A long transcript on the watch page: the lines at the start are in the page and lit before the rest
// is built, the rest comes in order, and every mark and action works on a line built late. A later
// start builds its own lines first and puts the ones before it in above without losing the lit line.
import { describe, expect, inject, test } from 'vitest';
import type { Page } from 'playwright-core';
import type { CaptionLine } from '$lib/bridge/types';
import { useBrowser } from '../support/browser';
import { calls, useStandIn } from '../support/stand-in-bridge';

const session = useBrowser({ viewport: { width: 1100, height: 760 }, closePages: true });

const ID = 'LongTr4nscr';
const COUNT = 3000;
const VOCAB = ['the', 'market', 'opens', 'early', 'and', 'cats', 'sleep', 'all', 'day'];

/** COUNT one-second lines from 0 ms, 6 to 9 words each; a line's last word ends with a full stop. */
function transcript(): CaptionLine[] {
  return Array.from({ length: COUNT }, (_, i) => {
    const n = 6 + (i % 4);
    const words = Array.from({ length: n }, (_, j) => ({
      text: VOCAB[(i + j) % VOCAB.length] + (j === n - 1 ? '.' : ''),
      startMs: i * 1000 + j * 100,
      endMs: i * 1000 + j * 100 + 100
    }));
    return { startMs: i * 1000, endMs: i * 1000 + n * 100, text: words.map((w) => w.text).join(' '), words };
  });
}

/**
 * Logs, from before the page's scripts run, how many lines were in the page when a line first became
 * current, and when the page first held a line at all.
 */
function logFirstLit() {
  const log = { linesWhenLit: -1, litLine: -1 };
  (window as any).__first = log;
  new MutationObserver(() => {
    if (log.litLine >= 0) return;
    const cur = document.querySelector<HTMLElement>('.transcript .line.cur');
    if (!cur) return;
    log.litLine = Number(cur.dataset.i);
    log.linesWhenLit = document.querySelectorAll('.transcript .line').length;
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
}

/** The lines' indexes in page order and each line's word indexes, checked in the page. */
const shape = (page: Page) =>
  page.evaluate(() => {
    const lines = [...document.querySelectorAll<HTMLElement>('.transcript .line')];
    const inOrder = lines.every((l, k) => l.dataset.i === String(k));
    const wordsInOrder = lines.every((l) => [...l.querySelectorAll<HTMLElement>('.w')].every((w, j) => w.dataset.j === String(j)));
    return { count: lines.length, inOrder, wordsInOrder, words: document.querySelectorAll('.transcript .w').length };
  });

async function openLong(): Promise<Page> {
  const page = await session.context.newPage();
  await page.addInitScript(logFirstLit);
  await useStandIn(page, {
    library: [],
    watch: { video: '', lines: transcript(), flags: [2, 2950] },
    ielts_of: ['market'],
    pack_state: 'ready',
    lookup: null,
    flag_line: null,
    unflag: null
  });
  await page.goto(`${inject('origin')}/watch?id=${ID}`);
  await page.waitForFunction((n) => document.querySelectorAll('.transcript .line').length === n, COUNT, { timeout: 60000 });
  return page;
}

describe('a long transcript', () => {
  test('lights its first line while only the first lines are in, then holds every line and word in order', async () => {
    const page = await openLong();
    const first = await page.evaluate(() => (window as any).__first);
    expect(first.litLine).toBe(0);
    expect(first.linesWhenLit).toBeGreaterThan(10);
    expect(first.linesWhenLit).toBeLessThan(COUNT);
    const words = transcript().reduce((sum, l) => sum + l.words.length, 0);
    expect(await shape(page)).toEqual({ count: COUNT, inOrder: true, wordsInOrder: true, words });
    expect(await page.locator('.line.cur').count()).toBe(1);
  });

  test('a line built late carries its flag, its IELTS words, and takes an unflag, a pick and the pop-up', async () => {
    const page = await openLong();
    const far = page.locator('.line[data-i="2950"]');
    expect(await far.getAttribute('class')).toContain('flagged');
    expect(await page.locator('.line.flagged').evaluateAll((ls) => ls.map((l) => (l as HTMLElement).dataset.i))).toEqual(['2', '2950']);
    // Every "market" is marked once the IELTS answer is in, the late lines' too.
    await page.waitForFunction(() => {
      const words = [...document.querySelectorAll('.transcript .w')].filter((w) => w.textContent?.replace('.', '') === 'market');
      return words.length > 0 && words.every((w) => w.classList.contains('ielts'));
    });
    expect(await page.locator('.w.ielts').evaluateAll((ws) => ws.every((w) => w.textContent?.startsWith('market')))).toBe(true);

    await far.locator('.mark button').click();
    await expect.poll(() => far.getAttribute('class')).not.toContain('flagged');
    expect(await far.locator('.mark button').count()).toBe(0);
    expect((await calls(page)).filter((c) => c.type === 'invoke' && c.command === 'unflag')).toEqual([
      { type: 'invoke', command: 'unflag', args: { id: ID, line: 2950 } }
    ]);

    // The video never plays here (there is none), so the page stays paused and hover reports words.
    const late = page.locator('.line[data-i="2990"] .w[data-j="1"]');
    await late.scrollIntoViewIfNeeded();
    await late.hover();
    await page.locator('.word-popup').waitFor();
    await page.keyboard.press('s');
    await expect.poll(() => late.getAttribute('class')).toContain('picked');
    const form = (await late.textContent())!.replace('.', '');
    // Every occurrence of the word in that line is picked, and no word elsewhere.
    const picked = await page.locator('.w.picked').evaluateAll((ws) =>
      ws.map((w) => `${(w.closest('.line') as HTMLElement).dataset.i}:${w.textContent?.replace('.', '')}`)
    );
    expect(new Set(picked)).toEqual(new Set([`2990:${form}`]));
    expect(await page.locator('.line[data-i="2990"]').getAttribute('class')).toContain('has-picks');
    await expect.poll(() => page.locator('.line[data-i="2990"]').getAttribute('class')).toContain('flagged');
    await page.evaluate(() => localStorage.clear());
  });

  test('shows a line at 55% and the current and flagged lines at full, each without an opacity of its own', async () => {
    const page = await openLong();
    await page.waitForFunction(() => document.querySelector('.line[data-i="2950"] .w.ielts'));
    // The alpha of a computed colour, in whichever notation the engine gives it.
    const shown = (line: number) =>
      page.evaluate((i) => {
        const alpha = (c: string) => Number(/[/,]\s*([\d.]+)\)$/.exec(c)?.[1] ?? (c.startsWith('rgba') ? NaN : 1));
        const el = document.querySelector<HTMLElement>(`.line[data-i="${i}"]`)!;
        return {
          opacity: getComputedStyle(el).opacity,
          text: alpha(getComputedStyle(el.querySelector('.text')!).color),
          ielts: alpha(getComputedStyle(el.querySelector('.w.ielts')!).borderBottomColor)
        };
      }, line);
    const cases: [string, number, number][] = [
      ['a line away from the current one', 1, 0.55],
      ['the current line', 0, 1],
      ['a flagged line', 2950, 1]
    ];
    for (const [name, line, alpha] of cases) {
      const seen = await shown(line);
      expect(seen.opacity, name).toBe('1');
      expect(seen.text, name).toBeCloseTo(alpha, 2);
      expect(seen.ielts, name).toBeCloseTo(alpha, 2);
    }
  });

  test('a click on a line built late seeks to it and makes it the one current line', async () => {
    const page = await openLong();
    const late = page.locator('.line[data-i="2500"] .text');
    await late.scrollIntoViewIfNeeded();
    await late.click();
    await expect.poll(() => page.locator('.line.cur').evaluateAll((ls) => ls.map((l) => (l as HTMLElement).dataset.i))).toEqual(['2500']);
    expect(await page.locator('.line[data-i="2500"] .w.lit').textContent()).toBe(transcript()[2500].words[0].text);
  });
});

describe('the words of a line', () => {
  test('each is its caption word as text, markup, entities and characters the HTML parser would change included', async () => {
    const words = ['<img src=x onerror="window.__ran=1">', 'a&amp;b', 'x<y>z', '"quoted"', "it's", 'nul\u0000here', 'cr\rhere', '&lt;', '<script>window.__ran=2</script>'];
    const line = (start: number, texts: string[]): CaptionLine => ({
      startMs: start,
      endMs: start + texts.length * 100,
      text: texts.join(' '),
      words: texts.map((text, j) => ({ text, startMs: start + j * 100, endMs: start + j * 100 + 100 }))
    });
    const page = await session.context.newPage();
    await useStandIn(page, {
      library: [],
      watch: { video: '', lines: [line(0, ['plain', 'words']), line(1000, words)], flags: [] },
      ielts_of: [],
      pack_state: 'ready',
      lookup: null
    });
    await page.goto(`${inject('origin')}/watch?id=${ID}`);
    await page.waitForFunction(() => document.querySelectorAll('.transcript .line').length === 2);
    const seen = await page.evaluate(() => ({
      words: [...document.querySelectorAll('.line[data-i="1"] .w')].map((w) => w.textContent),
      places: [...document.querySelectorAll<HTMLElement>('.line[data-i="1"] .w')].map((w) => w.dataset.j),
      elements: document.querySelector('.line[data-i="1"] .text')!.querySelectorAll('*').length,
      text: document.querySelector<HTMLElement>('.line[data-i="1"] .text')!.textContent,
      ran: (window as any).__ran ?? null
    }));
    expect(seen).toEqual({
      words,
      places: words.map((_, j) => String(j)),
      elements: words.length,
      text: words.map((w) => `${w} `).join(''),
      ran: null
    });
  });
});

describe('a later start in preview mode', () => {
  test('builds its own line first, then puts the lines before it in above, and the lit line stays in view', async () => {
    const page = await session.context.newPage();
    await page.addInitScript(logFirstLit);
    await page.goto(`${inject('origin')}/watch?t=70`);
    await page.waitForFunction(() => document.querySelectorAll('.transcript .line').length === 40);
    await page.keyboard.press(' ');
    const first = await page.evaluate(() => (window as any).__first);
    expect(first.litLine).toBeGreaterThan(20);
    expect(first.linesWhenLit).toBeLessThan(40);
    expect(await shape(page)).toMatchObject({ count: 40, inOrder: true, wordsInOrder: true });
    // The current line is on screen inside the transcript panel (once a scroll under way has ended).
    const inView = () =>
      page.evaluate(() => {
        const t = document.querySelector('.transcript')!.getBoundingClientRect();
        const cur = document.querySelector('.transcript .line.cur')!.getBoundingClientRect();
        return cur.top >= t.top && cur.bottom <= t.bottom;
      });
    await expect.poll(inView, { timeout: 10000 }).toBe(true);
  });
});
