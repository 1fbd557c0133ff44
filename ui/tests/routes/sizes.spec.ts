// Every page at the smallest window, the opening size and a large screen: each bubble, message and
// panel lies inside the window, nothing drawn overlaps the companion, and a screenshot of each is
// kept in test-results/ to look at.
import { describe, expect, inject, test } from 'vitest';
import type { Page } from 'playwright-core';
import { shoot, useBrowser } from '../support/browser';
import { useStandIn, type Answers } from '../support/stand-in-bridge';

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
}

const LONG_DETAILS = 'Parlova 0.1.0 · yt-dlp 2024.08.06\n' + 'ERROR: a long line of details that wraps. '.repeat(12);

const SCREENS: Screen[] = [
  { name: 'shelf', path: '/', ready: (page) => page.locator('.shelf-page .bubble').waitFor() },
  {
    name: 'shelf-failed',
    path: '/?state=failed',
    ready: async (page) => {
      await page.locator('.failure summary').click();
      await page.locator('.failure pre').waitFor();
    }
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
    }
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
    name: 'watch-end',
    path: '/watch?t=77',
    ready: async (page) => {
      await page.locator('.transcript .line').first().waitFor();
      await page.keyboard.press(' ');
      await page.locator('.line[data-i="2"] .mark button').click();
      await page.keyboard.press(' ');
      await page.locator('.overlay').waitFor({ timeout: 5000 });
    }
  },
  {
    name: 'watch-failed',
    path: '/watch?id=aBcD3fG_1-z',
    answers: { library: [], watch: { reject: LONG_DETAILS } },
    ready: async (page) => {
      await page.locator('.failed summary').click();
      await page.locator('.failed pre').waitFor();
    }
  },
  { name: 'sort', path: '/watch?state=sort', ready: (page) => page.locator('section.sort .card').first().waitFor() },
  {
    name: 'sort-sent',
    path: '/watch?state=sent',
    ready: async (page) => {
      await page.locator('.sort .wrong summary').click();
      await page.locator('.sort .failure').waitFor();
    }
  },
  {
    name: 'sort-send-failed',
    path: '/watch?id=aBcD3fG_1-z',
    answers: {
      library: [],
      watch: { video: '', flags: [0], lines: [{ startMs: 1000, endMs: 1900, text: 'The market opens.', words: [
        { text: 'The', startMs: 1000, endMs: 1300 }, { text: 'market', startMs: 1300, endMs: 1600 }, { text: 'opens.', startMs: 1600, endMs: 1900 }
      ] }] },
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
    }
  },
  { name: 'error', path: '/nowhere/at/all', ready: (page) => page.locator('.error .panel').waitFor() }
];

type Box = { name: string; left: number; top: number; right: number; bottom: number };

/** The boxes of what must be read whole: bubbles with their tails, messages, panels, the header. */
const readable = (page: Page) =>
  page.evaluate(() => {
    const boxes: Box[] = [];
    const selector = '.bubble, .bubble .tail, .overlay p, .overlay button, .panel, header button, .brand, .update, .failure, .sort footer';
    for (const el of document.querySelectorAll<HTMLElement>(selector)) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      boxes.push({ name: el.className || el.tagName, left: r.left, top: r.top, right: r.right, bottom: r.bottom });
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

describe.each(SIZES)('at %i x %i', (width, height) => {
  test.each(SCREENS)('$name: every bubble and message lies inside the window, and nothing covers the cat', async (screen) => {
    const context = await session.browser.newContext({ viewport: { width, height } });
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
    expect(await overCompanion(page)).toEqual([]);
    await context.close();
  });
});
