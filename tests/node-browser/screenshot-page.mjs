// Takes the picture of a page written by `zelmat-report --html` that the
// docs show: the flame graph and the timeline, with the tooltip of one
// timeline frame (its trace lines among its figures) open.
//
//   node screenshot-page.mjs --page run.html --out picture.png [--frame THREAD:SPAN] [--chromium PATH]
//
// THREAD:SPAN names the frame to hover by its lane and its index there, as
// the page's data numbers them (default 0:0, the first lane's first frame).
// Exit status 77: no browser could start (the reason on standard error).
import { pathToFileURL } from 'node:url';
import { resolve } from 'node:path';
import { launchChromium, parseArguments, runMain } from './browser.mjs';

const options = parseArguments(process.argv.slice(2), ['page', 'out', 'frame', 'chromium']);

runMain(async () => {
  const browser = await launchChromium(options.chromium);
  try {
    const page = await browser.newPage({ viewport: { width: 1200, height: 1000 } });
    await page.goto(pathToFileURL(resolve(options.page)).href, { waitUntil: 'load' });
    await page.waitForSelector('body[data-ready="1"]', { timeout: 30000 });
    const [thread, span] = (options.frame || '0:0').split(':');
    const frame = await page.$('#timeline .span[data-thread="' + thread + '"][data-span="' + span + '"]');
    if (!frame) throw new Error('no frame ' + options.frame + ' drawn in the timeline');
    const box = await frame.boundingBox();
    // Near its start, so that the tooltip opens over the lanes below it.
    await page.mouse.move(box.x + Math.min(box.width / 2, 160), box.y + box.height / 2);
    const top = await page.$eval('#flame-section', (s) => s.getBoundingClientRect().top + window.scrollY);
    const bottom = await page.$eval('#timeline-section', (s) => s.getBoundingClientRect().bottom + window.scrollY);
    await page.screenshot({ path: options.out, fullPage: true, clip: { x: 0, y: top, width: 1200, height: bottom - top } });
    return { out: options.out, frame: options.frame || '0:0', tooltip: await page.textContent('#tooltip') };
  } finally {
    await browser.close();
  }
});
