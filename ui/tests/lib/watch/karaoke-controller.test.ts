// The karaoke controller on stand-in elements: which classes each frame switches, and when the
// transcript scrolls to the current line.
import { describe, expect, test } from 'vitest';
import type { CaptionLine } from '$lib/bridge/types';
import { FOLLOW_FRAMES, HOLD_MS, KaraokeController, RETURN_MS, type MarkedLine } from '$lib/watch/karaoke-controller';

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

describe('scrolling to a line out of view', () => {
  /**
   * Two lines far apart in a panel that knows where it is scrolled to; each line logs what keeps it
   * laid out, and a smooth scroll gets only part of the way in a frame.
   */
  function far() {
    const kept: string[] = [];
    const lines = captions.map((c, i) => ({ el: element(i * 5000 + 40), words: c.words.map(() => element()), keep: (on: boolean) => kept.push(`${i}:${on}`) }));
    const scrolls: number[] = [];
    const panel = { clientHeight: 100, scrollTop: 0, scrollTo: ({ top }: { top: number }) => scrolls.push(top) };
    let clock = 0;
    const karaoke = new KaraokeController({ now: () => clock, setTimeout: () => 0, clearTimeout: () => {}, playing: () => true });
    karaoke.attach(captions, lines as MarkedLine[], panel);
    return { karaoke, lines, scrolls, panel, kept, hold: () => ((clock = 1), karaoke.gesture()) };
  }

  test('the line scrolled to is kept laid out, and the one before is let go', () => {
    const { karaoke, kept } = far();
    karaoke.frame(1000);
    karaoke.frame(1001);
    karaoke.frame(3000);
    karaoke.frame(3001);
    expect(kept).toEqual(['0:true', '0:false', '1:true']);
  });

  test.each([
    ['the line moves while the scroll is under way: aimed again at its new place', 'moves', [5040 - 34, 5100 - 34]],
    ['the line stays: one scroll', 'stays', [5040 - 34]],
    ['the learner moves the transcript: no second scroll', 'held', [5040 - 34]],
    ['the line moves after the checks have ended: no second scroll', 'late', [5040 - 34]]
  ])('%s', (_, what, expected) => {
    const { karaoke, lines, scrolls, panel, hold } = far();
    karaoke.frame(3000);
    karaoke.frame(3001);
    panel.scrollTop = 2000;
    if (what === 'held') hold();
    if (what === 'late') for (let k = 0; k < FOLLOW_FRAMES; k++) karaoke.frame(3002);
    if (what !== 'stays') lines[1].el.offsetTop = 5100;
    karaoke.frame(3002);
    karaoke.frame(3003);
    expect(scrolls).toEqual(expected);
  });

  test.each([
    ['moves again later than the checks would have lasted from the first scroll', FOLLOW_FRAMES - 2, 2000, [5200]],
    ['moves again and again once the scroll has come near it', 1, 5150, [5200, 5300]]
  ])('a line that %s: aimed again each time', (_, frames, scrolledTo, later) => {
    const { karaoke, lines, scrolls, panel } = far();
    karaoke.frame(3000);
    karaoke.frame(3001);
    panel.scrollTop = 2000;
    lines[1].el.offsetTop = 5100;
    karaoke.frame(3002);
    panel.scrollTop = scrolledTo;
    for (const top of later) {
      for (let k = 0; k < frames; k++) karaoke.frame(3003);
      lines[1].el.offsetTop = top;
      karaoke.frame(3004);
    }
    expect(scrolls).toEqual([5040, 5100, ...later].map((top) => top - 34));
  });

  test('a scroll to a line near the view is not checked again', () => {
    const { karaoke, lines, scrolls, panel } = far();
    karaoke.frame(3000);
    panel.scrollTop = 5000;
    karaoke.frame(3001);
    lines[1].el.offsetTop = 5100;
    karaoke.frame(3002);
    expect(scrolls).toEqual([5040 - 34]);
  });
});

describe('the flag, pick and IELTS marks', () => {
  /** A stand-in line with its key forms, its flag shown as a class of its own. */
  const line = (forms: string[]) => {
    const el = element();
    return { el, words: forms.map(() => element()), forms, flag: (on: boolean) => el.classList.toggle('flagged', on) };
  };
  const forms = [['a', 'b', 'a'], ['c', 'a', '']];
  const shown = (lines: ReturnType<typeof line>[]) =>
    lines.map((l) => [[...l.el.classes].sort().join('+'), l.words.map((w) => [...w.classes].sort().join('+')).join(' ')]);
  const expected = [
    ['flagged+has-picks', 'ielts+picked  ielts+picked'],
    ['', ' ielts ']
  ];

  test.each([
    ['set before the lines are built', true],
    ['set after the lines are built', false]
  ])('%s, they land on the same words', (_, before) => {
    const karaoke = new KaraokeController(() => false);
    const lines = forms.map(line);
    karaoke.attach(captions, [], null);
    const set = () => {
      karaoke.setFlags(new Set([0]));
      karaoke.setPicks(['0|a', '5|x']);
      karaoke.setIelts(new Set(['a']));
    };
    if (before) set();
    lines.forEach((l, i) => karaoke.add(i, l as MarkedLine));
    if (!before) set();
    while (karaoke.catchUp(Infinity));
    expect(shown(lines)).toEqual(expected);
  });

  test('a change of flags or picks touches only the lines it changes', () => {
    const karaoke = new KaraokeController(() => false);
    const lines = forms.map(line);
    karaoke.attach(captions, lines as MarkedLine[], null);
    karaoke.setFlags(new Set([0]));
    karaoke.setPicks(['0|a']);
    const before = lines[1].words.map((w) => w.touches()).concat(lines[1].el.touches());
    karaoke.setFlags(new Set([0]));
    karaoke.setPicks(['0|a', '0|b']);
    expect(lines[1].words.map((w) => w.touches()).concat(lines[1].el.touches())).toEqual(before);
    expect(shown(lines)[0][1]).toBe('picked picked picked');
    karaoke.setFlags(new Set());
    karaoke.setPicks([]);
    expect(shown(lines)).toEqual([['', '  '], ['', '  ']]);
  });

  test('a new IELTS set touches only the words whose mark it changes', () => {
    const karaoke = new KaraokeController(() => false);
    const lines = forms.map(line);
    karaoke.attach(captions, lines as MarkedLine[], null);
    const touches = () => lines.map((l) => l.words.map((w) => w.touches()));
    const settle = (set: string[]) => {
      karaoke.setIelts(new Set(set));
      while (karaoke.catchUp(Infinity));
    };
    settle(['a']);
    expect(touches()).toEqual([[1, 0, 1], [0, 1, 0]]);
    settle(['a', 'c']);
    expect(touches()).toEqual([[1, 0, 1], [1, 1, 0]]);
    settle(['b']);
    expect(touches()).toEqual([[2, 1, 2], [2, 2, 0]]);
    expect(shown(lines).map(([, words]) => words)).toEqual([' ielts ', '  ']);
    settle([]);
    expect(shown(lines).map(([, words]) => words)).toEqual(['  ', '  ']);
  });

  test('the IELTS marks of built lines catch up in the order the lines came, as far as the deadline allows', () => {
    let clock = 0;
    const karaoke = new KaraokeController({ now: () => clock++, setTimeout: () => 0, clearTimeout: () => {}, playing: () => false });
    const lines = forms.map(line);
    karaoke.attach(captions, [], null);
    karaoke.add(1, lines[1] as MarkedLine);
    karaoke.add(0, lines[0] as MarkedLine);
    karaoke.setIelts(new Set(['a']));
    // A deadline reached already still allows one line.
    expect(karaoke.catchUp(clock)).toBe(true);
    expect(shown(lines).map(([, words]) => words)).toEqual(['  ', ' ielts ']);
    expect(karaoke.catchUp(Infinity)).toBe(false);
    expect(shown(lines).map(([, words]) => words)).toEqual(['ielts  ielts', ' ielts ']);
  });

  test('a current line built after its time came is marked at once and scrolled to in the next frame', () => {
    const scrolls: number[] = [];
    const karaoke = new KaraokeController({ now: () => 0, setTimeout: () => 0, clearTimeout: () => {}, playing: () => true });
    const lines = captions.map((c, i) => ({ el: element(i * 100 + 40), words: c.words.map(() => element()) }));
    karaoke.attach(captions, [lines[0] as MarkedLine], { clientHeight: 100, scrollTo: ({ top }) => scrolls.push(top) });
    karaoke.frame(3400);
    karaoke.frame(3401);
    expect(scrolls).toEqual([]);
    karaoke.add(1, lines[1] as MarkedLine);
    expect([...lines[1].el.classes]).toEqual(['cur']);
    expect(lines[1].words.map((w) => [...w.classes].join())).toEqual(['spoken', 'lit', '']);
    karaoke.frame(3402);
    expect(scrolls).toEqual([140 - 34]);
  });
});
