// The karaoke controller on stand-in elements: which classes each frame switches, and when the
// transcript scrolls to the current line.
import { describe, expect, test } from 'vitest';
import type { CaptionLine } from '$lib/bridge/types';
import { HOLD_MS, KaraokeController, RETURN_MS, type MarkedLine } from '$lib/watch/karaoke-controller';

/** An element that keeps its classes and counts how often they were touched. */
function element(offsetTop = 0) {
  const classes = new Set<string>();
  let touches = 0;
  return {
    offsetTop,
    classes,
    touches: () => touches,
    classList: {
      add: (c: string) => (touches++, classes.add(c)),
      remove: (c: string) => (touches++, classes.delete(c)),
      toggle: (c: string, on: boolean) => (touches++, on ? classes.add(c) : classes.delete(c))
    }
  };
}

const captions: CaptionLine[] = [
  { startMs: 1000, endMs: 2000, text: 'a b', words: [{ text: 'a', startMs: 1000, endMs: 1500 }, { text: 'b', startMs: 1500, endMs: 2000 }] },
  { startMs: 3000, endMs: 4000, text: 'c d e', words: [
    { text: 'c', startMs: 3000, endMs: 3300 }, { text: 'd', startMs: 3300, endMs: 3600 }, { text: 'e', startMs: 3600, endMs: 4000 }
  ] }
];

/** A controller over two stand-in lines, with a clock and timers the test moves by hand. */
function setup(playing = true) {
  let clock = 0;
  const timers: { at: number; run: () => void }[] = [];
  const lines = captions.map((c, i) => ({ el: element(i * 100 + 40), words: c.words.map(() => element()) }));
  const scrolls: number[] = [];
  const karaoke = new KaraokeController({
    now: () => clock,
    setTimeout: (run, ms) => timers.push({ at: clock + ms, run }) - 1,
    clearTimeout: (i) => i !== undefined && timers.splice(i as number, 1, { at: Infinity, run: () => {} }),
    playing: () => playing
  });
  karaoke.attach(captions, lines as MarkedLine[], { clientHeight: 100, scrollTo: ({ top }) => scrolls.push(top) });
  const advance = (ms: number) => {
    clock += ms;
    for (const t of timers) if (t.at <= clock) (t.at = Infinity), t.run();
  };
  const state = () => lines.map((l) => [[...l.el.classes].join(), l.words.map((w) => [...w.classes].sort().join('+')).join(' ')]);
  return { karaoke, lines, scrolls, advance, state };
}

describe('the marks', () => {
  test.each([
    ['before the first line: nothing', 500, [['', ' '], ['', '  ']]],
    ['the first word lit', 1000, [['cur', 'lit '], ['', '  ']]],
    ['the second word lit, the first spoken', 1600, [['cur', 'spoken lit'], ['', '  ']]],
    ['after the line: all spoken, none lit', 2500, [['cur', 'spoken spoken'], ['', '  ']]],
    ['the next line: the old one cleared', 3400, [['', ' '], ['cur', 'spoken lit ']]]
  ])('%s', (_, ms, expected) => {
    const { karaoke, state } = setup();
    karaoke.frame(1000);
    karaoke.frame(ms);
    expect(state()).toEqual(expected);
  });

  test('a seek back leaves exactly one current line', () => {
    const { karaoke, lines } = setup();
    karaoke.frame(3400);
    karaoke.frame(1200);
    expect(lines.map((l) => l.el.classes.has('cur'))).toEqual([true, false]);
  });

  test('frames at an unchanged line and word touch no class', () => {
    const { karaoke, lines } = setup();
    karaoke.frame(3400);
    const before = lines.flatMap((l) => [l.el, ...l.words]).map((e) => e.touches());
    karaoke.frame(3450);
    karaoke.frame(3599);
    expect(lines.flatMap((l) => [l.el, ...l.words]).map((e) => e.touches())).toEqual(before);
  });
});

describe('keeping the current line in view', () => {
  test('a new line scrolls in the frame after it is marked, its top at 34% of the panel', () => {
    const { karaoke, scrolls } = setup();
    karaoke.frame(3100);
    expect(scrolls).toEqual([]);
    karaoke.frame(3150);
    expect(scrolls).toEqual([140 - 34]);
  });

  test('a gesture holds the scroll, then brings the line back while playing', () => {
    const { karaoke, scrolls, advance } = setup(true);
    karaoke.gesture();
    karaoke.frame(1000);
    karaoke.frame(3100);
    karaoke.frame(3200);
    expect(scrolls).toEqual([]);
    advance(RETURN_MS);
    expect(scrolls).toEqual([140 - 34]);
  });

  test('while paused the hold ends without a scroll, and the next line change scrolls again', () => {
    const { karaoke, scrolls, advance } = setup(false);
    karaoke.frame(1000);
    karaoke.frame(1001);
    scrolls.length = 0;
    karaoke.gesture();
    advance(RETURN_MS);
    expect(scrolls).toEqual([]);
    karaoke.frame(3100);
    karaoke.frame(3101);
    expect(scrolls).toEqual([140 - 34]);
  });

  test('a second gesture restarts the hold', () => {
    const { karaoke, scrolls, advance } = setup(true);
    karaoke.frame(1000);
    karaoke.frame(1001);
    scrolls.length = 0;
    karaoke.gesture();
    advance(HOLD_MS - 1000);
    karaoke.gesture();
    advance(RETURN_MS - 1);
    expect(scrolls).toEqual([]);
    advance(1);
    expect(scrolls).toEqual([40 - 34]);
  });
});
