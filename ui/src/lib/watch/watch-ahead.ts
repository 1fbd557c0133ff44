// The watch answer asked for ahead of the watch page. The shelf asks for it as the learner clicks a
// video, so the native side reads the transcript while the page is being put up rather than after;
// the watch page then takes the call made for its video, once, or makes its own.
import type { Backend } from '$lib/bridge/backend';
import type { WatchData } from '$lib/bridge/types';

let ahead: { backend: Backend; id: string; answer: Promise<WatchData> } | null = null;

/** Asks `backend` for the video's watch answer now, for the watch page about to open it. */
export function watchAhead(backend: Backend, id: string): void {
  const answer = backend.watch(id);
  // A failure is the taking page's to show; one nobody takes is not reported.
  answer.catch(() => {});
  ahead = { backend, id, answer };
}

/**
 * The watch answer for the page opening `id`: the call asked ahead for this video through the same
 * backend, or a new call. Either way nothing is kept for a later page.
 */
export function takeWatch(backend: Backend, id: string): Promise<WatchData> {
  const made = ahead;
  ahead = null;
  return made && made.backend === backend && made.id === id ? made.answer : backend.watch(id);
}
