// A stand-in for the host's script bridge, installed into the page before it loads. It answers
// commands from a table, records every call in order, and lets a test emit host events.
import type { Page } from 'playwright-core';

/** How the stand-in answers: a value, or { reject: text }, or "pending" (never answers). */
export type Answer = unknown;
export type Answers = Record<string, Answer>;

export type Call =
  | { type: 'invoke'; command: string; args: Record<string, unknown> }
  | { type: 'listen'; event: string; id: number }
  | { type: 'unlisten'; event: string; id: number };

function install(answers: Answers) {
  const calls: unknown[] = [];
  const handlers = new Map<number, { event: string; handler: (p: unknown) => void }>();
  let next = 1;
  const later = <T>(value: T, ms = 5) => new Promise<T>((ok) => setTimeout(() => ok(value), ms));
  const state = {
    calls,
    answers,
    emit(event: string, payload: unknown) {
      for (const { event: e, handler } of handlers.values()) if (e === event) handler(payload);
    },
    listeners: () => [...handlers.values()].map((h) => h.event)
  };
  (window as unknown as { __standIn: typeof state }).__standIn = state;
  (window as unknown as { __PARLOVA__: unknown }).__PARLOVA__ = {
    invoke(command: string, args: Record<string, unknown>) {
      calls.push({ type: 'invoke', command, args: JSON.parse(JSON.stringify(args)) });
      const answer = state.answers[command] ?? null;
      if (answer === 'pending') return new Promise(() => {});
      if (answer && typeof answer === 'object' && 'reject' in answer) {
        return later(null).then(() => Promise.reject(new Error(String((answer as { reject: string }).reject))));
      }
      return later(answer);
    },
    listen(event: string, handler: (p: unknown) => void) {
      const id = next++;
      calls.push({ type: 'listen', event, id });
      return later(null, 20).then(() => {
        handlers.set(id, { event, handler });
        return id;
      });
    },
    unlisten(event: string, id: number) {
      calls.push({ type: 'unlisten', event, id });
      handlers.delete(id);
      return later(undefined);
    },
    assetUrl: (path: string) => `http://127.0.0.1:1/asset?path=${encodeURIComponent(path)}`
  };
}

/** Installs the stand-in on every document the page loads. */
export async function useStandIn(page: Page, answers: Answers): Promise<void> {
  await page.addInitScript(install, answers);
}

export const calls = (page: Page) => page.evaluate(() => (window as any).__standIn.calls as Call[]);

export const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as any).__standIn.emit(e, p), [event, payload] as const);

export const setAnswer = (page: Page, command: string, answer: Answer) =>
  page.evaluate(([c, a]) => ((window as any).__standIn.answers[c] = a), [command, answer] as const);
