// `npm test`: type-checks and builds the UI, then runs the logic tests and the page tests (Chromium against the
// build) with Vitest, printing Vitest's own summary and one closing count line.
import { spawnSync } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { resolve } from 'node:path';

const here = resolve(import.meta.dirname, '..');
const run = (cmd, args) => spawnSync(cmd, args, { cwd: here, stdio: 'inherit' }).status ?? 1;

if (
  run('npx', ['svelte-kit', 'sync']) !== 0 ||
  run('npx', ['svelte-check', '--tsconfig', './tsconfig.json', '--output', 'human']) !== 0 ||
  run('npx', ['vite', 'build', '--logLevel', 'warn']) !== 0
) {
  console.log('ui: 0 passed, 1 failed');
  process.exit(1);
}

const report = resolve(here, 'test-results/vitest.json');
rmSync(report, { force: true });
const status = run('npx', [
  'vitest', 'run', '--reporter=default', '--reporter=json', `--outputFile.json=${report}`,
  ...process.argv.slice(2)
]);

let passed = 0;
let skipped = 0;
let failed = status === 0 ? 0 : 1;
try {
  const json = JSON.parse(readFileSync(report, 'utf8'));
  passed = json.numPassedTests;
  skipped = (json.numPendingTests ?? 0) + (json.numTodoTests ?? 0);
  failed = json.numFailedTests + (status !== 0 && json.numFailedTests === 0 ? 1 : 0);
} catch {
  // No report: the run itself failed, counted above.
}
console.log(`ui: ${passed} passed, ${failed} failed` + (skipped ? `, ${skipped} skipped` : ''));
process.exit(status);
