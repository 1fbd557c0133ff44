import { describe, expect, inject, test } from 'vitest';
import type { Page } from 'playwright-core';
import { shoot, useBrowser } from '../support/browser';
import { calls, setAnswer, useStandIn, type Answers } from '../support/stand-in-bridge';

const session = useBrowser();

const SAMPLE = 'Qm7cT2wLp4s';
const HOSTED = 'aBcD3fG_1-z';

/**
 * Opens the watch page in a context of its own (fresh local storage), with these picks stored
 * beforehand (`stored` for the page's own video, `storedFor` by video id) and, when answers are
 * given, the stand-in bridge in place of the host.
 */
async function open(
  query: string,
  options: { stored?: Record<string, unknown>; storedFor?: Record<string, Record<string, unknown>>; answers?: Answers; id?: string } = {}
) {
  const context = await session.browser.newContext({ viewport: { width: 1000, height: 760 } });
  const page = await context.newPage();
  page.setDefaultTimeout(10000);
  const seeds = Object.entries({ ...options.storedFor, ...(options.stored ? { [options.id ?? SAMPLE]: options.stored } : {}) });
  if (seeds.length > 0) {
    await page.addInitScript(
      (entries) => {
        if (sessionStorage.getItem('seeded')) return;
        for (const [key, value] of entries) localStorage.setItem(key, value);
        sessionStorage.setItem('seeded', '1');
      },
      seeds.map(([id, picks]) => [`parlova.picks.${id}`, JSON.stringify(picks)] as const)
    );
  }
  if (options.answers) await useStandIn(page, options.answers);
  await page.goto(`${inject('origin')}/watch${query}`);
  await page.locator('.watch').waitFor();
  return page;
}

const sortView = (page: Page) => page.locator('section.sort');
const card = (page: Page, line: number) => page.locator(`.sort .card[data-line="${line}"]`);
/** Word `at` of a card's line, for lines whose words up to `at` are all buttons. */
const word = (page: Page, line: number, at: number) => card(page, line).locator('.sentence > *').nth(at);
const bubble = async (page: Page) => [
  await page.locator('.sort .bubble .en').textContent(),
  await page.locator('.sort .bubble .zh').textContent()
];
const footer = async (page: Page) => [
  await page.locator('.sort .count').textContent(),
  await page.locator('.sort .send').textContent(),
  await page.locator('.sort .send').isDisabled()
];
const listed = (page: Page) =>
  page.locator('.sort .card[data-line]').evaluateAll((cards) => cards.map((c) => Number((c as HTMLElement).dataset.line)));
const stored = async (page: Page, id = SAMPLE) =>
  JSON.parse((await page.evaluate((key) => localStorage.getItem(key), `parlova.picks.${id}`)) ?? 'null');
const classes = async (page: Page, line: number, at: number) => (await word(page, line, at).getAttribute('class')) ?? '';

const DEFAULT_MESSAGE = ['Tap the words you want to keep. Skip the rest!', '点一下想记住的词，其他的跳过就好！'];

describe('the sort view in preview mode', () => {
  test('opens over the watch page with the flagged and picked lines, their words and the footer', async () => {
    const page = await open('?state=sort');
    await sortView(page).waitFor();
    expect(await page.locator('.sort h1').textContent()).toBe('Sort · 整理');
    expect(await page.locator('.sort .back').textContent()).toBe('← Keep watching · 继续看');
    expect(await bubble(page)).toEqual(DEFAULT_MESSAGE);
    expect(await listed(page)).toEqual([2, 5, 9, 14]);
    expect(await card(page, 2).locator('.time').textContent()).toMatch(/^0:0\d$/);
    expect(await card(page, 2).locator('.tok').evaluateAll((b) => b.map((x) => (x as HTMLElement).dataset.word))).toEqual([
      'What',
      'do',
      'cats',
      'really',
      'do',
      'after',
      'dark'
    ]);
    expect(await card(page, 2).locator('.tok').last().textContent()).toBe('dark?');
    expect(await footer(page)).toEqual(['3 picked · 已选 3', 'Send 3 cards · 发送 3 张卡片', false]);
    expect(await page.locator('.sort .wrong').count()).toBe(0);
    await shoot(page, 'sort-open');
    await page.context().close();
  });

  test('one pick stands for both occurrences of a word in a line and keeps the index it was made through', async () => {
    const page = await open('?state=sort');
    await sortView(page).waitFor();
    // Line 2 reads "What do cats really do after dark?": "do" is words 1 and 4, picked through 1.
    expect(await classes(page, 2, 1)).toContain('picked');
    expect(await classes(page, 2, 4)).toContain('picked');
    await word(page, 2, 4).click();
    expect(await classes(page, 2, 1)).not.toContain('picked');
    expect(await classes(page, 2, 4)).not.toContain('picked');
    expect(await stored(page)).not.toHaveProperty(['2|do']);
    await word(page, 2, 4).click();
    expect(await classes(page, 2, 1)).toContain('picked');
    expect(await stored(page)).toMatchObject({ '2|do': { line: 2, word: 'do', at: 4 } });
    // Picked again, it now comes last in the map.
    expect(Object.keys(await stored(page))).toEqual(['2|cats', '9|she', '2|do']);
    expect(await footer(page)).toEqual(['3 picked · 已选 3', 'Send 3 cards · 发送 3 张卡片', false]);
    await shoot(page, 'sort-two-occurrences');
    await page.context().close();
  });

  test('stored picks without a numeric index are dropped on load and gone from storage at the next save', async () => {
    const page = await open('?state=sort', {
      stored: {
        '20|stared': { line: 20, word: 'stared', at: '1' },
        '11|curious': { line: 11, word: 'curious', at: 5 },
        '12|moth': { line: 12, word: 'moth' }
      }
    });
    await sortView(page).waitFor();
    expect(await listed(page)).toEqual([2, 5, 9, 11, 14]);
    expect(await classes(page, 11, 5)).toContain('picked');
    expect(await classes(page, 11, 5)).toContain('ielts');
    expect(await footer(page)).toEqual(['4 picked · 已选 4', 'Send 4 cards · 发送 4 张卡片', false]);
    expect(Object.keys(await stored(page))).toEqual(['11|curious', '2|do', '2|cats', '9|she']);
    await page.context().close();
  });

  test('a pick on a line that is not flagged lists the line, and dropping its last pick removes the card', async () => {
    const page = await open('?state=sort', { stored: { '20|stared': { line: 20, word: 'stared', at: 1 } } });
    await sortView(page).waitFor();
    expect(await listed(page)).toEqual([2, 5, 9, 14, 20]);
    await word(page, 20, 4).click();
    expect(await classes(page, 20, 4)).toContain('picked');
    await word(page, 20, 1).click();
    expect(await listed(page)).toEqual([2, 5, 9, 14, 20]);
    await word(page, 20, 4).click();
    expect(await listed(page)).toEqual([2, 5, 9, 14]);
    expect(await stored(page)).not.toHaveProperty(['20|stared']);
    // The word under the pointer went with its card, and its pop-up with it.
    await page.locator('.word-popup').waitFor({ state: 'detached', timeout: 2000 });
    expect(await page.locator('.line[data-i="20"]').getAttribute('class')).not.toContain('flagged');
    await page.context().close();
  });

  test('sending everything turns the words done and empties the footer; a done word stays done but still opens its pop-up', async () => {
    const page = await open('?state=sort', { stored: { '11|curious': { line: 11, word: 'curious', at: 5 } } });
    await sortView(page).waitFor();
    expect(await listed(page)).toEqual([2, 5, 9, 11, 14]);
    await page.locator('.sort .send').click();
    expect(await bubble(page)).toEqual(["Sent 4! They're waiting in Anki.", '已发送 4 张！它们在 Anki 里等你了。']);
    expect(await footer(page)).toEqual(['Nothing picked yet · 还没选词', 'Send 0 cards · 发送 0 张卡片', true]);
    for (const [line, at] of [
      [2, 1],
      [2, 4],
      [2, 2],
      [9, 1]
    ]) {
      expect(await classes(page, line, at)).toContain('done');
    }
    expect(await classes(page, 2, 0)).not.toContain('done');
    // Line 11 was listed only for its pick; sent, the pick has left the map and the card goes.
    expect(await listed(page)).toEqual([2, 5, 9, 14]);
    expect(await stored(page)).toEqual({});

    const cats = word(page, 2, 2);
    await cats.hover();
    await cats.click();
    expect(await classes(page, 2, 2)).toContain('done');
    expect(await classes(page, 2, 2)).not.toContain('picked');
    expect(await stored(page)).toEqual({});
    expect(await footer(page)).toEqual(['Nothing picked yet · 还没选词', 'Send 0 cards · 发送 0 张卡片', true]);
    expect(await page.locator('.word-popup .head').textContent()).toBe('cats');
    expect(await page.locator('.word-popup .none').textContent()).toBe('Not in my dictionary. · 词典里没有这个词。');
    await shoot(page, 'sort-all-sent');
    await page.mouse.move(2, 2);
    await page.locator('.word-popup').waitFor({ state: 'detached' });
    await page.context().close();
  });

  test.each([
    {
      state: 'sent',
      said: ["Sent 3, but 1 didn't make it.", '发送了 3 张，有 1 张没成功。'],
      failures: ['do: stub: the note could not be added (duplicate)']
    },
    {
      state: 'noanki',
      said: ["I can't find Anki. Open Anki, then press send again.", '我找不到 Anki。请先打开 Anki，再点一次发送。'],
      failures: null
    }
  ])('the start state $state opens the view with its message once; reopened, the view starts plain', async ({ state, said, failures }) => {
    const page = await open(`?state=${state}`);
    await sortView(page).waitFor();
    expect(await bubble(page)).toEqual(said);
    expect(await footer(page)).toEqual(['3 picked · 已选 3', 'Send 3 cards · 发送 3 张卡片', false]);
    if (failures) {
      await page.locator('.sort .wrong summary').click();
      expect(await page.locator('.sort .wrong summary').textContent()).toBe('What went wrong · 出了什么问题');
      expect(await page.locator('.sort .failure').allTextContents()).toEqual(failures);
    } else {
      expect(await page.locator('.sort .wrong').count()).toBe(0);
    }
    await shoot(page, `sort-${state}`);
    await page.keyboard.press('Escape');
    await sortView(page).waitFor({ state: 'detached' });
    await page.locator('.hb.sort').click();
    expect(await bubble(page)).toEqual(DEFAULT_MESSAGE);
    expect(await page.locator('.sort .wrong').count()).toBe(0);
    await page.context().close();
  });

  test('Escape and the back button close the view and the picks made in it show in the transcript', async () => {
    const page = await open('?state=sort');
    await sortView(page).waitFor();
    await word(page, 5, 2).click();
    expect(await bubble(page)).toEqual(DEFAULT_MESSAGE);
    await page.keyboard.press('Escape');
    await sortView(page).waitFor({ state: 'detached' });
    await page.locator('.hb.sort').click();
    expect(await bubble(page)).toEqual(DEFAULT_MESSAGE);
    await page.locator('.sort .back').click();
    await sortView(page).waitFor({ state: 'detached' });
    expect(await page.locator('.transcript .w.picked').allTextContents()).toEqual(['do', 'cats', 'do', 'Mango', 'she']);
    await page.context().close();
  });
});

/** A short transcript for host-mode pages; line 1 starts 61.999 s in and line 2 an hour in. */
function line(startMs: number, text: string) {
  const words = text.split(' ').map((w, i) => ({ text: w, startMs: startMs + i * 300, endMs: startMs + i * 300 + 280 }));
  return { startMs, endMs: words[words.length - 1].endMs, text, words };
}
const LINES = [
  line(1000, 'The market opens at nine.'),
  line(61999, 'Bring a bag — or two.'),
  line(3600000, 'Fresh bread sells out early.')
];

function hostAnswers(overrides: Answers = {}): Answers {
  return {
    watch: { video: '', lines: LINES, flags: [0] },
    library: [],
    ielts_of: ['market'],
    pack_state: 'ready',
    anki_state: 'ready',
    lookup: null,
    send_cards: { sent: 0, failed: [] },
    ...overrides
  };
}

/** Opens the host-mode watch page and its sort view through the header's Sort button. */
async function openHosted(
  options: { stored?: Record<string, unknown>; storedFor?: Record<string, Record<string, unknown>>; answers?: Answers } = {}
) {
  const page = await open(`?id=${HOSTED}`, { ...options, id: HOSTED, answers: hostAnswers(options.answers) });
  await page.locator('.transcript .line').first().waitFor();
  await page.locator('.hb.sort').click();
  await sortView(page).waitFor();
  return page;
}

/** Holds every `send_cards` call until the test releases it with an answer or an error text. */
async function holdSends(page: Page) {
  await page.evaluate(() => {
    const w = window as unknown as {
      __PARLOVA__: { invoke: (c: string, a: unknown) => Promise<unknown> };
      __release: (answer: unknown, error?: string) => void;
    };
    const original = w.__PARLOVA__.invoke.bind(w.__PARLOVA__);
    const waiting: { ok: (v: unknown) => void; no: (e: Error) => void }[] = [];
    w.__release = (answer, error) => {
      for (const h of waiting.splice(0)) error === undefined ? h.ok(answer) : h.no(new Error(error));
    };
    w.__PARLOVA__.invoke = (command, args) => {
      const answered = original(command, args);
      return command === 'send_cards' ? new Promise((ok, no) => waiting.push({ ok, no })) : answered;
    };
  });
}
const release = (page: Page, answer: unknown, error?: string) =>
  page.evaluate(([a, e]) => (window as unknown as { __release: (a: unknown, e?: string) => void }).__release(a, e ?? undefined), [
    answer,
    error ?? null
  ] as const);

const invoked = async (page: Page) =>
  (await calls(page)).flatMap((c) => (c.type === 'invoke' ? [{ command: c.command, args: c.args }] : []));
/**
 * Presses Send and resolves to a reader of the commands asked from then on. The pointer jumps
 * straight to the button, so no word pop-up asks anything in between.
 */
async function pressSend(page: Page) {
  const from = (await invoked(page)).length;
  await page.locator('.sort .send').click();
  return async () => (await invoked(page)).slice(from);
}

describe('the sort view in the host', () => {
  test('labels lines with minutes and seconds, shows a word without letters as plain text, and picks without flagging', async () => {
    const page = await openHosted({
      stored: { '2|fresh': { line: 2, word: 'Fresh', at: 0 }, '1|bag': { line: 1, word: 'bag', at: 2 } }
    });
    expect(await listed(page)).toEqual([0, 1, 2]);
    expect(await page.locator('.sort .time').allTextContents()).toEqual(['0:01', '1:01', '60:00']);
    expect(await card(page, 1).locator('.tok').allTextContents()).toEqual(['Bring', 'a', 'bag', 'or', 'two.']);
    expect(await card(page, 1).locator('.sentence').textContent()).toBe('Bring a bag — or two. ');
    expect(await classes(page, 0, 1)).toContain('ielts');
    expect(await classes(page, 0, 2)).not.toContain('ielts');
    const before = (await invoked(page)).length;
    await word(page, 0, 1).click();
    expect(await classes(page, 0, 1)).toContain('picked');
    expect(await footer(page)).toEqual(['3 picked · 已选 3', 'Send 3 cards · 发送 3 张卡片', false]);
    // The pop-up may look the word up; nothing else is asked.
    expect((await invoked(page)).slice(before).filter((c) => !['pack_state', 'lookup'].includes(c.command))).toEqual([]);
    expect(await page.locator('.transcript .line.flagged').evaluateAll((l) => l.map((x) => (x as HTMLElement).dataset.i))).toEqual(['0']);
    await shoot(page, 'sort-host');
    await page.context().close();
  });

  test('without flags, dropping the only pick leaves the empty card', async () => {
    const page = await openHosted({
      stored: { '1|bag': { line: 1, word: 'bag', at: 2 } },
      answers: { watch: { video: '', lines: LINES, flags: [] } }
    });
    expect(await listed(page)).toEqual([1]);
    await word(page, 1, 2).click();
    expect(await listed(page)).toEqual([]);
    expect(await page.locator('.sort .card.empty').textContent()).toBe('Nothing flagged yet. · 还没有标记的句子。');
    expect(await footer(page)).toEqual(['Nothing picked yet · 还没选词', 'Send 0 cards · 发送 0 张卡片', true]);
    await shoot(page, 'sort-empty');
    await page.context().close();
  });

  test('sends the picks in map order, keeps the failed one and explains it', async () => {
    const page = await openHosted({
      stored: {
        '2|fresh': { line: 2, word: 'Fresh', at: 0 },
        '0|market': { line: 0, word: 'market', at: 1 },
        '2|early': { line: 2, word: 'early', at: 4 }
      },
      answers: {
        watch: { video: '', lines: LINES, flags: [0, 2] },
        send_cards: { sent: 2, failed: [{ index: 1, word: 'market', reason: 'this note is already in Anki' }] }
      }
    });
    const asked = await pressSend(page);
    await page.locator('.sort .wrong').waitFor();
    expect(await bubble(page)).toEqual(["Sent 2, but 1 didn't make it.", '发送了 2 张，有 1 张没成功。']);
    expect(await footer(page)).toEqual(['1 picked · 已选 1', 'Send 1 card · 发送 1 张卡片', false]);
    expect(await classes(page, 2, 0)).toContain('done');
    expect(await classes(page, 2, 4)).toContain('done');
    expect(await classes(page, 0, 1)).toContain('picked');
    await page.locator('.sort .wrong summary').click();
    expect(await page.locator('.sort .failure').allTextContents()).toEqual(['market: this note is already in Anki']);
    expect(await asked()).toEqual([
      { command: 'pack_state', args: {} },
      { command: 'anki_state', args: {} },
      {
        command: 'send_cards',
        args: {
          picks: [
            { videoId: HOSTED, line: 2, word: 'Fresh', at: 0 },
            { videoId: HOSTED, line: 0, word: 'market', at: 1 },
            { videoId: HOSTED, line: 2, word: 'early', at: 4 }
          ]
        }
      }
    ]);
    expect(Object.keys(await stored(page, HOSTED))).toEqual(['0|market']);
    await shoot(page, 'sort-partly-sent');
    await page.context().close();
  });

  test('Anki closed, then open, then the pack not ready: each press shows what it found', async () => {
    const page = await openHosted({
      stored: { '0|market': { line: 0, word: 'market', at: 1 } },
      answers: { anki_state: 'unreachable', send_cards: { sent: 1, failed: [] } }
    });
    let asked = await pressSend(page);
    await page.getByText("I can't find Anki. Open Anki, then press send again.").waitFor();
    expect(await bubble(page)).toEqual(["I can't find Anki. Open Anki, then press send again.", '我找不到 Anki。请先打开 Anki，再点一次发送。']);
    expect((await asked()).map((c) => c.command)).toEqual(['pack_state', 'anki_state']);
    expect(await classes(page, 0, 1)).toContain('picked');
    await shoot(page, 'sort-anki-closed');

    await setAnswer(page, 'anki_state', 'ready');
    asked = await pressSend(page);
    await page.getByText("Sent 1! They're waiting in Anki.").waitFor();
    expect((await asked()).map((c) => c.command)).toEqual(['pack_state', 'anki_state', 'send_cards']);
    expect(await classes(page, 0, 1)).toContain('done');

    await word(page, 0, 0).click();
    await setAnswer(page, 'pack_state', 'fetching');
    asked = await pressSend(page);
    await page.getByText('The dictionary is still downloading. Send again in a minute!').waitFor();
    expect(await bubble(page)).toEqual(['The dictionary is still downloading. Send again in a minute!', '词典还在下载。等一分钟再发送！']);
    // The pop-up of the word just picked may look it up, before or after the press; the press asks only the pack.
    expect((await asked()).map((c) => c.command).filter((c) => c !== 'lookup')).toEqual(['pack_state']);
    expect(await classes(page, 0, 0)).toContain('picked');
    await page.context().close();
  });

  test('a failing send keeps the picks and shows its error text under what went wrong', async () => {
    const page = await openHosted({
      stored: { '0|market': { line: 0, word: 'market', at: 1 } },
      answers: { send_cards: { reject: 'the AnkiConnect answer could not be read' } }
    });
    await page.locator('.sort .send').click();
    await page.locator('.sort .wrong').waitFor();
    expect(await bubble(page)).toEqual(["Hmm, that didn't work. Try once more?", '好像没成功。再试一次？']);
    await page.locator('.sort .wrong summary').click();
    expect(await page.locator('.sort .wrong pre').textContent()).toBe('the AnkiConnect answer could not be read');
    expect(await page.locator('.sort .failure').count()).toBe(0);
    expect(await classes(page, 0, 1)).toContain('picked');
    expect(await footer(page)).toEqual(['1 picked · 已选 1', 'Send 1 card · 发送 1 张卡片', false]);
    await shoot(page, 'sort-error');
    await page.context().close();
  });

  test('while sending the cat bobs and the button waits; closing does not cancel, and reopening shows the sent words done', async () => {
    const page = await openHosted({
      stored: {
        '0|market': { line: 0, word: 'market', at: 1 },
        '2|bread': { line: 2, word: 'bread', at: 1 }
      }
    });
    await holdSends(page);
    const asked = await pressSend(page);
    await page.getByText('Sending… one moment!').waitFor();
    await expect.poll(async () => (await asked()).map((c) => c.command)).toEqual(['pack_state', 'anki_state', 'send_cards']);
    expect(await bubble(page)).toEqual(['Sending… one moment!', '发送中…稍等一下！']);
    expect(await page.locator('.sort .cat').getAttribute('class')).toContain('bob');
    expect(await footer(page)).toEqual(['2 picked · 已选 2', 'Sending… · 发送中…', true]);
    await shoot(page, 'sort-sending');

    // A pick made during the send is not part of it and stays picked afterwards.
    await word(page, 2, 3).click();
    await page.keyboard.press('Escape');
    await sortView(page).waitFor({ state: 'detached' });
    await release(page, { sent: 1, failed: [{ index: 1, word: 'bread', reason: 'the clip could not be cut' }] });
    await page.waitForFunction(() => !localStorage.getItem('parlova.picks.aBcD3fG_1-z')?.includes('market'));

    await page.locator('.hb.sort').click();
    await sortView(page).waitFor();
    expect(await bubble(page)).toEqual(DEFAULT_MESSAGE);
    expect(await page.locator('.sort .cat').getAttribute('class')).not.toContain('bob');
    expect(await classes(page, 0, 1)).toContain('done');
    expect(await classes(page, 2, 1)).toContain('picked');
    expect(await classes(page, 2, 3)).toContain('picked');
    expect(await footer(page)).toEqual(['2 picked · 已选 2', 'Send 2 cards · 发送 2 张卡片', false]);
    expect(Object.keys(await stored(page, HOSTED))).toEqual(['2|bread', '2|out']);
    await shoot(page, 'sort-reopened-after-send');
    await page.context().close();
  });

  test('a send that ends after the learner moved to another video leaves the picks of that video alone', async () => {
    const OTHER = 'Zz9yX8wV7u6';
    const item = (id: string, title: string) => ({
      id,
      title,
      channel: 'Fixture Channel',
      duration: 90,
      url: '',
      video: true,
      captions: 'wordTimed',
      bytes: 1000
    });
    const page = await openHosted({
      stored: { '0|market': { line: 0, word: 'market', at: 1 }, '2|bread': { line: 2, word: 'bread', at: 1 } },
      // The other video holds a pick under a key that is also being sent.
      storedFor: { [OTHER]: { '0|market': { line: 0, word: 'market', at: 1 } } },
      answers: {
        library: [item(HOSTED, 'The market video'), item(OTHER, 'The other video')],
        update_waiting: null,
        downloading: false
      }
    });
    await holdSends(page);
    await pressSend(page);
    await page.getByText('Sending… one moment!').waitFor();
    await page.locator('.sort .back').click();
    await page.getByText('← Shelf · 书架').click();
    await page.locator('.tile', { hasText: 'The other video' }).click();
    await page.waitForURL(`${inject('origin')}/watch?id=${OTHER}`);
    await page.locator('.transcript .line').first().waitFor();
    await release(page, { sent: 2, failed: [] });
    await page.waitForFunction((key) => localStorage.getItem(key) === '{}', `parlova.picks.${HOSTED}`);

    expect(Object.keys(await stored(page, OTHER))).toEqual(['0|market']);
    await page.locator('.hb.sort').click();
    await sortView(page).waitFor();
    expect(await classes(page, 0, 1)).toContain('picked');
    expect(await classes(page, 0, 1)).not.toContain('done');
    expect(await footer(page)).toEqual(['1 picked · 已选 1', 'Send 1 card · 发送 1 张卡片', false]);
    await page.context().close();
  });
});
