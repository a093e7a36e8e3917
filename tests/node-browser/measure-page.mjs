// Measures how long a page written by `zelmat-report --html` takes to open
// and draw in headless Chromium, for scripts/html-page-bench.sh:
//
//   node measure-page.mjs --page run.html [--repeat 5] [--chromium PATH]
//
// Each repeat opens the page in a new browser context (nothing cached) and
// waits until the page says it has drawn everything (body[data-ready]).
// Printed, as one JSON object: per repeat the page's own figure (navigation
// start to the end of its script, window.zelmatDrawMs), the same to the
// second animation frame after it (layout and paint done), the time seen
// from here (goto to ready), the elements drawn, and the script heap in use.
import { pathToFileURL } from 'node:url';
import { resolve } from 'node:path';
import { launchChromium, parseArguments, runMain } from './browser.mjs';

const options = parseArguments(process.argv.slice(2), ['page', 'repeat', 'chromium']);
const repeat = Number(options.repeat || 5);

runMain(async () => {
  const browser = await launchChromium(options.chromium);
  try {
    const url = pathToFileURL(resolve(options.page)).href;
    const runs = [];
    for (let i = 0; i < repeat; i++) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (error) => errors.push(error.message));
      const started = process.hrtime.bigint();
      await page.goto(url, { waitUntil: 'load', timeout: 60000 });
      await page.waitForSelector('body[data-ready="1"]', { timeout: 60000 });
      const seenMs = Number(process.hrtime.bigint() - started) / 1e6;
      // Two animation frames after the script: layout and paint are done.
      const paintedMs = await page.evaluate(() => new Promise((done) => {
        requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now())));
      }));
      const figures = await page.evaluate(() => ({
        drawMs: window.zelmatDrawMs,
        boxes: document.querySelectorAll('#flame .box').length,
        spans: document.querySelectorAll('#timeline .span').length,
        rows: document.querySelectorAll('#codepoints tbody tr').length,
        heapMB: performance.memory ? performance.memory.usedJSHeapSize / 1048576 : null,
      }));
      runs.push({ ...figures, paintedMs, seenMs, errors });
      await context.close();
    }
    const median = (values) => {
      const sorted = [...values].sort((a, b) => a - b);
      return sorted[Math.floor(sorted.length / 2)];
    };
    return {
      url,
      runs,
      medianDrawMs: median(runs.map((r) => r.drawMs)),
      medianPaintedMs: median(runs.map((r) => r.paintedMs)),
      medianSeenMs: median(runs.map((r) => r.seenMs)),
    };
  } finally {
    await browser.close();
  }
});
