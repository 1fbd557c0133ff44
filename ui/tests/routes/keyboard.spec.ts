// The pages for a learner on the keyboard and in Chinese: the sort view holds focus as a dialog, every
// control shows a clear ring when focused, the shelf opens ready for a paste, and the Chinese halves
// are drawn with the Simplified Chinese face.
import { describe, expect, inject, test } from 'vitest';
import type { Page } from 'playwright-core';
import { shoot, useBrowser } from '../support/browser';

const session = useBrowser({ viewport: { width: 960, height: 680 }, closePages: true });

async function open(path: string): Promise<Page> {
  const page = await session.context.newPage();
  await page.goto(`${inject('origin')}${path}`);
  return page;
}

/** What has focus: its tag and class, whether it lies in the sort view, and its ring. */
const focused = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body) return null;
    const style = getComputedStyle(el);
    return {
      what: `${el.tagName.toLowerCase()}.${el.className.split(' ')[0]}`,
      text: el.textContent?.trim().slice(0, 30) ?? '',
      inSort: !!el.closest('section.sort'),
      ring: `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor}`
    };
  });

const INK_RING = 'solid 3px rgb(46, 36, 39)';
const CREAM_RING = 'solid 3px rgb(253, 246, 232)';

/** Presses Tab (or Shift+Tab) `n` times and gives what had focus after each press. */
async function tabThrough(page: Page, n: number, key = 'Tab') {
  const seen = [];
  for (let i = 0; i < n; i++) {
    await page.keyboard.press(key);
    seen.push(await focused(page));
  }
  return seen;
}

describe('the sort view as a dialog', () => {
  test('opened from the Sort button it takes focus, Tab and Shift+Tab stay inside, and closing gives focus back', async () => {
    const page = await open('/watch');
    await page.locator('.transcript .line').first().waitFor();
    await page.keyboard.press(' ');
    const sortButton = page.locator('header .hb.sort');
    await sortButton.focus();
    await page.keyboard.press('Enter');

    const dialog = page.locator('section.sort');
    await dialog.waitFor();
    expect(await dialog.getAttribute('role')).toBe('dialog');
    expect(await dialog.getAttribute('aria-modal')).toBe('true');
    expect(await page.locator('#' + (await dialog.getAttribute('aria-labelledby'))).textContent()).toBe('Sort · 整理');
    expect(await page.evaluate(() => document.activeElement?.matches('section.sort'))).toBe(true);
    expect(await page.evaluate(() => document.querySelector('header .hb.sort')!.closest('[inert]') !== null)).toBe(true);

    const stops = await page.locator('section.sort button:visible:not([disabled])').count();
    const forward = await tabThrough(page, stops + 3);
    expect(forward.filter((f) => !f?.inSort), JSON.stringify(forward.map((f) => f?.text))).toEqual([]);
    // Past the last control Tab comes round to the first one.
    expect(forward[stops]?.text, JSON.stringify(forward.map((f) => f?.text))).toBe(forward[0]?.text);
    const backward = await tabThrough(page, stops + 3, 'Shift+Tab');
    expect(backward.filter((f) => !f?.inSort)).toEqual([]);
    await shoot(page, 'keyboard-sort-focus');

    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect(await focused(page)).toMatchObject({ what: expect.stringMatching(/^button\.hb/), text: 'Sort · 整理' });
    expect(await page.evaluate(() => document.querySelector('[inert]'))).toBeNull();
  });

  test('a click on the back button closes it too and gives focus back', async () => {
    const page = await open('/watch');
    await page.locator('.transcript .line').first().waitFor();
    await page.keyboard.press(' ');
    await page.locator('header .hb.sort').focus();
    await page.keyboard.press('Enter');
    await page.locator('section.sort .back').click();
    await page.locator('section.sort').waitFor({ state: 'detached' });
    expect((await focused(page))?.text).toBe('Sort · 整理');
  });
});

describe('focus rings', () => {
  test('the shelf opens with the cursor in the link box, and every control on it shows the ink ring', async () => {
    const page = await open('/?state=failed');
    await page.locator('.failure').waitFor();
    expect((await focused(page))?.what).toMatch(/^input\./);
    // From the link box, Tab walks every other control of the page once.
    const controls = await page.locator('main :is(button, input, summary):visible:not([disabled])').count();
    const seen = await tabThrough(page, controls - 1);
    expect(seen.map((f) => f?.ring)).toEqual(seen.map(() => INK_RING));
    expect(new Set(seen.map((f) => `${f?.what} ${f?.text}`)).size).toBe(controls - 1);
    await page.keyboard.press('Shift+Tab');
    await shoot(page, 'keyboard-shelf-ring');
  });

  test('on the watch page the header, the key strip, a flag mark and the end screen show a ring, cream on the dark cover', async () => {
    const page = await open('/watch?t=77');
    await page.locator('.transcript .line').first().waitFor();
    await page.keyboard.press(' ');
    const marks = await tabThrough(page, 3);
    expect(marks.map((f) => f && [f.text, f.ring])).toEqual([
      ['← Shelf · 书架', INK_RING],
      ['Sort · 整理', INK_RING],
      ['×', INK_RING]
    ]);
    await page.keyboard.press('Tab');
    expect(await focused(page)).toMatchObject({ text: '⚑', ring: INK_RING });
    // Enter on the mark unflags the line; with nothing marked the end shows its cover, not the sort view.
    await page.keyboard.press('Enter');
    await expect.poll(() => page.locator('.line.flagged').count()).toBe(0);
    await page.keyboard.press(' ');
    await page.locator('.overlay').waitFor({ timeout: 5000 });
    await page.locator('.overlay button').first().focus();
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');
    expect(await focused(page)).toMatchObject({ text: 'Watch again · 再看一遍', ring: CREAM_RING });
    await shoot(page, 'keyboard-end-ring');
  });
});

describe('Chinese text', () => {
  /** The font families the browser drew a node's text with, through the DevTools protocol. */
  async function facesOf(page: Page, selector: string): Promise<string[]> {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument');
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    await cdp.detach();
    return fonts.map((f) => f.familyName);
  }

  test.each([
    ['the shelf bubble', '/', '.bubble .zh'],
    ['the sort view bubble', '/watch?state=sort', '.sort .bubble .zh'],
    ['a two-language button label', '/', 'button.fetch']
  ])('%s: the Chinese drawn with the Simplified Chinese face', async (_, path, selector) => {
    const page = await open(path);
    await page.locator(selector).waitFor();
    const faces = await facesOf(page, selector);
    expect(faces).toContain('Noto Sans CJK SC');
    expect(faces.filter((f) => /CJK (JP|KR|TC|HK)/.test(f))).toEqual([]);
  });

  test('English keeps its own face: the SC face draws no Latin letter', async () => {
    const page = await open('/');
    await page.locator('.bubble .en').waitFor();
    expect(await facesOf(page, '.bubble .en')).not.toContain('Noto Sans CJK SC');
  });

  test('the Chinese halves of bubbles and the pop-up are marked Simplified Chinese, and every font list names the SC face after the Windows faces', async () => {
    const page = await open('/watch?t=20.5');
    await page.locator('.transcript .line').first().waitFor();
    await page.keyboard.press(' ');
    await page.keyboard.press('f');
    await page.locator('.companion .bubble .zh').waitFor();
    expect(await page.locator('.companion .bubble .zh').getAttribute('lang')).toBe('zh-Hans');
    expect(await page.locator('.companion .bubble .en').getAttribute('lang')).toBeNull();
    await page.locator('.line .w', { hasText: 'curious' }).hover();
    await page.locator('.word-popup .translation').waitFor();
    expect(await page.locator('.word-popup .translation').getAttribute('lang')).toBe('zh-Hans');
    const lists = await page.evaluate(() => [
      getComputedStyle(document.body).fontFamily,
      getComputedStyle(document.querySelector('.word-popup')!).fontFamily
    ]);
    for (const list of lists) expect(list).toBe('"Segoe UI", "Microsoft YaHei UI", "Noto Sans CJK SC", system-ui, sans-serif');
    expect(await facesOf(page, '.word-popup .translation')).toContain('Noto Sans CJK SC');
    await shoot(page, 'keyboard-chinese');
  });
});
