// The word pop-up on the watch page: what it shows for each answer, where it sits, that the pointer
// goes through it, and that a word looked up once costs no further call in either place.
import { describe, expect, inject, test } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { shoot, useBrowser } from '../support/browser';
import { calls, setAnswer, useStandIn, type Answers } from '../support/stand-in-bridge';

const session = useBrowser({ viewport: { width: 1100, height: 760 } });

/** Opens the watch page; the preview player starts by itself, so it is paused at once. */
async function open(query = '', answers?: Answers): Promise<Page> {
  const page = await session.context.newPage();
  if (answers) await useStandIn(page, answers);
  await page.goto(`${inject('origin')}/watch${query}`);
  await page.locator('.transcript .line').first().waitFor();
  if (!answers) await page.keyboard.press(' ');
  return page;
}

/** A word of the transcript by its line and its text as written. */
const word = (page: Page, line: number, text: string) =>
  page.locator(`.line[data-i="${line}"] .w`).filter({ hasText: new RegExp(`^${text}$`) });

const popup = (page: Page) => page.locator('.word-popup');

/** The card's paragraphs as the learner reads them (rendered text, line breaks included). */
const card = (page: Page) =>
  popup(page).locator('p').evaluateAll((ps) => ps.map((p) => (p as HTMLElement).innerText));

/** Hovers a word and waits until the card has left the loading view. */
async function hover(page: Page, target: Locator): Promise<string[]> {
  await target.hover();
  await page.waitForFunction(() => {
    const p = document.querySelector('.word-popup p');
    return p !== null && !p.classList.contains('loading');
  });
  return card(page);
}

/** Moves the pointer to the window's top left corner, away from every word. */
const away = (page: Page) => page.mouse.move(2, 2);

const box = async (target: Locator) => (await target.boundingBox())!;

describe('the pop-up in preview mode', () => {
  test.each([
    {
      name: 'an IELTS word with a two-line translation shows its badge, phonetic and definition',
      line: 16, text: 'territory', shot: 'popup-gloss',
      card: ['territory\nIELTS', "/'teritəri/", 'n. 领土，领地；地盘\nn. 领域，范围', 'an area of land that an animal or person thinks of as its own']
    },
    {
      name: 'an inflected word shows its lemma beside the phonetic',
      line: 27, text: 'reflected', shot: 'popup-lemma',
      card: ['reflected\nIELTS', "← reflect\n/ri'flektid/", 'v. 反射；反映；思考', 'threw back light, heat or sound without absorbing it']
    },
    {
      name: 'a lemma equal to the word except for case is left out',
      line: 5, text: 'Mango', shot: 'popup-same-lemma',
      card: ['mango', "/'mæŋgəu/", 'n. 芒果', 'a tropical fruit with sweet yellow flesh']
    },
    {
      name: 'a gloss without phonetic shows no slashes',
      line: 38, text: 'collar.', shot: 'popup-no-phonetic',
      card: ['collar', '', 'n. 衣领；项圈', 'a band worn around the neck, by a pet for example']
    },
    {
      name: 'an empty definition leaves no definition paragraph, and a word outside the IELTS set no badge',
      line: 8, text: 'radar', shot: 'popup-no-definition',
      card: ['radar', "/'reidɑ:/", 'n. 雷达']
    },
    {
      name: 'an IELTS word the dictionary lacks shows the none view without a badge',
      line: 35, text: 'patrol', shot: 'popup-none',
      card: ['patrol', 'Not in my dictionary. · 词典里没有这个词。']
    }
  ])('$name', async ({ line, text, shot, card: expected }) => {
    const page = await open();
    expect(await hover(page, word(page, line, text))).toEqual(expected);
    expect(await popup(page).locator('.badge').count()).toBe(expected[0].endsWith('IELTS') ? 1 : 0);
    await shoot(page, shot);
    await page.close();
  });

  test('the two lines of a translation are drawn as two lines', async () => {
    const page = await open();
    await hover(page, word(page, 16, 'territory'));
    const drawn = await popup(page).locator('.translation').evaluate((p) =>
      Math.round(p.getBoundingClientRect().height / parseFloat(getComputedStyle(p).lineHeight))
    );
    expect(drawn).toBe(2);
    await page.close();
  });

  test.each([
    ['fetching', ['territory', 'The dictionary is still downloading. Give it a minute!', '词典还在下载，稍等一会儿。'], 'popup-pack-fetching'],
    ['missing', ['territory', "The dictionary isn't here yet.", '词典还没有准备好。'], 'popup-pack-missing']
  ])('the pack switch %s shows its two-language text and no badge', async (pack, expected, shot) => {
    const page = await open(`?pack=${pack}`);
    expect(await hover(page, word(page, 16, 'territory'))).toEqual(expected);
    expect(await popup(page).locator('.badge').count()).toBe(0);
    await shoot(page, shot);
    await page.close();
  });

  test('the card sits centred 8 px above a low word, and 8 px below a high one in the sort view, clamped to 8 px at the left and stacked above the view', async () => {
    const page = await open();
    const low = word(page, 16, 'territory');
    await hover(page, low);
    const w = await box(low);
    const p = await box(popup(page));
    expect(w.y).toBeGreaterThanOrEqual(210);
    expect(p.width).toBe(300);
    expect(p.x).toBeCloseTo(w.x + w.width / 2 - 150, 0);
    expect(p.y + p.height).toBeCloseTo(w.y - 8, 0);

    // In the sort view the first card's words lie high on the page.
    const sort = await open('?state=sort');
    const high = sort.locator('.card[data-line="2"] .tok').first();
    await hover(sort, high);
    const h = await box(high);
    const q = await box(popup(sort));
    expect(h.y).toBeLessThan(210);
    expect(h.x + h.width / 2 - 150).toBeLessThan(8);
    expect(q.x).toBeCloseTo(8, 0);
    expect(q.y).toBeCloseTo(h.y + h.height + 8, 0);
    // Stacked above the sort view: with the pointer let in for a moment, the card itself is hit.
    const onTop = await popup(sort).evaluate((el: HTMLElement) => {
      el.style.pointerEvents = 'auto';
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      el.style.pointerEvents = '';
      return el.contains(hit);
    });
    expect(onTop).toBe(true);
    await shoot(sort, 'popup-sort-below');
    await page.close();
    await sort.close();
  });

  test('the pointer passes through the card to the word beneath, which then gets the card', async () => {
    const page = await open();
    await hover(page, word(page, 16, 'territory'));
    const p = await box(popup(page));
    const beneath = await page.locator('.line .w').evaluateAll(
      (els, r) =>
        els
          .map((el) => ({ text: el.textContent ?? '', r: el.getBoundingClientRect() }))
          .find(({ r: b }) => b.left >= r.x && b.right <= r.x + r.width && b.top >= r.y && b.bottom <= r.y + r.height),
      p
    );
    expect(beneath).toBeDefined();
    const x = beneath!.r.left + beneath!.r.width / 2;
    const y = beneath!.r.top + beneath!.r.height / 2;
    expect(await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.textContent, [x, y])).toBe(beneath!.text);
    await page.mouse.move(x, y);
    await page.waitForFunction(
      (text) => document.querySelector('.word-popup .head')?.textContent?.trim() === text,
      beneath!.text.replace(/^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu, '')
    );
    await page.close();
  });

  test('the card closes when the pointer leaves the word and when playback starts', async () => {
    const page = await open();
    const target = word(page, 16, 'territory');
    await hover(page, target);
    await away(page);
    await popup(page).waitFor({ state: 'detached' });
    await hover(page, target);
    await page.keyboard.press(' ');
    await popup(page).waitFor({ state: 'detached' });
    await target.hover({ position: { x: 3, y: 5 } });
    // The frame drawn after the page has handled the last move is the marker: no card by then.
    await page.evaluate(() => {
      (window as any).__moved = false;
      addEventListener('pointermove', () => requestAnimationFrame(() => requestAnimationFrame(() => {
        (window as any).__moved = true;
      })), { once: true });
    });
    await target.hover();
    await page.waitForFunction(() => (window as any).__moved);
    expect(await popup(page).count()).toBe(0);
    await page.close();
  });
});

const ID = 'Qm7cT2wLp4s';
const curious = {
  word: 'curious', lemma: 'curious', phonetic: "'kjuəriəs", translation: 'a. 好奇的；奇怪的',
  definition: 'eager to know or learn something', ielts: true
};

/** The host's answers for a one-line video whose only line is flagged. */
function hostAnswers(more: Answers = {}): Answers {
  return {
    watch: {
      lines: [{
        startMs: 0, endMs: 2000, text: 'He is more curious.',
        words: ['He', 'is', 'more', 'curious.'].map((text, i) => ({ text, startMs: i * 500, endMs: i * 500 + 500 }))
      }],
      flags: [0],
      video: ''
    },
    library: [],
    ielts_of: ['curious'],
    pack_state: 'ready',
    lookup: curious,
    ...more
  };
}

/** The dictionary commands the page sent so far, with their arguments. */
const dictCalls = async (page: Page) =>
  (await calls(page)).flatMap((c) =>
    c.type === 'invoke' && (c.command === 'pack_state' || c.command === 'lookup')
      ? [c.command === 'lookup' ? `lookup ${c.args.word}` : 'pack_state']
      : []
  );

describe('the pop-up in the host', () => {
  test('a word hovered in the transcript and then in the sort view is asked for once', async () => {
    const page = await open(`?id=${ID}`, hostAnswers());
    const target = word(page, 0, 'curious.');
    expect(await hover(page, target)).toEqual(['curious\nIELTS', "/'kjuəriəs/", 'a. 好奇的；奇怪的', 'eager to know or learn something']);
    await away(page);
    await hover(page, target);
    expect(await dictCalls(page)).toEqual(['pack_state', 'lookup curious']);

    await page.locator('.hb.sort').click();
    const button = page.locator('.sort .tok', { hasText: 'curious.' });
    expect(await hover(page, button)).toEqual(['curious\nIELTS', "/'kjuəriəs/", 'a. 好奇的；奇怪的', 'eager to know or learn something']);
    expect(await dictCalls(page)).toEqual(['pack_state', 'lookup curious']);
    await shoot(page, 'popup-sort-cached');
    await page.close();
  });

  test('shows "…" while the look-up is under way', async () => {
    const page = await open(`?id=${ID}`, hostAnswers({ lookup: 'pending' }));
    await word(page, 0, 'curious.').hover();
    // The look-up is under way once the host has been asked and the card is up.
    await expect.poll(() => dictCalls(page)).toEqual(['pack_state', 'lookup curious']);
    await popup(page).locator('p').first().waitFor();
    expect(await card(page)).toEqual(['…']);
    await shoot(page, 'popup-loading');
    await page.close();
  });

  test.each([
    ['an unknown state', 'broken'],
    ['a failed question', { reject: 'no pack' }]
  ])('a pack answer of %s shows the pack missing text', async (_, answer) => {
    const page = await open(`?id=${ID}`, hostAnswers({ pack_state: answer }));
    expect(await hover(page, word(page, 0, 'curious.'))).toEqual(['curious', "The dictionary isn't here yet.", '词典还没有准备好。']);
    expect(await dictCalls(page)).toEqual(['pack_state']);
    await page.close();
  });

  test('a word hovered while the pack is fetching is looked up once the pack is ready', async () => {
    const page = await open(`?id=${ID}`, hostAnswers({ pack_state: 'fetching' }));
    const target = word(page, 0, 'curious.');
    expect((await hover(page, target))[1]).toBe('The dictionary is still downloading. Give it a minute!');
    await away(page);
    await setAnswer(page, 'pack_state', 'ready');
    expect((await hover(page, target))[0]).toBe('curious\nIELTS');
    expect(await dictCalls(page)).toEqual(['pack_state', 'pack_state', 'lookup curious']);
    await page.close();
  });

  test('a failed look-up shows the none view and is not asked again', async () => {
    const page = await open(`?id=${ID}`, hostAnswers({ lookup: { reject: 'boom' } }));
    const target = word(page, 0, 'curious.');
    expect(await hover(page, target)).toEqual(['curious', 'Not in my dictionary. · 词典里没有这个词。']);
    await away(page);
    await setAnswer(page, 'lookup', curious);
    expect(await hover(page, target)).toEqual(['curious', 'Not in my dictionary. · 词典里没有这个词。']);
    expect(await dictCalls(page)).toEqual(['pack_state', 'lookup curious']);
    await page.close();
  });
});
