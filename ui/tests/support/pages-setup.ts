// Global set-up of the page tests: serves the built UI on loopback for the whole run.
import { resolve } from 'node:path';
import type { TestProject } from 'vitest/node';
import { serveBuild } from './serve';

export default async function setup(project: TestProject) {
  const served = await serveBuild(resolve(import.meta.dirname, '../../build'));
  project.provide('origin', served.origin);
  return served.stop;
}

declare module 'vitest' {
  export interface ProvidedContext {
    origin: string;
  }
}
