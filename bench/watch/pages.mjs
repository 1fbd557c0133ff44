// What the open benchmark runs inside the pages, in Chromium and in the program's window alike: the
// probe that times a click on a video until its first lit line and the frames around it, and the
// minimal page that builds the same lines and words in one pass and only moves a highlight.
// Each is a function the benchmark sends as source text, so it must not reach outside itself.

/**
 * Installs `window.__probe`: the time of the first click, of the first frame painted with a current
 * transcript line, of the moment every expected line is in the page, every frame's start, and the
 * long tasks.
 */
export function installProbe(expected) {
  const p = { click: null, marked: null, lit: null, litNextFrame: null, done: null, lines: 0, expected, frames: [], longtasks: [] };
  window.__probe = p;
  addEventListener('click', () => {
    if (p.click === null) p.click = performance.now();
  }, true);
  // The probe's frame callback is each frame's first (it was asked for before any of the page's), so
  // `inFrame` is true from the start of a frame's callbacks until a task queued there runs, after
  // that frame has been painted.
  let inFrame = false;
  // Where the engine does not report tasks: a moment when one of the probe's own callbacks ran, and
  // so no task held the page's thread (set up below).
  let free = () => {};
  const tick = () => {
    free();
    p.frames.push(performance.now());
    inFrame = true;
    setTimeout(() => {
      inFrame = false;
      free();
    });
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  // A line lit in a frame's callbacks (as both pages light theirs) is painted in that frame, one lit
  // in a task in the next; it has been painted once a task queued after that frame's callbacks runs.
  // `litNextFrame` is the time an earlier version of this probe gave: it always waited for the next
  // frame, and so counted one frame more, and whatever ran before it, where the line was lit in a
  // frame's callbacks.
  const painted = (key) => setTimeout(() => (p[key] = performance.now()));
  const lit = () => {
    if (p.marked !== null) return;
    p.marked = performance.now();
    if (inFrame) painted('lit');
    else requestAnimationFrame(() => painted('lit'));
    requestAnimationFrame(() => painted('litNextFrame'));
  };
  new MutationObserver((changes) => {
    for (const c of changes) {
      if (c.type === 'attributes') {
        if (c.target.classList.contains('cur') && c.target.closest('.transcript')) lit();
        continue;
      }
      for (const n of c.addedNodes) {
        if (n.nodeType !== 1) continue;
        p.lines += (n.matches('.line') ? 1 : 0) + n.querySelectorAll('.line').length;
        if (n.closest('.transcript') && (n.matches('.line.cur') || n.querySelector('.line.cur'))) lit();
      }
    }
    if (p.done === null && p.lines >= p.expected) p.done = performance.now();
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
  // Only some engines report long tasks. Elsewhere the probe's own callbacks stand for them: from the
  // click until the page has settled, a message loop posts itself one message after another, and
  // over 30 ms without any of the probe's callbacks (those messages, its frame callback and the task
  // that follows it) is a task, or the page's rendering, that held the page's thread that long. An
  // engine may run several tasks and a frame before it comes back to the messages, so their waits
  // alone would count those as one.
  if (PerformanceObserver.supportedEntryTypes?.includes('longtask')) {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) p.longtasks.push([e.startTime, e.duration]);
    }).observe({ type: 'longtask', buffered: true });
  } else {
    const channel = new MessageChannel();
    let last = 0;
    let looping = false;
    free = () => {
      if (!looping) return;
      const now = performance.now();
      if (last && now - last > 30) p.longtasks.push([last, now - last]);
      last = now;
    };
    channel.port1.onmessage = () => {
      free();
      if (p.done === null || performance.now() < p.done + 1000) channel.port2.postMessage(0);
      else looping = false;
    };
    addEventListener('click', () => {
      looping = true;
      channel.port2.postMessage(0);
    }, { capture: true, once: true });
  }
}

/** The probe's figures, once the page has had `settleMs` after the last line came. */
export function probeFigures() {
  const p = window.__probe;
  // The longest of the spans ([start, length]) that overlap `from`..`to`, and where it began after the click.
  const longest = (spans, from, to) => {
    let most = 0;
    let at = null;
    for (const [start, length] of spans)
      if (start + length > from && start < to && length > most) {
        most = length;
        at = start - p.click;
      }
    return { most, at };
  };
  // The tasks' parts inside `from`..`to`. The lit mark is taken in a task of its own, so no task spans
  // it, but where the engine does not report tasks the probe's waits stand for them, and one of
  // those can run on through the mark: only its part after the mark is the page's work while the rest
  // is built.
  const tasksWithin = (from, to) =>
    p.longtasks.map(([start, length]) => [Math.max(start, from), Math.min(start + length, to) - Math.max(start, from)]);
  const frames = p.frames.slice(1).map((t, k) => [p.frames[k], t - p.frames[k]]);
  const frameAfter = longest(frames, p.lit, p.done + 100);
  const taskAfter = longest(tasksWithin(p.lit, p.done + 100), p.lit, p.done + 100);
  return {
    lit: p.lit - p.click,
    litNextFrame: p.litNextFrame - p.click,
    done: p.done - p.click,
    frameBeforeLit: longest(frames, p.click, p.lit).most,
    frameAfterLit: frameAfter.most,
    /** Where the longest frame after lit began, in ms from the click. */
    frameAfterLitAt: frameAfter.at,
    taskBeforeLit: longest(tasksWithin(p.click, p.lit), p.click, p.lit).most,
    taskAfterLit: taskAfter.most,
    /** Where the longest task after lit began, in ms from the click. */
    taskAfterLitAt: taskAfter.at
  };
}

/** Counts frames for `ms` from now, and the gaps between them over 50 ms. */
export function countFrames(ms) {
  return new Promise((resolve) => {
    const times = [];
    const end = performance.now() + ms;
    const tick = (t) => {
      times.push(performance.now());
      if (performance.now() < end) requestAnimationFrame(tick);
      else {
        let long = 0;
        for (let k = 1; k < times.length; k++) if (times[k] - times[k - 1] > 50) long++;
        const video = document.querySelector('video');
        resolve({ frames: times.length, long, playing: !!video && !video.paused });
      }
    };
    requestAnimationFrame(tick);
  });
}

/**
 * Turns the document into the minimal page: a button that asks the bridge for the video's `watch`
 * answer, then builds every line and word in one pass in the transcript's shape and look, plays the
 * video and moves the current line and word every frame.
 */
export function minimalPage(id) {
  document.head.querySelectorAll('style, link[rel="stylesheet"]').forEach((e) => e.remove());
  const style = document.createElement('style');
  style.textContent = `
    html, body { margin: 0; height: 100%; }
    body { display: flex; flex-direction: column; background: #6b5446; font-family: system-ui, sans-serif; color: #2e2427; }
    video { height: clamp(150px, 38vh, 340px); aspect-ratio: 16 / 9; background: #1d1719; margin: 10px 22px; }
    .transcript { flex: 1; min-height: 0; overflow-y: auto; margin: 0 22px 16px; padding: 8px 10px; background: #fffaf0; }
    .line { display: flex; color: rgba(46, 36, 39, 0.55); padding: 2px 6px 2px 0; }
    .line.cur { color: #2e2427; background: #fff3c4; }
    .mark { width: 26px; flex: none; }
    .text { font-size: 21px; line-height: 1.6; }
    .w.spoken { color: #c2453b; font-weight: 700; }
    .w.lit { background: #ffd36b; font-weight: 800; }`;
  document.head.append(style);
  const open = document.createElement('button');
  open.className = 'open';
  open.textContent = 'open';
  document.body.replaceChildren(open);
  open.addEventListener('click', async () => {
    const bridge = window.__PARLOVA__;
    const data = await bridge.invoke('watch', { id });
    const video = document.createElement('video');
    video.muted = true;
    video.src = bridge.assetUrl(data.video);
    const box = document.createElement('section');
    box.className = 'transcript';
    const rows = [];
    data.lines.forEach((line, i) => {
      const row = document.createElement('div');
      row.className = 'line';
      row.dataset.i = String(i);
      const mark = document.createElement('span');
      mark.className = 'mark';
      const text = document.createElement('span');
      text.className = 'text';
      const words = line.words.map((word, j) => {
        const w = document.createElement('span');
        w.className = 'w';
        w.dataset.j = String(j);
        w.textContent = word.text;
        text.append(w, ' ');
        return w;
      });
      row.append(mark, text);
      box.append(row);
      rows.push({ row, words });
    });
    document.body.replaceChildren(video, box);
    let shown = -1;
    let shownWord = -1;
    const frame = () => {
      const ms = video.currentTime * 1000;
      let low = 0, high = data.lines.length - 1, i = -1;
      while (low <= high) {
        const mid = (low + high) >> 1;
        if (data.lines[mid].startMs <= ms) (i = mid), (low = mid + 1);
        else high = mid - 1;
      }
      let j = -1;
      if (i >= 0) while (j + 1 < data.lines[i].words.length && data.lines[i].words[j + 1].startMs <= ms) j++;
      if (i !== shown || j !== shownWord) {
        if (shown >= 0 && shown !== i) {
          rows[shown].row.classList.remove('cur');
          for (const w of rows[shown].words) w.classList.remove('spoken', 'lit');
        }
        if (i >= 0) {
          rows[i].row.classList.add('cur');
          rows[i].words.forEach((w, k) => {
            w.classList.toggle('spoken', k < j);
            w.classList.toggle('lit', k === j);
          });
        }
        shown = i;
        shownWord = j;
      }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    video.play().catch(() => {});
  });
}
