// The choice of backend, made once when the UI starts: the program's when the page runs inside its
// window (the host bridge is on the window), else the preview's.
import type { Backend } from './backend';
import { programBackend } from './client';
import { hostBridge } from './host';
import { previewBackend } from './preview';

export function chooseBackend(): Backend {
  const bridge = hostBridge();
  return bridge ? programBackend(bridge) : previewBackend();
}
