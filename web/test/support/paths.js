// Where the pages' tests find the built pages and leave their pictures.
import { fileURLToPath } from 'node:url';
import path from 'node:path';

export const WEB = fileURLToPath(new URL('../../', import.meta.url));
const BUILD = path.resolve(WEB, '../build');

/** The pages built for the tests (test/support/build.js writes them). */
export const DIST = process.env.FENNOWICK_TEST_DIST ?? path.join(BUILD, 'web-test-dist');

/** The folder of the pictures the tests take of each main state. */
export const PICTURES = process.env.FENNOWICK_PICTURES ?? path.join(BUILD, 'pictures');
