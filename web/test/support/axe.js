// The accessibility rules of axe-core, run inside a page of the harness.
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
let source = null;

const SERIOUS = ['moderate', 'serious', 'critical'];

/**
 * The violations of moderate impact or more on the page as it stands, one
 * line each: the rule, its impact and the elements it found.
 */
export async function accessibilityViolations(h) {
  source ??= await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');
  // Evaluated through the browser's debugging channel, the script is not
  // subject to the page's content security policy (a script element would be).
  if (!(await h.page.evaluate(() => 'axe' in window))) await h.page.evaluate(source);
  const loaded = await h.page.evaluate(() => typeof window.axe?.run === 'function');
  if (!loaded) throw new Error('axe-core did not load');
  // axe-core waits on timers between its steps, and the page's timers run on
  // the fake clock: the clock moves on a millisecond at a time until the run
  // is over, far less than any timer of the pages themselves.
  await h.page.evaluate(() => {
    window.__axe = null;
    window.axe.run(document, { resultTypes: ['violations'] }).then(
      (result) => (window.__axe = { result }),
      (e) => (window.__axe = { error: String(e) }),
    );
  });
  let outcome = null;
  for (let ms = 0; ms < 5000 && !outcome; ms++) {
    await h.page.clock.runFor(1);
    outcome = await h.page.evaluate(() => window.__axe);
  }
  if (!outcome) throw new Error('axe-core did not finish');
  if (outcome.error) throw new Error(`axe-core failed: ${outcome.error}`);
  const violations = outcome.result.violations.map((v) => ({
    id: v.id,
    impact: v.impact,
    targets: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary?.split('\n').slice(1, 2).join('').trim()}`),
  }));
  return violations.filter((v) => SERIOUS.includes(v.impact)).map((v) => `${v.id} (${v.impact}): ${v.targets.join('; ')}`);
}
