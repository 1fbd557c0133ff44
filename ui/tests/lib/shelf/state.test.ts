import { describe, expect, test } from 'vitest';
import { companionMessage, freshUi, updateLabel, type ShelfUi } from '$lib/shelf/state';

const ui = (patch: Partial<ShelfUi>): ShelfUi => ({ ...freshUi(), ...patch });
const failed = (cause: string) => ({ kind: 'failed', cause, details: 'd' }) as ShelfUi['failure'];

describe("the companion's message", () => {
  test.each([
    ['a network failure', ui({ failure: failed('network'), running: true, stage: 'video' }), "I couldn't reach YouTube. Is the VPN on? Then try again.", '我连不上 YouTube。VPN 开着吗？开了再试一次。'],
    ['an unavailable video', ui({ failure: failed('unavailable') }), "That one won't come: it's private, removed, or not a video link.", '这个拿不到：它是私密的、已删除，或者不是视频链接。'],
    ['any other failure', ui({ failure: failed('other'), justDone: 'x' }), 'Something went wrong. Copy the details and send them to kelvo.', '出了点问题。复制详情，发给 kelvo。'],
    ['a running download', ui({ running: true, stage: 'audio', fraction: 0.125, justDone: 'x' }), 'On it! Downloading the sound… 13%', '马上！正在下载音频… 13%'],
    ['a run without a stage yet', ui({ running: true }), "Hi! Paste a YouTube link and I'll fetch it.", '嗨！粘贴一个 YouTube 链接，我去帮你拿。'],
    ['a finished download', ui({ justDone: 'x' }), "Got it! It's on the shelf.", '拿到啦！放在架子上了。'],
    ['nothing at all', ui({}), "Hi! Paste a YouTube link and I'll fetch it.", '嗨！粘贴一个 YouTube 链接，我去帮你拿。']
  ])('after %s takes the first rule that applies', (_, state, en, zh) => {
    expect(companionMessage(state)).toEqual({ en, zh });
  });
});

test('the update button names the version, or says it is updating', () => {
  expect(updateLabel(ui({ update: '0.1.1' }))).toBe('New version 0.1.1 · 有新版本，点击更新');
  expect(updateLabel(ui({ update: '0.1.1', installing: true }))).toBe('Updating… · 正在更新…');
});
