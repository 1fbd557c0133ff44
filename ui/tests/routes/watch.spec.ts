import { afterAll, beforeAll, describe, expect, inject, test } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { launch, shoot } from '../support/browser';

let browser: Browser;
let context: BrowserContext;

beforeAll(async () => {
  browser = await launch();
  context = await browser.newContext({ viewport: { width: 1100, height: 760 } });
});
afterAll(async () => {
  await browser?.close();
});

/** Opens the preview watch page, waits for the transcript, and pauses the preview player. */
async function open(query = '', pause = true): Promise<Page> {
  const page = await context.newPage();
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
    await page.keyboard.press('f');
    await page.waitForTimeout(200);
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
    const page = await open('', false);
    const word = page.locator('.line[data-i="11"] .w').last();
    await word.hover();
    await page.keyboard.press('s');
    expect(await page.locator('.w.picked').count()).toBe(0);
    await page.keyboard.press(' ');
    await word.hover({ position: { x: 3, y: 5 } });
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
    const start = await page.locator('.line[data-i="20"] .mark').click().then(() => clock(page));
    expect(start).toMatch(/^0:3\d|^0:4\d/);
    expect(await page.locator('.line[data-i="20"]').getAttribute('class')).toContain('cur');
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

  test('the key strip hides with its close button and stays hidden on the next visit', async () => {
    const page = await open();
    await page.getByLabel('Hide the keys · 隐藏').click();
    expect(await page.locator('.keys').count()).toBe(0);
    const again = await open();
    expect(await again.locator('.keys').count()).toBe(0);
    await again.evaluate(() => localStorage.clear());
  });
});
