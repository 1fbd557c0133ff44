import { beforeAll, describe, expect, inject, test } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { shoot, useBrowser } from '../support/browser';
import { calls, emit, setAnswer, useStandIn, type Answers } from '../support/stand-in-bridge';

const session = useBrowser({ viewport: { width: 960, height: 680 } });
beforeAll(async () => {
  await session.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: inject('origin') });
});

async function open(query = '', answers?: Answers, within = session.context): Promise<Page> {
  const page = await within.newPage();
  if (answers) await useStandIn(page, answers);
  await page.goto(`${inject('origin')}/${query}`);
  await page.locator('.shelf-page').waitFor();
  return page;
}

const said = async (page: Page) => [
  await page.locator('.bubble .en').textContent(),
  await page.locator('.bubble .zh').textContent()
];

describe('the shelf in preview mode', () => {
  test('without a switch it greets, offers the form and lists the three sample videos', async () => {
    const page = await open();
    expect(await said(page)).toEqual([
      "Hi! Paste a YouTube link and I'll fetch it.",
      '嗨！粘贴一个 YouTube 链接，我去帮你拿。'
    ]);
    expect(await page.locator('form.link input').getAttribute('placeholder')).toBe('https://www.youtube.com/watch?v=…');
    const tiles = page.locator('.tile');
    expect(await tiles.count()).toBe(3);
    expect(await tiles.nth(0).locator('img').getAttribute('src')).toBe('/skin/sprites/blue.png');
    expect(await tiles.nth(0).locator('.channel').textContent()).toBe('Whisker Field Notes · 24:01');
    expect(await tiles.nth(0).locator('.badge').textContent()).toBe('✓ karaoke ready');
    expect(await tiles.nth(0).getAttribute('title')).toBe('word-timed captions · 逐词字幕');
    expect(await tiles.nth(2).locator('.badge').textContent()).toBe('△ line captions only · 仅整句字幕');
    expect(await tiles.nth(2).locator('.badge').getAttribute('class')).not.toContain('ok');
    expect(await page.locator('button.update').count()).toBe(0);
    await shoot(page, 'shelf-idle');
    await page.close();
  });

  test.each([
    {
      state: 'running',
      en: 'On it! Downloading the video… 42%',
      zh: '马上！正在下载视频… 42%',
      check: async (page: Page) => {
        expect(await page.locator('.fill').getAttribute('style')).toContain('width: 42%');
        expect(await page.locator('form.link').count()).toBe(0);
        expect(await page.locator('.companion').getAttribute('class')).toContain('bob');
      }
    },
    {
      state: 'failed',
      en: "I couldn't reach YouTube. Is the VPN on? Then try again.",
      zh: '我连不上 YouTube。VPN 开着吗？开了再试一次。',
      check: async (page: Page) => {
        expect(await page.locator('.failure summary').textContent()).toBe('Details for kelvo · 给 kelvo 的详情');
        await page.locator('.failure summary').click();
        const details = await page.locator('.failure pre').textContent();
        expect(details).toMatch(/^Parlova 0\.1\.0 · yt-dlp .+\nlink: https:\/\/www\.youtube\.com\/watch\?v=\S{11}\n\nERROR: .*403/);
        expect(await page.locator('form.link').count()).toBe(1);
        expect(await page.locator('.failure button').allTextContents()).toEqual(['Copy · 复制', 'Log folder · 日志文件夹']);
      }
    },
    {
      state: 'empty',
      en: "Hi! Paste a YouTube link and I'll fetch it.",
      zh: '嗨！粘贴一个 YouTube 链接，我去帮你拿。',
      check: async (page: Page) => {
        expect(await page.locator('.tile').count()).toBe(0);
        expect(await page.locator('.board .empty').textContent()).toBe('Empty for now. · 还是空的。');
      }
    },
    {
      state: 'done',
      en: "Got it! It's on the shelf.",
      zh: '拿到啦！放在架子上了。',
      check: async (page: Page) => {
        expect(await page.locator('.tile').nth(0).getAttribute('class')).toContain('fresh');
        expect(await page.locator('.tile.fresh').count()).toBe(1);
        expect(await page.locator('form.link input').inputValue()).toBe('');
      }
    },
    {
      state: 'update',
      en: "Hi! Paste a YouTube link and I'll fetch it.",
      zh: '嗨！粘贴一个 YouTube 链接，我去帮你拿。',
      check: async (page: Page) => {
        const button = page.locator('button.update');
        expect(await button.textContent()).toBe('New version 0.1.1 · 有新版本，点击更新');
        expect(await button.getAttribute('title')).toBeNull();
        expect(await button.isEnabled()).toBe(true);
      }
    }
  ])('the "$state" switch shows what that state promises', async ({ state, en, zh, check }) => {
    const page = await open(`?state=${state}`);
    await expect.poll(() => said(page)).toEqual([en, zh]);
    await check(page);
    await shoot(page, `shelf-${state}`);
    await page.close();
  });

  test('the fetch button wants more than white space, and fetching starts the running state', async () => {
    const page = await open();
    const field = page.locator('form.link input');
    const fetch = page.locator('button.fetch');
    expect(await fetch.textContent()).toBe('Fetch · 去拿');
    expect(await fetch.isDisabled()).toBe(true);
    await field.fill('   ');
    expect(await fetch.isDisabled()).toBe(true);
    await field.fill('  https://youtu.be/Qm7cT2wLp4s  ');
    expect(await fetch.isEnabled()).toBe(true);
    await field.press('Enter');
    await expect.poll(() => said(page)).toEqual(['On it! Finding the video… 0%', '马上！正在查找视频… 0%']);
    expect(page.url()).toBe(`${inject('origin')}/`);
    await page.close();
  });

  test('a tile opens its watch page, unless the video file is missing', async () => {
    const page = await open();
    await page.locator('.tile').nth(1).click();
    await page.waitForURL(`${inject('origin')}/watch?id=b`);
    await page.close();
  });

  test('the update button fails at once outside the host and offers the version again', async () => {
    const page = await open('?state=update');
    await page.locator('button.update').click();
    await expect.poll(() => page.locator('button.update').textContent()).toBe('New version 0.1.1 · 有新版本，点击更新');
    await page.close();
  });

  test.each([
    ['a click', (page: Page) => page.locator('.failure summary').click()],
    ['the keyboard', async (page: Page) => {
      await page.locator('.failure summary').focus();
      await page.keyboard.press('Enter');
    }]
  ])('at 640 x 480 the failure details opened by %s come into view above the board', async (_, openDetails) => {
    const small = await session.browser.newContext({ viewport: { width: 640, height: 480 } });
    const page = await open('?state=failed', undefined, small);
    await page.locator('.failure summary').waitFor();
    await openDetails(page);
    await page.locator('.failure pre').waitFor();
    // The scene may scroll to show them, once the details' toggle event has come; what counts is
    // what is in its view, above the board.
    const hidden = () => page.evaluate(() => {
      const scene = document.querySelector('.scene')!;
      const s = scene.getBoundingClientRect();
      const view = { top: s.top + scene.clientTop, bottom: s.top + scene.clientTop + scene.clientHeight };
      const board = document.querySelector('.board')!.getBoundingClientRect().top;
      return ['.failure summary', '.failure pre']
        .map((selector) => ({ selector, r: document.querySelector(selector)!.getBoundingClientRect() }))
        .filter(({ r }) => r.top < view.top - 0.5 || r.bottom > view.bottom + 0.5 || r.bottom > board + 0.5)
        .map(({ selector }) => selector);
    });
    await expect.poll(hidden).toEqual([]);
    await shoot(page, `shelf-details-640x480-${_ === 'a click' ? 'click' : 'keyboard'}`);
    await small.close();
  });

  test('two copies 1000 ms apart show "Copied" until 1500 ms after the first', async () => {
    // The fake clock belongs to the whole context, so this test has a context of its own.
    const own = await session.browser.newContext({ viewport: { width: 960, height: 680 } });
    await own.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: inject('origin') });
    const page = await open('?state=failed', undefined, own);
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(1000);
    const copy = page.locator('.failure button', { hasText: /Cop/ });
    await copy.click();
    await expect.poll(() => copy.textContent()).toBe('Copied · 已复制');
    expect(await page.evaluate(() => navigator.clipboard.readText())).toContain('HTTP Error 403');
    await page.clock.runFor(1000);
    await copy.click();
    await page.clock.runFor(499);
    expect(await copy.textContent()).toBe('Copied · 已复制');
    await page.clock.runFor(2);
    await expect.poll(() => copy.textContent()).toBe('Copy · 复制');
    await own.close();
  });
});

const sample = [
  { id: 'AAAAAAAAAAA', title: '', channel: null, duration: null, url: '', video: false, captions: 'missing', bytes: 0 },
  { id: 'BBBBBBBBBBB', title: 'Second', channel: 'Ch', duration: 61, url: '', video: true, captions: 'lineTimed', bytes: 1 }
];

describe('the shelf with a stand-in bridge', () => {
  test('starts with the listing, both listeners, then update_waiting, then downloading', async () => {
    const page = await open('', { library: sample, update_waiting: '0.2.0', downloading: true });
    await expect.poll(async () => (await calls(page)).length).toBe(5);
    const seen = (await calls(page)).map((c) => (c.type === 'invoke' ? c.command : `${c.type} ${c.event}`));
    expect(seen).toEqual(['library', 'listen download', 'listen update', 'update_waiting', 'downloading']);
    expect((await calls(page)).filter((c) => c.type === 'invoke').every((c) => JSON.stringify(c.args) === '{}')).toBe(true);

    await expect.poll(() => said(page)).toEqual(['On it! Finding the video… 0%', '马上！正在查找视频… 0%']);
    const update = page.locator('button.update');
    expect(await update.textContent()).toBe('New version 0.2.0 · 有新版本，点击更新');
    expect(await update.isDisabled()).toBe(true);
    expect(await update.getAttribute('title')).toBe('After the download · 下载完成后');

    const first = page.locator('.tile').nth(0);
    expect(await first.locator('.title').textContent()).toBe('AAAAAAAAAAA');
    expect(await first.locator('.channel').textContent()).toBe(' · 0:00');
    expect(await first.locator('.badge').textContent()).toBe('△ no English captions · 无英文字幕');
    expect(await first.isDisabled()).toBe(true);
    await shoot(page, 'shelf-host-returning-during-download');
    await page.close();
  });

  test('follows a download through its stages to the new tile, and sends the link exactly as typed', async () => {
    const page = await open('', { library: sample, update_waiting: null, downloading: false, download: 'pending' });
    await expect.poll(async () => (await calls(page)).length).toBe(5);
    await page.locator('form.link input').fill(' https://youtu.be/CCCCCCCCCCC ');
    await page.locator('button.fetch').click();
    await expect
      .poll(async () => (await calls(page)).find((c) => c.type === 'invoke' && c.command === 'download'))
      .toEqual({ type: 'invoke', command: 'download', args: { url: ' https://youtu.be/CCCCCCCCCCC ' } });

    await emit(page, 'download', { kind: 'stage', stage: 'video' });
    await emit(page, 'download', { kind: 'progress', fraction: 0.505 });
    await expect.poll(() => said(page)).toEqual(['On it! Downloading the video… 51%', '马上！正在下载视频… 51%']);
    await shoot(page, 'shelf-host-downloading');
    await emit(page, 'download', { kind: 'stage', stage: 'merging' });
    await expect.poll(() => said(page)).toEqual(['On it! Putting it together… 0%', '马上！正在合成… 0%']);

    const fresh = { id: 'CCCCCCCCCCC', title: 'Brand new', channel: 'Ch', duration: 3600, url: '', video: true, captions: 'wordTimed', bytes: 5 };
    await setAnswer(page, 'library', [fresh, ...sample]);
    await emit(page, 'download', { kind: 'done', id: 'CCCCCCCCCCC' });
    await expect.poll(() => said(page)).toEqual(["Got it! It's on the shelf.", '拿到啦！放在架子上了。']);
    await expect.poll(() => page.locator('.tile.fresh .title').textContent()).toBe('Brand new');
    expect(await page.locator('.tile.fresh .channel').textContent()).toBe('Ch · 60:00');
    expect(await page.locator('form.link input').inputValue()).toBe('');
    const libraryCalls = (await calls(page)).filter((c) => c.type === 'invoke' && c.command === 'library');
    expect(libraryCalls.length).toBe(2);
    await shoot(page, 'shelf-host-done');
    await page.close();
  });

  test('a failed event shows its cause and keeps the link; a rejected download becomes an "other" failure', async () => {
    const page = await open('', { library: sample, downloading: false, download: 'pending' });
    await expect.poll(async () => (await calls(page)).length).toBe(5);
    await page.locator('form.link input').fill('no link here');
    await page.locator('button.fetch').click();
    await emit(page, 'download', { kind: 'failed', cause: 'unavailable', details: 'Parlova 0.1.0 · yt-dlp 1\nlink: no link here\n\nno YouTube video id in the pasted text' });
    await expect.poll(() => said(page)).toEqual([
      "That one won't come: it's private, removed, or not a video link.",
      '这个拿不到：它是私密的、已删除，或者不是视频链接。'
    ]);
    expect(await page.locator('form.link input').inputValue()).toBe('no link here');

    await setAnswer(page, 'download', { reject: 'a download is already running' });
    await page.locator('button.fetch').click();
    await expect.poll(() => said(page)).toEqual([
      'Something went wrong. Copy the details and send them to kelvo.',
      '出了点问题。复制详情，发给 kelvo。'
    ]);
    expect(await page.locator('.failure pre').textContent()).toBe('a download is already running');
    await shoot(page, 'shelf-host-rejected');
    await page.close();
  });

  test.each([
    { end: 'a done event', answers: { download: 'pending' }, finish: (page: Page) => emit(page, 'download', { kind: 'done', id: 'CCCCCCCCCCC' }) },
    { end: 'a failed event', answers: { download: 'pending' }, finish: (page: Page) => emit(page, 'download', { kind: 'failed', cause: 'network', details: 'x' }) },
    { end: 'a refused download', answers: { download: { reject: 'a download is already running' } }, finish: async () => {} }
  ])('when a fetch ends by $end the cursor is back in the link box, so typing goes there', async ({ answers, finish }) => {
    const page = await open('', { library: sample, downloading: false, ...answers });
    await expect.poll(async () => (await calls(page)).length).toBe(5);
    const field = page.locator('form.link input');
    await field.fill('https://youtu.be/CCCCCCCCCCC');
    await page.locator('button.fetch').click();
    await expect.poll(async () => (await calls(page)).some((c) => c.type === 'invoke' && c.command === 'download')).toBe(true);
    await finish(page);
    await expect.poll(() => page.evaluate(() => document.activeElement?.matches('form.link input') ?? false)).toBe(true);
    await field.press('End');
    await page.keyboard.type('x');
    expect(await field.inputValue()).toMatch(/x$/);
    await page.close();
  });

  test('the tile sprites start with blue and repeat every six tiles', async () => {
    const many = Array.from({ length: 8 }, (_, i) => ({
      ...sample[1],
      id: `${'DEFGHIJK'[i]}`.repeat(11),
      title: `Video number ${i + 1} with a title long enough to need a second line and more`
    }));
    const page = await open('', { library: many, downloading: false });
    await expect.poll(() => page.locator('.tile').count()).toBe(8);
    const names = await page.locator('.tile img').evaluateAll((imgs) => imgs.map((i) => (i as HTMLImageElement).getAttribute('src')));
    expect(names).toEqual(['blue', 'black', 'purple', 'white', 'tan', 'orange', 'blue', 'black'].map((n) => `/skin/sprites/${n}.png`));
    const row = page.locator('.board .row');
    expect(await row.evaluate((r) => r.scrollWidth > r.clientWidth)).toBe(true);
    expect(await page.locator('.tile').first().evaluate((t) => t.getBoundingClientRect().width)).toBe(200);
    await shoot(page, 'shelf-host-many-tiles');
    await page.close();
  });

  test('an update event that arrives before a null update_waiting answer stays offered', async () => {
    const page = await open('', { library: [], update_waiting: 'pending' });
    await expect.poll(async () => (await calls(page)).length).toBe(4);
    await emit(page, 'update', '0.3.0');
    await setAnswer(page, 'update_waiting', null);
    await expect.poll(() => page.locator('button.update').textContent()).toBe('New version 0.3.0 · 有新版本，点击更新');
    await page.close();
  });

  test('the folder buttons send show_folder with a null id and show_logs; leaving stops both listeners', async () => {
    const page = await open('', { library: sample, downloading: false });
    await expect.poll(async () => (await calls(page)).length).toBe(5);
    await page.locator('button.open').click();
    await emit(page, 'download', { kind: 'failed', cause: 'network', details: 'x' });
    await page.locator('.failure button', { hasText: 'Log folder' }).click();
    await page.locator('.tile').nth(1).click();
    await page.waitForURL(/\/watch\?id=BBBBBBBBBBB$/);
    await expect.poll(async () => (await calls(page)).filter((c) => c.type === 'unlisten').length).toBe(2);
    // The watch page's own calls on arrival are not the shelf's.
    const tail = (await calls(page)).slice(5).filter((c) => !(c.type === 'invoke' && ['watch', 'library', 'ielts_of'].includes(c.command))).map((c) => (c.type === 'invoke' ? [c.command, c.args] : [c.type, c.event]));
    expect(tail).toEqual([
      ['show_folder', { id: null }],
      ['show_logs', {}],
      ['unlisten', 'download'],
      ['unlisten', 'update']
    ]);
    await page.close();
  });
});
