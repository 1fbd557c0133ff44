// Every page, overlay and opened state at the smallest window, the opening size and a large screen:
// every control and line of text lies inside the window and inside the boxes that hold it, what a
// state opens is in view, nothing drawn overlaps the companion, and a screenshot of each is kept in
// test-results/ to look at.
import { describe, expect, inject, test } from 'vitest';
import type { Page } from 'playwright-core';
import { cutOff } from '../support/bounds';
import { shoot, useBrowser } from '../support/browser';
import { useStandIn, type Answers } from '../support/stand-in-bridge';
import { playToTheEnd } from '../support/watch';

const session = useBrowser();

const SIZES = [
  [640, 480],
  [960, 680],
  [1920, 1080]
] as const;

interface Screen {
  name: string;
  path: string;
  answers?: Answers;
  /** Waits until the screen shows what it is about. */
  ready: (page: Page) => Promise<unknown>;
  /** What the state has opened, to be wholly in view and not only reachable by scrolling. */
  opened?: string[];
}

/** The one caption line of the stand-in videos. */
const ONE_LINE = {
  startMs: 1000,
  endMs: 1900,
  text: 'The market opens.',
  words: [
    { text: 'The', startMs: 1000, endMs: 1300 },
    { text: 'market', startMs: 1300, endMs: 1600 },
    { text: 'opens.', startMs: 1600, endMs: 1900 }
  ]
};

const LONG_DETAILS = 'Parlova 0.1.0 · yt-dlp 2024.08.06\n' + 'ERROR: a long line of details that wraps. '.repeat(12);

const SCREENS: Screen[] = [
  { name: 'shelf', path: '/', ready: (page) => page.locator('.shelf-page .bubble').waitFor() },
  {
    name: 'shelf-failed',
    path: '/?state=failed',
    ready: async (page) => {
      await page.locator('.failure summary').click();
      await page.locator('.failure pre').waitFor();
    },
    opened: ['.failure summary', '.failure pre']
  },
  {
    name: 'shelf-failed-long',
    path: '/',
    answers: { library: [], downloading: false, download: { reject: LONG_DETAILS } },
    ready: async (page) => {
      await page.locator('form.link input').fill('https://youtu.be/Qm7cT2wLp4s');
      await page.locator('button.fetch').click();
      await page.locator('.failure summary').click();
      await page.locator('.failure pre').waitFor();
    },
    opened: ['.failure summary', '.failure pre']
  },
  { name: 'shelf-update', path: '/?state=update', ready: (page) => page.locator('button.update').waitFor() },
  {
    name: 'watch',
    path: '/watch?t=20.5',
    ready: async (page) => {
      await page.locator('.transcript .line.cur').waitFor();
      await page.keyboard.press(' ');
      await page.keyboard.press('f');
      await page.locator('.companion .bubble').waitFor();
    }
  },
  {
    name: 'watch-popup',
    path: '/watch?t=40',
    ready: async (page) => {
      await page.locator('.transcript .line').first().waitFor();
      await page.keyboard.press(' ');
      // A word of the sample glossary with a translation over two lines: the pop-up at its tallest.
      await page.locator('.line[data-i="16"] .w').filter({ hasText: /^territory$/ }).hover();
      await page.waitForFunction(() => document.querySelector('.word-popup p:not(.loading)'));
    },
    opened: ['.word-popup']
  },
  { name: 'watch-end', path: '/watch?t=60', ready: (page) => playToTheEnd(page, false), opened: ['.overlay'] },
  { name: 'watch-end-sort', path: '/watch?t=60', ready: (page) => playToTheEnd(page, true), opened: ['.overlay'] },
  {
    name: 'watch-video-failed',
    path: '/watch?id=aBcD3fG_1-z',
    answers: { library: [], watch: { video: '/no/such/video.mp4', flags: [], lines: [ONE_LINE] }, ielts_of: [] },
    ready: (page) => page.locator('.overlay', { hasText: "This video file won't play." }).waitFor(),
    opened: ['.overlay']
  },
  {
    name: 'watch-failed',
    path: '/watch?id=aBcD3fG_1-z',
    answers: { library: [], watch: { reject: LONG_DETAILS } },
    ready: async (page) => {
      await page.locator('.failed summary').click();
      await page.locator('.failed pre').waitFor();
    },
    opened: ['.failed summary', '.failed pre']
  },
  { name: 'sort', path: '/watch?state=sort', ready: (page) => page.locator('section.sort .card').first().waitFor() },
  {
    name: 'sort-sent',
    path: '/watch?state=sent',
    ready: async (page) => {
      await page.locator('.sort .wrong summary').click();
      await page.locator('.sort .failure').waitFor();
    },
    opened: ['.sort .wrong summary', '.sort .failure']
  },
  {
    name: 'sort-long-result',
    path: '/watch?id=aBcD3fG_1-z',
    answers: {
      library: [],
      watch: { video: '', flags: [0], lines: [ONE_LINE] },
      ielts_of: [],
      pack_state: 'ready',
      anki_state: 'ready',
      send_cards: {
        sent: 0,
        failed: [0, 1, 2].map((index) => ({
          index,
          word: ['The', 'market', 'opens'][index],
          reason: 'ffmpeg could not cut the clip: ' + 'a reason long enough to wrap over more than one line. '.repeat(3)
        }))
      }
    },
    ready: async (page) => {
      await page.locator('.transcript .line').first().waitFor();
      await page.locator('.hb.sort').click();
      for (const i of [0, 1, 2]) await page.locator('.sort .tok').nth(i).click();
      await page.locator('.sort .send').click();
      await page.locator('.sort .wrong summary').click();
      await page.locator('.sort .failure').first().waitFor();
    },
    opened: ['.sort .wrong summary']
  },
  {
    name: 'sort-send-failed',
    path: '/watch?id=aBcD3fG_1-z',
    answers: {
      library: [],
      watch: { video: '', flags: [0], lines: [ONE_LINE] },
      ielts_of: [],
      pack_state: 'ready',
      anki_state: 'ready',
      send_cards: { reject: LONG_DETAILS + LONG_DETAILS }
    },
    ready: async (page) => {
      await page.locator('.transcript .line').first().waitFor();
      await page.locator('.hb.sort').click();
      await page.locator('.sort .tok').nth(1).click();
      await page.locator('.sort .send').click();
      await page.locator('.sort .wrong summary').click();
      await page.locator('.sort .wrong pre').waitFor();
    },
    opened: ['.sort .wrong summary']
  },
  {
    name: 'sort-popup',
    path: '/watch?state=sort',
    ready: async (page) => {
      await page.locator('section.sort .tok[data-word="Mango"]').hover();
      await page.waitForFunction(() => document.querySelector('.word-popup p:not(.loading)'));
    },
    opened: ['.word-popup']
  },
  { name: 'error', path: '/nowhere/at/all', ready: (page) => page.locator('.error .panel').waitFor() }
];

type Box = { name: string; left: number; top: number; right: number; bottom: number };

/**
 * The boxes of what must be read whole: bubbles with their tails, messages, panels, the header. Of a
 * box inside one that scrolls, the part in that box's view.
 */
const readable = (page: Page) =>
  page.evaluate(() => {
    const boxes: Box[] = [];
    const selector = '.bubble, .bubble .tail, .overlay p, .overlay button, .panel, header button, .brand, .update, .failure, .sort footer';
    for (const el of document.querySelectorAll<HTMLElement>(selector)) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      const box = { name: el.className || el.tagName, left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      for (let up = el.parentElement; up; up = up.parentElement) {
        const style = getComputedStyle(up);
        if (![style.overflowX, style.overflowY].some((o) => o === 'auto' || o === 'scroll')) continue;
        const v = up.getBoundingClientRect();
        const left = v.left + up.clientLeft;
        const top = v.top + up.clientTop;
        box.left = Math.max(box.left, left);
        box.top = Math.max(box.top, top);
        box.right = Math.min(box.right, left + up.clientWidth);
        box.bottom = Math.min(box.bottom, top + up.clientHeight);
      }
      boxes.push(box);
    }
    return boxes;
  });

/**
 * What covers the companion cat of the top layer (the sort view when open): the title, the bubble,
 * the update button or the header, against the cat's box shrunk by 4 px (the drop shadow).
 */
const overCompanion = (page: Page) =>
  page.evaluate(() => {
    const layer = document.querySelector('section.sort') ?? document;
    const cat = layer.querySelector('.shelf-page .companion, .companion .cat, .cat');
    if (!cat) return [];
    const c = cat.getBoundingClientRect();
    const hit: string[] = [];
    for (const el of layer.querySelectorAll<HTMLElement>('.brand, .bubble, .update, header')) {
      const r = el.getBoundingClientRect();
      if (r.left < c.right - 4 && r.right > c.left + 4 && r.top < c.bottom - 4 && r.bottom > c.top + 4) hit.push(el.className);
    }
    return hit;
  });

// The screens run three at a time (the pages project's concurrency), each in a context of its own; a
// loaded machine gets the time it needs.
describe.concurrent.each(SIZES)('at %i x %i', (width, height) => {
  test.each(SCREENS)(
    '$name: every control and line of text shows whole, and nothing covers the cat',
    async (screen) => {
      const context = await session.browser.newContext({ viewport: { width, height } });
      try {
        const page = await context.newPage();
        if (screen.answers) await useStandIn(page, screen.answers);
        await page.goto(`${inject('origin')}${screen.path}`);
        await screen.ready(page);
        // The bubble's pop-in and the cat's hop are short animations; measure where they come to rest.
        await page.evaluate(() =>
          Promise.all(
            document
              .getAnimations()
              .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
              .map((a) => a.finished.catch(() => {}))
          )
        );
        await shoot(page, `size-${screen.name}-${width}x${height}`);
        const outside = (await readable(page)).filter(
          (b) => b.left < 0 || b.top < 0 || b.right > width + 0.5 || b.bottom > height + 0.5
        );
        expect(outside).toEqual([]);
        expect(await cutOff(page, screen.opened)).toEqual([]);
        expect(await overCompanion(page)).toEqual([]);
      } finally {
        await context.close();
      }
    },
    60000
  );
});
