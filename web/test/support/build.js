// Builds the pages once before the tests, the way CMake builds them for the
// agent, into the build folder (never into the source tree).
import { build } from 'vite';
import path from 'node:path';
import { DIST, WEB } from './paths.js';

await build({
  configFile: path.join(WEB, 'vite.config.js'),
  logLevel: 'warn',
  build: { outDir: DIST, emptyOutDir: true },
});
