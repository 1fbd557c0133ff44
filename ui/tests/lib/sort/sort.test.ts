import { describe, expect, test } from 'vitest';
import type { Pick, SendResult } from '$lib/bridge/types';
import type { PickRecord } from '$lib/storage';
import {
  applyResult,
  countText,
  freshStatus,
  listedLines,
  message,
  picksToSend,
  send,
  sendText,
  timeLabel,
  type SendCommands,
  type SortStatus
} from '$lib/sort/sort';

const rec = (line: number, word: string, at: number): PickRecord => ({ line, word, at });

describe('listed lines', () => {
  test('joins flags and the lines of picks, without repeats, in numeric order', () => {
    const picks = [rec(12, 'Market', 3), rec(2, 'go', 0), rec(12, 'river', 5), rec(100, 'x', 0)];
    expect(listedLines([9, 2, 30], picks)).toEqual([2, 9, 12, 30, 100]);
  });

  test('lists nothing when there are no flags and no picks', () => {
    expect(listedLines([], [])).toEqual([]);
  });
});

describe('time label', () => {
  test.each([
    [0, '0:00'],
    [61999, '1:01'],
    [3600000, '60:00'],
    [599999, '9:59']
  ])('labels a line starting at %s ms as %s', (ms, label) => {
    expect(timeLabel(ms)).toBe(label);
  });
});

describe('footer texts', () => {
  test.each([
    [0, 'Nothing picked yet · 还没选词', 'Send 0 cards · 发送 0 张卡片'],
    [1, '1 picked · 已选 1', 'Send 1 card · 发送 1 张卡片'],
    [2, '2 picked · 已选 2', 'Send 2 cards · 发送 2 张卡片']
  ])('with %s picks the count reads %s and the button %s', (n, count, button) => {
    expect(countText(n)).toBe(count);
    expect(sendText(n, false)).toBe(button);
  });

  test('the button reads the sending text while a send runs, whatever the count', () => {
    expect(sendText(3, true)).toBe('Sending… · 发送中…');
  });
});

describe('bubble message precedence', () => {
  const partial: SendResult = { sent: 2, failed: [{ index: 1, word: 'b', reason: 'r' }] };
  const all: SendResult = { sent: 3, failed: [] };
  const none: SendResult = { sent: 0, failed: [{ index: 0, word: 'a', reason: 'r' }] };
  const cases: [string, Partial<SortStatus>, string, string][] = [
    ['sending beats everything', { sending: true, packNotReady: true, ankiUnreachable: true, error: 'x', result: all }, 'Sending… one moment!', '发送中…稍等一下！'],
    ['the pack beats Anki', { packNotReady: true, ankiUnreachable: true, error: 'x' }, 'The dictionary is still downloading. Send again in a minute!', '词典还在下载。等一分钟再发送！'],
    ['Anki beats an error', { ankiUnreachable: true, error: 'x', result: all }, "I can't find Anki. Open Anki, then press send again.", '我找不到 Anki。请先打开 Anki，再点一次发送。'],
    ['an error beats a result', { error: 'boom', result: all }, "Hmm, that didn't work. Try once more?", '好像没成功。再试一次？'],
    ['an empty error text is still an error', { error: '' }, "Hmm, that didn't work. Try once more?", '好像没成功。再试一次？'],
    ['all sent', { result: all }, "Sent 3! They're waiting in Anki.", '已发送 3 张！它们在 Anki 里等你了。'],
    ['some failed', { result: partial }, "Sent 2, but 1 didn't make it.", '发送了 2 张，有 1 张没成功。'],
    ['none went through', { result: none }, 'None of them went through.', '这次都没发送成功。'],
    ['nothing sent and nothing failed counts as none', { result: { sent: 0, failed: [] } }, 'None of them went through.', '这次都没发送成功。'],
    ['otherwise the hint', {}, 'Tap the words you want to keep. Skip the rest!', '点一下想记住的词，其他的跳过就好！']
  ];
  test.each(cases)('%s', (_, change, en, zh) => {
    expect(message({ ...freshStatus(), ...change })).toEqual({ en, zh });
  });
});

/** Three picks in map order, the way the watch page would hold them. */
function threePicks() {
  return new Map<string, PickRecord>([
    ['2|cats', rec(2, 'cats', 1)],
    ['5|Mango', rec(5, 'Mango', 2)],
    ['1|welcome', rec(1, 'welcome', 2)]
  ]);
}

describe('applying a send result', () => {
  test('removes and marks sent the picks that went through and keeps the failed one', () => {
    const picks = threePicks();
    const sent = new Set<string>();
    const result: SendResult = { sent: 2, failed: [{ index: 1, word: 'Mango', reason: 'duplicate' }] };
    applyResult(picks, sent, [...picks.keys()], result);
    expect([...picks.keys()]).toEqual(['5|Mango']);
    expect([...sent]).toEqual(['2|cats', '1|welcome']);
    expect(message({ ...freshStatus(), result })).toEqual({ en: "Sent 2, but 1 didn't make it.", zh: '发送了 2 张，有 1 张没成功。' });
    expect(countText(picks.size)).toBe('1 picked · 已选 1');
    expect(sendText(picks.size, false)).toBe('Send 1 card · 发送 1 张卡片');
  });

  test('builds the sent records in map order with the video id first', () => {
    const list = picksToSend('abc', threePicks());
    expect(list).toEqual([
      { videoId: 'abc', line: 2, word: 'cats', at: 1 },
      { videoId: 'abc', line: 5, word: 'Mango', at: 2 },
      { videoId: 'abc', line: 1, word: 'welcome', at: 2 }
    ]);
    expect(Object.keys(list[0])).toEqual(['videoId', 'line', 'word', 'at']);
  });
});

/** Commands answering from a script, recording what was asked; `gate` holds send_cards back. */
function commands(answers: { pack?: string; anki?: string; result?: SendResult; fail?: string }, gate?: Promise<void>) {
  const calls: string[] = [];
  const sentLists: Pick[][] = [];
  const c: SendCommands = {
    packState: async () => {
      calls.push('pack_state');
      return (answers.pack ?? 'ready') as 'ready';
    },
    ankiState: async () => {
      calls.push('anki_state');
      return (answers.anki ?? 'ready') as 'ready';
    },
    sendCards: async (picks) => {
      calls.push('send_cards');
      sentLists.push(picks);
      await gate;
      if (answers.fail) throw answers.fail;
      return answers.result ?? { sent: picks.length, failed: [] };
    }
  };
  return { c, calls, sentLists };
}

function target(map = threePicks()) {
  let saves = 0;
  const t = { map, sent: new Set<string>(), save: () => void saves++ };
  return { t, saves: () => saves };
}

describe('the send flow', () => {
  test.each([['fetching'], ['missing']])('stops after the pack check when the pack is %s', async (pack) => {
    const { c, calls } = commands({ pack });
    const { t, saves } = target();
    const status = freshStatus();
    await send('v', () => t, status, c);
    expect(calls).toEqual(['pack_state']);
    expect(status).toMatchObject({ packNotReady: true, sending: false, result: null });
    expect(t.map.size).toBe(3);
    expect(saves()).toBe(0);
  });

  test('stops when Anki is unreachable, and the next press clears it and sends', async () => {
    const { t } = target();
    const status = freshStatus();
    await send('v', () => t, status, commands({ anki: 'unreachable' }).c);
    expect(status.ankiUnreachable).toBe(true);
    expect(message(status).en).toBe("I can't find Anki. Open Anki, then press send again.");
    await send('v', () => t, status, commands({}).c);
    expect(status.ankiUnreachable).toBe(false);
    expect(status.result).toEqual({ sent: 3, failed: [] });
    expect(t.map.size).toBe(0);
    expect(t.sent.size).toBe(3);
  });

  test('a failing command leaves the picks alone and keeps its text', async () => {
    const { t, saves } = target();
    const status = freshStatus();
    await send('v', () => t, status, commands({ fail: 'anki: connection refused' }).c);
    expect(status).toMatchObject({ error: 'anki: connection refused', result: null, sending: false });
    expect(t.map.size).toBe(3);
    expect(t.sent.size).toBe(0);
    expect(saves()).toBe(0);
  });

  test('a pick made during the send stays, and a second press during the send does nothing', async () => {
    let open!: () => void;
    const gate = new Promise<void>((ok) => (open = ok));
    const { c, calls, sentLists } = commands({}, gate);
    const { t, saves } = target();
    const status = freshStatus();
    const first = send('v', () => t, status, c);
    await new Promise((ok) => setTimeout(ok, 0));
    expect(status.sending).toBe(true);
    await send('v', () => t, status, c);
    t.map.set('7|moth', rec(7, 'moth', 3));
    open();
    await first;
    expect(calls).toEqual(['pack_state', 'anki_state', 'send_cards']);
    expect(sentLists[0]).toHaveLength(3);
    expect([...t.map.keys()]).toEqual(['7|moth']);
    expect(saves()).toBe(1);
  });

  test('applies the answer to the picks on hand when it arrives, not to those the send started from', async () => {
    let open!: () => void;
    const gate = new Promise<void>((ok) => (open = ok));
    const { c, sentLists } = commands({ result: { sent: 2, failed: [{ index: 1, word: 'Mango', reason: 'duplicate' }] } }, gate);
    // The learner moves to another video during the send: the sent video's picks are then its stored copy.
    const onShow = target();
    const storedCopy = target(threePicks());
    let moved = false;
    const status = freshStatus();
    const sending = send('v', () => (moved ? storedCopy.t : onShow.t), status, c);
    await new Promise((ok) => setTimeout(ok, 0));
    moved = true;
    onShow.t.map.clear();
    open();
    await sending;
    expect(sentLists[0].map((p) => p.word)).toEqual(['cats', 'Mango', 'welcome']);
    expect([...storedCopy.t.map.keys()]).toEqual(['5|Mango']);
    expect(storedCopy.saves()).toBe(1);
    expect(onShow.saves()).toBe(0);
    expect(onShow.t.sent.size).toBe(0);
  });

  test('an empty map sends nothing', async () => {
    const { c, calls } = commands({});
    const status = freshStatus();
    await send('v', () => target(new Map()).t, status, c);
    expect(calls).toEqual([]);
    expect(status.sending).toBe(false);
  });
});
